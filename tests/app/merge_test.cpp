// `walletward merge` on real files: which cards it adds and where, the
// passphrases it asks, what it refuses, and the card file byte for byte
// after each.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/merge_command.hpp"
#include "common/files.hpp"
#include "common/sealing.hpp"
#include "dos/disk.hpp"
#include "model/card_table.hpp"
#include "sealed/sealed.hpp"
#include "support/harness.hpp"
#include "support/listing.hpp"

namespace merge_tests {

using testing_support::cardLine;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Two passphrases that differ, so a case can seal the two files apart or answer with the wrong
// one: PassB offered for a file sealed under PassA must be refused.
constexpr const char* PassA = "tiger lily 7";
constexpr const char* PassB = "another one 9";

// Each of these is one whole record with its two-byte line end, so records joined with + make a
// file, and size() - 2 cuts a record just before that line end. The accounts differ in form to
// show what "account ending" prints: the last four characters, digits or not, so 99-88 gives 9-88.
const std::string Gold = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899");
const std::string Silver = cardLine("Silver", "99-88", "12/85", "1 Main St", "Dover DE 19901");
const std::string Bronze = cardLine("Bronze", "4444", "3/86", "2 Elm St", "Newark DE 19711");
const std::string AddedBronze = "Added: Bronze, account ending 4444, expires 3/86\n";

// Neither this name nor VAULTREC.DAT may contain the capitals CARD or FILE, as named() would then
// find its mark again in the path it has just put in and never finish.
constexpr const char* ConflictName = "VAULTREC.sync-conflict-20270103-101500-ABCDEFG.DAT";

// The files of one merge, in a folder of their own.
struct Files {
    // Declared before the two paths, as members are initialised in the order they are declared and
    // both paths are built from dir.path().
    TempDir dir;
    std::string card = dir.path() + "/VAULTREC.DAT";
    std::string file = dir.path() + "/" + ConflictName;

    // `pass` null: plain.
    void put(const std::string& path, const std::string& plain, const char* pass) {
        if (pass)
            testing_support::writeSealed(path, plain, pass);
        else
            writeFile(path, plain);
    }
    // The plain bytes of `path`, and whether it was sealed (under `pass`).
    std::string plainOf(const std::string& path, const char* pass, bool& sealed) {
        // A null `pass` means a plain file is expected; "-" only fills the argument. Whether the
        // file really was sealed comes back through `sealed`, which the caller checks for itself.
        return testing_support::readSealed(path, pass ? pass : "-", &sealed);
    }
    // CARD and FILE in an expected text stand for the two paths.
    std::string named(std::string text) const {
        // CARD is replaced first, then FILE, each as often as it occurs, with the search starting
        // again from the front each time. The match is by case, so the words "card file" in a
        // message are left alone.
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"CARD", card}, {"FILE", file}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), path);
        return text;
    }
};

// The answers a test gives, and every question it was asked.
class Script : public app::MergeQuestions {
public:
    // Handed out in order, one to a question. A list shorter than the number of questions is how a
    // case says that no passphrase was given.
    std::vector<std::string> passphrases;
    // False unless a test sets it, so a merge that succeeds leaves FILE in place to be compared
    // afterwards.
    bool deleteIt = false;
    std::function<void()> atPassphrase;  // done while a passphrase is asked
    std::function<void()> atDelete;      // done while the deletion is asked
    std::vector<std::string> asked;

