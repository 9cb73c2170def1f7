#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cards/commands.hpp"
#include "common/screen_rows.hpp"
#include "dos/disk.hpp"
#include "dos/error.hpp"
#include "model/card_format.hpp"
#include "shell/recovery.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::cardLine;
using testing_support::expectScreen;
using testing_support::fileExists;
using Harness = testing_support::CommandHarness;
using testing_support::readFile;
using testing_support::writeFile;

std::string cards(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l;
    return s;
}

const std::string A = cardLine("A", "1", "01/26", "1 First St", "Aville");
const std::string B = cardLine("B", "2", "02/27", "2 Second St", "Bville");
const std::string C = cardLine("C", "3", "03/28", "3 Third St", "Cville");
// Two cards of one name, told apart by their account numbers, and a card
// with no name at all.
const std::string B1 = cardLine("B", "first");
const std::string B2 = cardLine("B", "second");
const std::string Nameless = cardLine("", "none");

struct Outcome {
    std::string file;  // the card file after the command
    bool deletedShown;
    bool returned;  // came back after the closing Enter
};

// Runs the command on `before` with `keys` typed, then one Enter for the
// closing frame.
Outcome runDeletion(Harness& h, const std::string& before, const std::string& keys) {
    writeFile(h.cardFile(), before);
    h.type(keys);
    h.type("\r");
    bool returned = false;
    h.run([&] {
        cards::deleteCard(h.cmd);
        returned = true;
    });
    bool shown = h.row(16) == std::string(32, ' ') + "Record Deleted";
    return {readFile(h.cardFile()), shown, returned};
}

struct DeletionCase {
    const char* what;
    std::string before;
    std::string keys;  // the name, then one answer per card of that name
    std::string after;
    bool deletedShown;
};

void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.what; }

class DeletionByName : public ::testing::TestWithParam<DeletionCase> {};