    bool passphrase(std::string_view question, sealed::Secret& out) override {
        // Recorded before the hook runs, so a hook that looks at asked.size() already sees 1 at
        // the first question.
        asked.emplace_back(question);
        if (atPassphrase) atPassphrase();
        // With the answers used up the question is declined, which the merge reports as "no
        // passphrase given". The hook above has run by then all the same.
        if (next_ == passphrases.size()) return false;
        // The answer is appended byte by byte, so whatever `out` held before must go first or it
        // would become the start of this passphrase.
        out.wipe();
        for (char c : passphrases[next_++]) out.append(static_cast<unsigned char>(c));
        return true;
    }
    bool yes(std::string_view question) override {
        asked.emplace_back(question);
        // Runs between the question and its answer, the moment at which another program could
        // still change FILE before it is deleted.
        if (atDelete) atDelete();
        return deleteIt;
    }

private:
    // Never set back, so a Script serves one merge; each case makes its own.
    std::size_t next_ = 0;
};

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the command in this process with its two output streams caught in memory. `dir` is the
// folder that holds the card file, `file` the one to merge into it.
Outcome merge(const std::string& file, const std::string& dir, Script& ask) {
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    FILE* out = ::open_memstream(&outText, &outSize);
    FILE* err = ::open_memstream(&errText, &errSize);
    // The status is taken while the streams are still open; the two texts are filled in below,
    // once they are complete.
    Outcome r{app::mergeCardFile(file, dir.c_str(), ask, out, err), "", ""};
    // open_memstream brings the buffer pointer and the size up to date only at a flush or a close,
    // so both streams are closed before either text is read.
    std::fclose(out);
    std::fclose(err);
    // Copied by size rather than up to a NUL, so a stray NUL in the output would show in the
    // comparison instead of cutting it short.
    r.out.assign(outText, outSize);
    r.err.assign(errText, errSize);
    // The buffers outlive the streams and belong to the caller, who frees them once they are
    // copied.
    std::free(outText);
    std::free(errText);
    return r;
}

// Both ends are included. Card 40 has account 1040: four digits, so "account ending" shows the
// number whole and added() can build its text from the same sum.
std::string cards(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += cardLine("Card " + std::to_string(i), std::to_string(1000 + i), "1/90");
    return s;
}

// The report lines for cards(from, to), in the same order; the two functions must keep the same
// names, account numbers and expiry date.
std::string added(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "Added: Card " + std::to_string(i) + ", account ending " + std::to_string(1000 + i) + ", expires 1/90\n";
    return s;
}

// The cards the listing reads of `file` put in place as the card file, each
// as merge would store it: a quote cannot be stored inside a field.
std::string listedAsStored(const std::string& file) {
    // The expected result comes from the program's own listing, run on the same bytes in a
    // separate harness, so the test compares two readers of one format instead of repeating the
    // rules here.
    testing_support::CommandHarness h;
    writeFile(h.cardFile(), file);
    std::string stored;
    // Taken by value, as the loop below strips the quotes from the fields in place.
    for (model::CardRecord card : testing_support::listedCards(h)) {
        for (std::string* field : model::fieldsOf(card)) std::erase(*field, '"');
        stored += cardLine(card.cardName, card.accountNumber, card.expirationDate, card.companyAddress,
                           card.companyCityStateZip);
    }
    return stored;
}

// Lets a case write its passphrase questions + DeleteAsked. `a` is a copy, so the shared
// DeleteAsked is never changed.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The last question of a merge that succeeds, asked even when it added no card, as with an empty
// FILE.
const std::vector<std::string> DeleteAsked = {"Delete FILE? (y/N) "};

TEST(MergeCommand, AddsWhatTheCardFileLacksAfterItsOwnCards) {
    // Commas inside the quotes belong to the field, so this is one record of five fields, and the
    // account 12,34 is reported as ending 2,34.
    const std::string commaAndQuotes = "\"Acme, Inc.\",\"12,34\",\"1/99\",\"Box 5, Suite 2\",\"Reno, NV 89501\"\r\n";
    // Cards already there keep their place and new ones follow in FILE's order. With cards 40 to
    // 45 in the card file and 1 to 60 in FILE, 6 are there already and 39 + 15 = 54 are added. A
    // repeat inside FILE counts as already there too: Bronze, Gold, Bronze and a Gold with another
    // expiry date, merged into Gold, give 2 added and 2 already there.
    struct Case {
        const char* what;
        std::string card;
        const char* cardPass;
        std::string file;
        const char* filePass;
        // The card file's passphrase is asked first and tried on FILE as well, so one entry is
        // enough when both are sealed alike; a second is needed only when FILE does not open with
        // it.
        std::vector<std::string> passphrases;
        std::vector<std::string> asked;  // the questions, in order
        // New cards must start on a line of their own: a last line without its end gains CR LF
        // first, and an unquoted one ended by LF alone gains a space and CR LF. Where the file
        // holds a character 26, they go in before it.
        std::string after;               // the card file's plain bytes
        std::string out;
    } const cases[] = {
        {"plain into plain", Gold + Silver, nullptr, Gold + Bronze, nullptr, {}, DeleteAsked, Gold + Silver + Bronze,
         "1 card added from FILE, 1 already there.\n" + AddedBronze},
        {"sealed into sealed, one passphrase: asked once", Gold + Silver, PassA, Silver + Bronze, PassA, {PassA},
         std::vector<std::string>{"Passphrase of CARD: "} + DeleteAsked, Gold + Silver + Bronze,
         "1 card added from FILE, 1 already there.\n" + AddedBronze},
        {"sealed into sealed, two passphrases", Gold, PassA, Silver + Bronze, PassB, {PassA, PassB},
         std::vector<std::string>{"Passphrase of CARD: ", "Passphrase of FILE: "} + DeleteAsked,
         Gold + Silver + Bronze,
         "2 cards added from FILE, 0 already there.\n"
         "Added: Silver, account ending 9-88, expires 12/85\n" +
             AddedBronze},
        // A plain card file is the person's choice: it stays plain, and
        // stderr says the sealed copy's cards are now in it unsealed.
        {"sealed into plain", Gold, nullptr, Gold + Bronze, PassA, {PassA},
         std::vector<std::string>{"Passphrase of FILE: "} + DeleteAsked, Gold + Bronze,
         "1 card added from FILE, 1 already there.\n" + AddedBronze},
        {"sealed into plain, nothing new: nothing written, nothing to say", Gold, nullptr, Gold, PassA, {PassA},
         std::vector<std::string>{"Passphrase of FILE: "} + DeleteAsked, Gold,
         "0 cards added from FILE, 1 already there.\n"},
        {"plain into sealed", Gold, PassA, Bronze, nullptr, {PassA},
         std::vector<std::string>{"Passphrase of CARD: "} + DeleteAsked, Gold + Bronze,
         "1 card added from FILE, 0 already there.\n" + AddedBronze},
        {"duplicates in FILE added once; one field apart is another card", Gold, nullptr,
         Bronze + Gold + Bronze + cardLine("Gold", "1234 5678", "1/85", "P.O. Box 100", "Wilmington DE 19899"),
         nullptr, {}, DeleteAsked,
         Gold + Bronze + cardLine("Gold", "1234 5678", "1/85", "P.O. Box 100", "Wilmington DE 19899"),
         "2 cards added from FILE, 2 already there.\n" + AddedBronze +
             "Added: Gold, account ending 5678, expires 1/85\n"},
        {"commas inside quotes, and an unquoted item with quotes of another program", Gold, nullptr,
         commaAndQuotes + "Joe's \"Best\" Card,  777 ,2/90,1 Road,Town\r\n" + Gold, nullptr, {}, DeleteAsked,
         Gold + commaAndQuotes + cardLine("Joe's Best Card", "777", "2/90", "1 Road", "Town"),
         "2 cards added from FILE, 1 already there.\n"
         "Added: Acme, Inc., account ending 2,34, expires 1/99\n"
         "Added: Joe's Best Card, account ending 777, expires 2/90\n"},
        {"more than 50 cards, in FILE's order", cards(40, 45) + Gold, nullptr, cards(1, 60), nullptr, {}, DeleteAsked,
         cards(40, 45) + Gold + cards(1, 39) + cards(46, 60),
         "54 cards added from FILE, 6 already there.\n" + added(1, 39) + added(46, 60)},
        // Another machine's file may carry a terminal's orders in a field.
        {"control characters in a field are drawn as the listing draws them, not obeyed", Gold, nullptr,
         "\"\x1b]0;owned\x07" "Evil\",\"1\x1b[2J\",\"1\r\n90\",\"a\",\"b\"\r\n", nullptr, {}, DeleteAsked,
         Gold + "\"\x1b]0;owned\x07" "Evil\",\"1\x1b[2J\",\"1\r\n90\",\"a\",\"b\"\r\n",
         "1 card added from FILE, 0 already there.\n"
         "Added: \u2190]0;owned\u2022Evil, account ending \u2190[2J, expires 1\u266a\u25d990\n"},
        {"an empty FILE", Gold, nullptr, "", nullptr, {}, DeleteAsked, Gold, "0 cards added from FILE, 0 already there.\n"},
        {"all there already: not written", Gold + Silver, PassA, Silver, nullptr, {PassA},
         std::vector<std::string>{"Passphrase of CARD: "} + DeleteAsked, Gold + Silver,
         "0 cards added from FILE, 1 already there.\n"},
        {"an empty card file", "", nullptr, Gold, nullptr, {}, DeleteAsked, Gold,
         "1 card added from FILE, 0 already there.\n"
         "Added: Gold, account ending 5678, expires 1/84\n"},
        {"a last line without its line end", Gold.substr(0, Gold.size() - 2), nullptr, Bronze, nullptr, {},
         DeleteAsked, Gold + Bronze, "1 card added from FILE, 0 already there.\n" + AddedBronze},
        {"an unquoted last item ended by LF alone", "Gold,1,2,3,4\n", nullptr, Bronze, nullptr, {}, DeleteAsked,
         "Gold,1,2,3,4\n \r\n" + Bronze, "1 card added from FILE, 0 already there.\n" + AddedBronze},
        {"what follows a character 26 stays behind it", Gold + "\x1a" + "old tail", nullptr, Bronze + "\x1a" + Silver,
         nullptr, {}, DeleteAsked, Gold + Bronze + "\x1a" + "old tail",
         "1 card added from FILE, 0 already there.\n" + AddedBronze},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files f;
        f.put(f.card, c.card, c.cardPass);
        f.put(f.file, c.file, c.filePass);
        // The bytes as stored, not c.file: for a sealed FILE the two differ.
        const std::string fileBefore = readFile(f.file);
        const std::string cardBefore = readFile(f.card);
        Script ask;
        ask.passphrases = c.passphrases;
        const Outcome r = merge(f.file, f.dir.path(), ask);
        EXPECT_EQ(r.status, 0) << r.err;
        // The notice is due only when all three hold: FILE was sealed, the card file is plain, and
        // something was written. Gold from a sealed FILE into a plain file that already has Gold
        // leaves `after` equal to `card`, so stderr must stay empty.
        const bool unsealedInto = c.filePass && !c.cardPass && c.after != c.card;
        EXPECT_EQ(r.err, unsealedInto ? f.named("walletward: FILE: the cards of this sealed file were written into "
                                                "the plain card file CARD; walletward seal seals it\n")
                                      : "");
        EXPECT_EQ(r.out, f.named(c.out));
        std::vector<std::string> asked;
        for (const std::string& q : c.asked) asked.push_back(f.named(q));
        EXPECT_EQ(ask.asked, asked);
        bool sealed = false;
        // This call also sets `sealed`, so it has to come before the check of it below.
        EXPECT_EQ(f.plainOf(f.card, c.cardPass, sealed), c.after);
        EXPECT_EQ(sealed, c.cardPass != nullptr) << "the card file stays as sealed as it was";
        // Compares stored bytes, as sealing the same cards anew could change the file while its
        // plain text stayed equal.
        if (c.after == c.card) {
            EXPECT_EQ(readFile(f.card), cardBefore) << "a card file that gains nothing is not written";
        }
        EXPECT_EQ(readFile(f.file), fileBefore) << "FILE is only read";
        EXPECT_EQ(testing_support::temporariesBeside(f.card), "");
    }
}