TEST_P(DeletionByName, WritesBackEveryCardNotConfirmed) {
    const DeletionCase& c = GetParam();
    Harness h;
    Outcome r = runDeletion(h, c.before, c.keys);
    EXPECT_TRUE(r.returned) << h.screenDump();
    EXPECT_EQ(r.file, c.after);
    EXPECT_EQ(r.deletedShown, c.deletedShown) << h.screenDump();
    EXPECT_EQ(h.row(18), std::string(33, ' ') + "End of File.") << h.screenDump();
    EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
    EXPECT_EQ(h.keys.keysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, DeletionByName,
    ::testing::Values(
        DeletionCase{"first", A + B + C, "A\ry\r", B + C, true},
        DeletionCase{"middle", A + B + C, "B\rY\r", A + C, true},
        DeletionCase{"last", A + B + C, "C\ry\r", A + B, true},
        DeletionCase{"only", B, "B\ry\r", "", true},
        DeletionCase{"otherCase", A + B + C, "b\r", A + B + C, false},
        DeletionCase{"noSuchName", A + B + C, "D\r", A + B + C, false},
        DeletionCase{"prefixOnly", cardLine("Bank") + B, "Ban\r", cardLine("Bank") + B, false},
        DeletionCase{"answerYes", A + B + C, "B\ryes\r", A + B + C, false},
        DeletionCase{"answerN", A + B + C, "B\rN\r", A + B + C, false},
        DeletionCase{"answerEmpty", A + B + C, "B\r\r", A + B + C, false},
        DeletionCase{"answerYY", A + B + C, "B\ryy\r", A + B + C, false},
        DeletionCase{"bothConfirmed", B1 + A + B2, "B\ry\ry\r", A, true},
        // Only the first is dropped: the cards are offered in file order.
        // The message must still show although the last answer declined.
        DeletionCase{"firstOfTwo", B1 + A + B2, "B\ry\rn\r", A + B2, true},
        DeletionCase{"secondOfTwo", B1 + A + B2, "B\rn\ry\r", B1 + A, true},
        DeletionCase{"neitherOfTwo", B1 + A + B2, "B\rn\rn\r", B1 + A + B2, false},
        // An empty name is a name like any other, on both sides.
        DeletionCase{"emptyName", A + Nameless + B, "\ry\r", A + B, true},
        DeletionCase{"namelessKept", Nameless + A + B, "A\ry\r", Nameless + B, true},
        // The data ends at a character 26; what follows is not a card.
        DeletionCase{"endOfDataMark", A + B + "\x1a" + C, "A\ry\r", B, true}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(Deletion, LongFileLosesNothing) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 60; ++i) lines.push_back(cardLine("Card " + std::to_string(i), std::to_string(i)));
    std::vector<std::string> kept = lines;
    kept.erase(kept.begin() + 54);

    Harness h;
    Outcome r = runDeletion(h, cards(lines), "Card 55\ry\r");
    EXPECT_EQ(r.file, cards(kept));
    EXPECT_TRUE(r.deletedShown);
}

TEST(Deletion, FileNotWrittenHereIsLeftAsItIsWhenNothingIsDropped) {
    // Unquoted items with spaces: a rewrite would give the same cards in
    // other bytes.
    const std::string before = "A, 1, 01/26, x, y\r\nB, 2, 02/27, x, y\r\n";
    Harness h;
    Outcome r = runDeletion(h, before, "B\rn\r");
    EXPECT_EQ(r.file, before);
}

// Files the command cannot read to a record's end are left exactly as they
// were, even when a card was confirmed before the read ran out; a confirmed
// card is told why it is still there. A line that holds nothing after the
// last record is such an end: its blanks begin one more item.
TEST(Deletion, FileThatEndsInsideARecordStaysAsItWas) {
    const std::string Partial = "\"B\",\"2\",\"02/27\"\r\n";
    const std::string Why = std::string(18, ' ') + "File ends inside a record - nothing deleted.";
    const struct {
        const char* what;
        std::string before;
        std::string keys;
        std::string row16;
    } cases[] = {
        {"empty", "", "A\r", ""},
        {"onlyEndMark", "\x1a", "A\r", ""},
        {"threeItemsConfirmed", A + Partial, "A\ry\r", Why},
        {"threeItemsNothingConfirmed", A + Partial, "A\rn\r", ""},
        {"threeItemsAfterBlankLine", A + "\r\n" + Partial, "A\ry\r", Why},
        {"blankLastLine", A + B + "\r\n", "A\ry\r", Why},
        {"spacesLastLine", A + B + "   ", "B\ry\r", Why},
        {"nulsAtTheEnd", A + B + std::string(4, '\0'), "A\ry\r", Why},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Outcome r = runDeletion(h, c.before, c.keys);
        EXPECT_TRUE(r.returned) << h.screenDump();
        EXPECT_EQ(r.file, c.before);
        EXPECT_EQ(h.row(16), c.row16) << h.screenDump();
        EXPECT_EQ(h.row(18), std::string(33, ' ') + "End of File.") << h.screenDump();
        EXPECT_EQ(h.row(21), std::string(27, ' ') + "\xBA Press ENTER to continue \xBA") << h.screenDump();
        EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
    }
}

// Every record but the dropped one keeps its bytes, whatever the file mixes
// and wherever its blocks of 64 KiB cut a record: the file after is the file
// before without the bytes the dropped card's five items were read from.
TEST(Deletion, KeepsTheBytesOfEveryRecordItDoesNotDrop) {
    std::string many;
    for (int i = 0; many.size() < 150 * 1024; ++i)
        many += cardLine("Card " + std::to_string(i), "4000 1234 " + std::to_string(i), "12/29",
                         std::to_string(i) + " Long Street", "Springfield, IL 62701");
    // The record that the first block boundary cuts, to be dropped.
    std::size_t cut = many.rfind("\"Card ", 64 * 1024);
    const std::string straddling = many.substr(cut + 1, many.find('"', cut + 1) - cut - 1);
    // Records that end where the first block does, then the one to drop.
    std::string aligned = many.substr(0, cut);
    aligned += cardLine("Padded", std::string(64 * 1024 - aligned.size() - 22, '9'));
    aligned += cardLine("After", "1") + many;
    const struct {
        const char* what;
        std::string before;
        std::string name;
    } cases[] = {
        {"storedOnly", many, "Card 7"},
        {"theRecordABlockCuts", many, straddling},
        {"recordsEndWhereABlockEnds", aligned, "After"},
        {"unquotedAmongThem", many + "Card x, 1 ,1/84,x,y\r\n" + A, "Card 7"},
        {"unquotedDropped", many + "Card x, 1 ,1/84,x,y\r\n" + A, "Card x"},
        {"nulInAField", cardLine("Card 7", std::string_view("1\0", 2)) + many, "Card 7"},
        {"nulKept", cardLine("Card 7", std::string_view("1\0", 2)) + many, "Card 9"},
        {"spacesAroundItems", " \"Card 1\" , \"x\",\"\",\"\",\"\"\r\n" + A + B, "A"},
        {"spacesAroundItemsDropped", " \"Card 1\" , \"x\",\"\",\"\",\"\"\r\n" + A + B, "Card 1"},
        {"endMarkAndJunk", many + "\x1a" + "junk", "Card 9"},
        {"lfOnlyRecords", "\"A\",\"1\",\"\",\"\",\"\"\n\"B\",\"2\",\"\",\"\",\"\"\n" + C, "A"},
        {"crLfInAField", cardLine("Two\r\nLines", "1") + many, "Card 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Where the first record of the name lies, read by the reading rules.
        const std::string_view data = std::string_view(c.before).substr(0, c.before.find('\x1a'));
        model::ByteSource in(data);
        std::size_t start = 0, end = 0;
        bool found = false;
        while (!found && !model::atEndOfData(in)) {
            start = in.position();
            model::CardRecord card;
            for (std::string* f : model::fieldsOf(card)) ASSERT_TRUE(model::readItemInto(in, *f));
            end = in.position();
            found = card.cardName == c.name;
        }
        ASSERT_TRUE(found);
        const std::string expected = std::string(data.substr(0, start)) + std::string(data.substr(end));
        Harness h;
        Outcome r = runDeletion(h, c.before, c.name + "\ry\r" + std::string(20, 'n') + "\r");
        EXPECT_TRUE(r.file == expected) << "sizes " << r.file.size() << " and " << expected.size();
        EXPECT_TRUE(r.deletedShown) << h.screenDump();
    }
}

const std::string FrameTop = std::string(27, ' ') + "\xC9" + std::string(25, '\xCD') + "\xBB";
const std::string FrameMiddle = std::string(27, ' ') + "\xBA Press ENTER to continue \xBA";
const std::string FrameBottom = std::string(27, ' ') + "\xC8" + std::string(25, '\xCD') + "\xBC";

TEST(Deletion, ScreenAfterAConfirmedDeletion) {
    Harness h;
    runDeletion(h, A + B + C, "B\ry\r");
    const std::vector<std::string> expected = {
        "", "", "", "", "", "", "", "", "", "", "",
        std::string(14, ' ') + "B 2 02/27",
        "",
        std::string(24, ' ') + "Is this the record you want Y/N:? y",
        "",
        std::string(32, ' ') + "Record Deleted",
        "",
        std::string(33, ' ') + "End of File.",
        "",
        FrameTop, FrameMiddle, FrameBottom,
        "", "", "",
    };
    expectScreen([&](int r) { return h.row(r); }, expected, h.screenDump());
}

// The record line breaks between fields, as each field is placed on its own.
TEST(Deletion, LongRecordLineBreaksBetweenFields) {
    const std::string name(40, 'N');
    const std::string account(30, '7');
    Harness h;
    runDeletion(h, cardLine(name, account, "1/84"), name + "\rn\r");
    EXPECT_EQ(h.row(12), std::string(14, ' ') + name) << h.screenDump();
    EXPECT_EQ(h.row(13), account + " 1/84") << h.screenDump();
}

TEST(Deletion, ScreenAfterANameThatMatchedNothing) {
    Harness h;
    runDeletion(h, A + B + C, "Z\r");
    const std::vector<std::string> expected = {
        "", "", "", "", "", "", "", "", "", "", "",
        std::string(19, ' ') + "Enter Credit card name: Z",
        "", "", "", "", "",
        std::string(33, ' ') + "End of File.",
        "",
        FrameTop, FrameMiddle, FrameBottom,
        "", "", "",
    };
    expectScreen([&](int r) { return h.row(r); }, expected, h.screenDump());
}

TEST(Deletion, ClosingFrameWaitsForEnterAndTakesNothingMore) {
    const struct {
        const char* keys;
        bool returns;
        std::size_t keysLeft;
    } cases[] = {
        {"A\ry\rx \x1b", false, 0},
        {"A\ry\rx \x1b\rZ", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Harness h;
        writeFile(h.cardFile(), A + B);
        h.type(c.keys);
        bool returned = false;
        h.run([&] {
            cards::deleteCard(h.cmd);
            returned = true;
        });
        EXPECT_EQ(returned, c.returns);
        EXPECT_EQ(h.keys.keysLeft(), c.keysLeft);
        // The file is replaced before the wait, not after it.
        EXPECT_EQ(readFile(h.cardFile()), B);
    }
}

// A fault while the card file is read or its replacement written or put in
// place: the operator prompt, and then either the run ends there (a kill)
// or the operator puts it right and the command goes on where it was.
TEST(Deletion, FaultWhileReadingOrRewriting) {
    const struct {
        const char* what;
        dos::Op op;
        dos::Code code;
        const char* prompt;
        std::string keysToPrompt;
        std::string keysAfter;
    } cases[] = {
        {"readFails", dos::Op::Read, dos::DiskNotReady, "DISK NOT READY. FIX AND PRESS ENTER.", "B\r", "y\r"},
        {"writeFails", dos::Op::Write, dos::DiskFull, "DISK FULL. REPLACE AND PRESS ENTER.", "B\ry\r", ""},
        {"closeFails", dos::Op::Close, dos::DiskFull, "DISK FULL. REPLACE AND PRESS ENTER.", "B\ry\r", ""},
        {"closeProtected", dos::Op::Close, dos::PermissionDenied, "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.",
         "B\ry\r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Harness h;
            writeFile(h.cardFile(), A + B + C);
            h.disk.faults().inject(c.op, c.code);
            h.type(c.keysToPrompt);
            h.run([&] { cards::deleteCard(h.cmd); });
            EXPECT_NE(h.screenDump().find(c.prompt), std::string::npos) << h.screenDump();
            EXPECT_EQ(readFile(h.cardFile()), A + B + C);
        }
        {
            Harness h;
            h.disk.faults().inject(c.op, c.code);
            Outcome r = runDeletion(h, A + B + C, c.keysToPrompt + "\r" + c.keysAfter);
            EXPECT_TRUE(r.returned) << h.screenDump();
            EXPECT_EQ(r.file, A + C);
            EXPECT_TRUE(r.deletedShown) << h.screenDump();
            EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
        }
    }
}

// A FIFO as the card file: the prompt for a file that is not there, not a
// wait for ever in open().
TEST(Deletion, FifoAsTheCardFileAsksForAnotherName) {
    Harness h;
    ASSERT_EQ(::mkfifo(h.cardFile().c_str(), 0600), 0);
    h.type("A\r\r\x1b");
    ::alarm(20);
    EXPECT_THROW(cards::deleteCard(h.cmd), shell::CommandGivenUp);
    ::alarm(0);
    EXPECT_EQ(h.row(13), "FILE NOT FOUND. NEW FILE NAME?") << h.screenDump();
    h.cmd.abandonFiles();
    EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
}

// Another run appends while this one deletes: the deletion waits at DISK
// WRITE PROTECTED (locked by another program) while the other writes, and then rewrites the file as the other
// left it, so the card the other run added is kept.
TEST(Deletion, CardsAnotherRunAddedMeanwhileAreKept) {
    Harness h;
    writeFile(h.cardFile(), A + B + C);
    dos::Disk other;
    std::unique_ptr<dos::AppendWriter> append = other.openForAppend(h.cardFile());
    const std::string D = cardLine("D", "4");
    append->write(D);
    h.keys.beforeEachKey = [&](const console::Screen&) {
        if (append && h.screenDump().find("DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.") != std::string::npos) {
            append->commit();
            append.reset();
        }
    };
    // The card offered and confirmed, End of File., the wait, and the card
    // offered again from the file as the other run left it.
    Outcome r = runDeletion(h, A + B + C, "B\r" "y\r" "\r" "y\r");
    EXPECT_TRUE(r.returned) << h.screenDump();
    EXPECT_EQ(append, nullptr) << "the deletion never waited for the other run";
    EXPECT_EQ(r.file, A + C + D) << h.screenDump();
    EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
}

TEST(Deletion, MissingCardFileIsNotCreated) {
    Harness h;
    h.type("A\r\r\x1b");
    EXPECT_THROW(cards::deleteCard(h.cmd), shell::CommandGivenUp);
    EXPECT_NE(h.screenDump().find("FILE NOT FOUND. NEW FILE NAME?"), std::string::npos) << h.screenDump();
    h.cmd.abandonFiles();
    EXPECT_FALSE(fileExists(h.cardFile()));
    EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
}

// The replacement is opened after the search: on a disk that takes no new
// file, the prompt comes under "End of File.", once the card was offered;
// a search that drops nothing never opens it.
TEST(Deletion, SearchesBeforeItOpensTheReplacement) {
    {
        Harness h;
        h.disk.faults().inject(dos::Op::OpenWrite, dos::PermissionDenied);
        writeFile(h.cardFile(), A + B + C);
        h.type("B\ry\r");
        h.run([&] { cards::deleteCard(h.cmd); });
        EXPECT_EQ(h.row(12), std::string(14, ' ') + "B 2 02/27") << h.screenDump();
        EXPECT_EQ(h.row(18), std::string(33, ' ') + "End of File.") << h.screenDump();
        EXPECT_EQ(h.row(19), "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.") << h.screenDump();
        EXPECT_EQ(readFile(h.cardFile()), A + B + C);
    }
    {
        Harness h;
        h.disk.faults().inject(dos::Op::OpenWrite, dos::PermissionDenied);
        Outcome r = runDeletion(h, A + B + C, "B\ry\r\r");
        EXPECT_EQ(r.file, A + C);
        EXPECT_TRUE(r.deletedShown) << h.screenDump();
    }
    {
        Harness h;
        h.disk.faults().inject(dos::Op::OpenWrite, dos::PermissionDenied);
        Outcome r = runDeletion(h, A + B + C, "B\rn\r");
        EXPECT_TRUE(r.returned) << h.screenDump();
        EXPECT_TRUE(h.disk.faults().armed()) << "the replacement was opened";
        EXPECT_EQ(r.file, A + B + C);
    }
}

// The same on a real folder the user may not write in.
TEST(Deletion, ReadOnlyFolderPromptsOnlyAfterTheSearch) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes in a folder without write permission";
    Harness h;
    writeFile(h.cardFile(), A + B + C);
    ASSERT_EQ(::chmod(h.dir.path().c_str(), 0500), 0);
    h.type("B\ry\r");
    h.run([&] { cards::deleteCard(h.cmd); });
    ::chmod(h.dir.path().c_str(), 0700);
    EXPECT_EQ(h.row(12), std::string(14, ' ') + "B 2 02/27") << h.screenDump();
    EXPECT_EQ(h.row(19), "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.") << h.screenDump();
    h.cmd.abandonFiles();
    EXPECT_EQ(readFile(h.cardFile()), A + B + C);
}

}  // namespace