// A hand-made FILE is read as the listing reads it: merge adds the cards the
// listing shows of it, or, where those are not one record to a line (a
// blank line is an empty item that shifts every later field), refuses it.
TEST(MergeCommand, ReadsFileAsTheListingDoes) {
    const std::string commaInName = "\"Acme, Inc.\",\"12\",\"1/99\",\"Box 5\",\"Reno NV\"\r\n";
    // Gold with its CR LF cut off and a lone LF put in its place.
    const std::string GoldLf = Gold.substr(0, Gold.size() - 2) + "\n";
    // Items are counted off in fives, whatever the lines look like. Gold, a blank line and Bronze
    // make 5 + 1 + 5 = 11 items, so Bronze's name lands in the second field of its record. Five
    // blank lines bring the count back to 15, yet the record of empty items in the middle is
    // refused as well.
    const struct {
        const char* what;
        std::string file;
        bool refused;
    } cases[] = {
        {"CR LF line ends", Gold + Bronze, false},
        {"a blank line between records", Gold + "\r\n" + Bronze, true},
        {"a line of spaces, a tab and a NUL between records", Gold + std::string(" \t\0 \r\n", 6) + Bronze, true},
        {"five blank lines: a record of five empty items", Gold + "\r\n\r\n\r\n\r\n\r\n" + Bronze, true},
        {"a blank line last", Gold + Bronze + "\r\n", true},
        // The LF begins the next item, unquoted: the name reads "Bronze"
        // with its quotes, which cannot be stored.
        {"an LF-alone line between records", Gold + "\n" + Bronze, false},
        {"an LF-alone line before a name holding a comma: the comma parts the name", Gold + "\n" + commaInName,
         true},
        {"an LF alone after a closing quote", GoldLf + Bronze, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Files f;
        // Silver is in none of the FILE texts above, so the count of cards already there is 0 in
        // each accepted case.
        f.put(f.card, Silver, nullptr);
        f.put(f.file, c.file, nullptr);
        Script ask;
        const Outcome r = merge(f.file, f.dir.path(), ask);
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err,
                      f.named("walletward: FILE: not a card file: it does not read as records of five fields; "
                              "nothing changed\n"));
            EXPECT_EQ(readFile(f.card), Silver);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            // Worked out from the text of the case, not from the file the merge has written, so
            // the two results stay independent.
            const std::string listed = listedAsStored(c.file);
            EXPECT_EQ(readFile(f.card), Silver + listed);
            // Only the first line of the report is compared. Each stored card ends in one LF, so
            // counting them counts the cards. The wording is the plural one, so an accepted case
            // must add more than one card; for one the report says "1 card".
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                      f.named(std::to_string(std::count(listed.begin(), listed.end(), '\n')) +
                              " cards added from FILE, 0 already there."));
        }
        EXPECT_EQ(readFile(f.file), c.file) << "FILE is only read";
        EXPECT_EQ(testing_support::temporariesBeside(f.card), "");
    }
}

TEST(MergeCommand, RefusalsChangeNothing) {
    // `err` leaves out what these refusals share, the program's name in front and "; nothing
    // changed" at the end; the check below puts both back.
    struct Case {
        const char* what;
        std::string card;
        const char* cardPass;
        std::string file;
        const char* filePass;
        std::vector<std::string> passphrases;
        // May change f.file itself, as the first case does to name the card file; named() then
        // gives the new path for FILE too.
        std::function<void(Files&)> setUp;   // after the files are put
        std::function<void(Files&)> during;  // while a passphrase is asked
        std::string err;
    } const cases[] = {
        {"FILE is the card file itself", Gold, nullptr, "", nullptr, {},
         [](Files& f) { f.file = f.card; }, nullptr, "CARD: this is the card file itself"},
        {"FILE is a hard link to the card file", Gold, PassA, "", nullptr, {},
         [](Files& f) {
             // An empty FILE has already been put there, and a hard link cannot be made under a
             // name in use.
             std::filesystem::remove(f.file);
             std::filesystem::create_hard_link(f.card, f.file);
         },
         nullptr, "FILE: this is the card file itself"},
        {"FILE is not a card file: a line of text", Gold, nullptr, "Hello, world.\r\n", nullptr, {}, nullptr, nullptr,
         "FILE: not a card file: it does not read as records of five fields"},
        {"FILE is not a card file: a picture", Gold, nullptr, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), nullptr,
         {}, nullptr, nullptr, "FILE: not a card file: it does not read as records of five fields"},
        {"FILE ends inside a record", Gold, nullptr, Bronze + "\"Silver\",\"99", nullptr, {}, nullptr, nullptr,
         "FILE: not a card file: it does not read as records of five fields"},
        {"FILE is a folder", Gold, nullptr, "", nullptr, {},
         [](Files& f) {
             // As with the link, the empty file has to go before a folder can take its name.
             std::filesystem::remove(f.file);
             std::filesystem::create_directory(f.file);
         },
         nullptr, "FILE: Path/File access error"},
        {"no FILE", Gold, nullptr, "", nullptr, {}, [](Files& f) { std::filesystem::remove(f.file); }, nullptr,
         "FILE: File not found"},
        {"no card file", "", nullptr, Gold, nullptr, {}, [](Files& f) { std::filesystem::remove(f.card); }, nullptr,
         "CARD: File not found"},
        {"the card file is not one", "Hello, world.\r\n", nullptr, Gold, nullptr, {}, nullptr, nullptr,
         "CARD: does not read as records of five fields"},
        // The listing ends inside a record there, and so would the next card.
        {"the card file has a blank line last", Gold + "\r\n", nullptr, Bronze, nullptr, {}, nullptr, nullptr,
         "CARD: does not read as records of five fields"},
        {"the card file has a blank line between records", Gold + "\r\n" + Silver, nullptr, Bronze, nullptr, {},
         nullptr, nullptr, "CARD: does not read as records of five fields"},
        {"a sealed FILE into a plain card file, no passphrase given", Gold, nullptr, Bronze, PassA, {}, nullptr,
         nullptr, "FILE: no passphrase given"},
        {"a sealed FILE into a plain card file, its passphrase wrong", Gold, nullptr, Bronze, PassA, {PassB}, nullptr,
         nullptr, "FILE: wrong passphrase"},
        {"the card file's passphrase wrong", Gold, PassA, Bronze, nullptr, {PassB}, nullptr, nullptr,
         "CARD: wrong passphrase"},
        {"no passphrase given", Gold, PassA, Bronze, nullptr, {}, nullptr, nullptr, "CARD: no passphrase given"},
        {"FILE's passphrase wrong", Gold, PassA, Bronze, PassB, {PassA, PassA}, nullptr, nullptr,
         "FILE: wrong passphrase"},
        {"FILE damaged", Gold, PassA, Bronze, PassA, {PassA},
         [](Files& f) {
             std::string bytes = readFile(f.file);
             // One bit of the last byte is turned and the length stays the same. The passphrase is
             // the right one, so the merge must tell damage from a wrong passphrase.
             bytes.back() ^= 1;
             writeFile(f.file, bytes);
         },
         nullptr, "FILE: the sealed file is damaged"},
        // A synchroniser takes no lock of this program: its copy, put in the
        // card file's place while the question was asked, is kept.
        {"the card file replaced by another program during the question", Gold, PassA, Bronze, nullptr, {PassA}, nullptr,
         [](Files& f) {
             // Written beside the card file and then renamed over it, so the path passes to
             // another file in one step. It is sealed under the same passphrase, so the refusal
             // cannot come from failing to open it.
             testing_support::writeSealed(f.dir.path() + "/new", Silver, PassA);
             std::filesystem::rename(f.dir.path() + "/new", f.card);
         },
         "CARD: changed by another program while the merge was at work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files f;
        f.put(f.card, c.card, c.cardPass);
        f.put(f.file, c.file, c.filePass);
        // Comes before the contents are noted below, so that what setUp did counts as the state to
        // be kept.
        if (c.setUp) c.setUp(f);
        Script ask;
        ask.passphrases = c.passphrases;
        // A missing card file is noted as "", and read the same way at the end, so the case
        // without one also checks that the two readings agree.
        const std::string cardBefore = testing_support::fileExists(f.card) ? readFile(f.card) : "";
        std::string cardAfterDuring;
        ask.atPassphrase = [&] {
            // Acts at the first question only; the question is already in `asked` when the hook
            // runs, hence 1 and not 0.
            if (!c.during || ask.asked.size() != 1) return;
            c.during(f);
            // What the other program left is what must still be there after the refusal, in place
            // of cardBefore.
            cardAfterDuring = readFile(f.card);
        };
        // FILE may be a folder or missing in some cases; its bytes are noted and compared only
        // when it is a regular file.
        const bool fileThere = std::filesystem::is_regular_file(f.file);
        const std::string fileBefore = fileThere ? readFile(f.file) : "";
        const Outcome r = merge(f.file, f.dir.path(), ask);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "walletward: " + f.named(c.err) + "; nothing changed\n");
        // Deleting FILE after a refusal would lose cards that were never merged, so the question
        // must not even be put.
        for (const std::string& q : ask.asked) EXPECT_EQ(q.find("Delete"), std::string::npos) << "offered to delete";
        EXPECT_EQ(testing_support::fileExists(f.card) ? readFile(f.card) : "", c.during ? cardAfterDuring : cardBefore);
        if (fileThere) {
            EXPECT_EQ(readFile(f.file), fileBefore);
        }
        EXPECT_EQ(testing_support::temporariesBeside(f.card), "");
    }
}

// The writer's lock is held from the start: another run's writer waits
// while the passphrase is asked, and the cards come out whole.
TEST(MergeCommand, AnotherWriterWaitsWhileThePassphraseIsAsked) {
    Files f;
    f.put(f.card, Gold, PassA);
    f.put(f.file, Bronze, nullptr);
    Script ask;
    ask.passphrases = {PassA};
    int code = 0;
    // FILE is plain, so the card file's passphrase is the one question that runs this hook. A
    // second Disk then tries to open the card file for writing while the merge is in the middle of
    // its work.
    ask.atPassphrase = [&] {
        dos::Disk other;
        code = testing_support::codeOf([&] { other.openForAppend(f.card); });
    };
    const Outcome r = merge(f.file, f.dir.path(), ask);
    EXPECT_EQ(r.status, 0) << r.err;
    // The attempt was turned away with an error code instead of blocking, which is what lets this
    // run in a single thread.
    EXPECT_EQ(code, dos::PermissionDenied);
    bool sealed = false;
    EXPECT_EQ(f.plainOf(f.card, PassA, sealed), Gold + Bronze);
}

// Offered once the cards are in, and only for the file as it was read.
TEST(MergeCommand, DeletingFileIsOfferedForTheVersionRead) {
    // Only "yes" with FILE unchanged removes it. In the last case the answer is yes, but FILE has
    // gained Silver since it was read, and deleting it would lose a card that is not in the card
    // file.
    struct Case {
        const char* what;
        bool answer;
        bool changeAtQuestion;
        bool kept;
        std::string err;
    } const cases[] = {
        {"no", false, false, true, ""},
        {"yes", true, false, false, ""},
        {"yes, but it changed meanwhile", true, true, true, "walletward: FILE: changed since it was read; it is still there\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files f;
        f.put(f.card, Gold, nullptr);
        f.put(f.file, Bronze, nullptr);
        Script ask;
        ask.deleteIt = c.answer;
        // Set only for that case; otherwise the hook stays empty and yes() skips it.
        if (c.changeAtQuestion) ask.atDelete = [&] { writeFile(f.file, Bronze + Silver); };
        const Outcome r = merge(f.file, f.dir.path(), ask);
        // Success even when the deletion is held back, as the merge itself was done by then.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, f.named(c.err));
        // Without Silver in the last case too: what was merged is FILE as first read, not as it
        // stood at the question.
        EXPECT_EQ(readFile(f.card), Gold + Bronze);
        EXPECT_EQ(testing_support::fileExists(f.file), c.kept);
        EXPECT_EQ(testing_support::temporariesBeside(f.card), "");
    }
}

}  // namespace merge_tests
