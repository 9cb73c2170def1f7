#include "scrambler/scrambler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/card_format.hpp"
#include "dos/disk.hpp"
#include "shell/recovery.hpp"
#include "support/harness.hpp"
#include "common/small_disk.hpp"

namespace {

using scrambler::decodeChar;
using scrambler::encodeChar;
using testing_support::cardLine;
using testing_support::fileExists;
using Harness = testing_support::CommandHarness;
using testing_support::readFile;
using testing_support::writeFile;

// Two cards with commas, spaces, an empty field and code page 437 letters.
const std::string Cards = cardLine("VISA", "4000 1234", "1/84", "P.O. Box 9, Dept. 4", "Wilmington, DE") +
                          cardLine("Caf\x82 Card", "", " 12/29 ", "\xC9\xBB", "Z\xFE");

std::string encodeAll(std::string_view bytes, int seed) {
    std::string out;
    for (char c : bytes) out += static_cast<char>(encodeChar(static_cast<std::uint8_t>(c), seed));
    return out;
}

// Runs the scrambler until it returns (true) or the script runs out.
bool runScrambler(Harness& h, std::string_view keys) {
    h.type(keys);
    bool returned = false;
    h.run([&] {
        scrambler::scramblerMenu(h.cmd);
        returned = true;
    });
    return returned;
}

std::string at(int column, std::string_view text) { return std::string(column - 1, ' ') + std::string(text); }

// A row of the scrambler menu's frame with an item at column 33.
std::string menuRow(std::string_view item) {
    std::string inside = std::string(6, ' ') + std::string(item);
    inside.resize(28, ' ');
    return at(26, "\xBA" + inside + "\xBA");
}

// ------------------------------------------------------------ the formula

TEST(ScramblerFormula, EveryWholeSeedRoundTripsEveryByteBut255) {
    for (int seed = 1; seed <= 254; ++seed) {
        if (seed == 13) continue;
        for (int c = 0; c <= 254; ++c) {
            const std::uint8_t e = encodeChar(static_cast<std::uint8_t>(c), seed);
            ASSERT_GE(e, 1) << "seed " << seed << " c " << c;
            ASSERT_EQ(e, c + seed > 255 ? c + seed - 255 : c + seed) << "seed " << seed << " c " << c;
            ASSERT_EQ(decodeChar(e, seed), c) << "seed " << seed << " c " << c;
        }
        // 255 shares the code of 0: the reason the encoder refuses it.
        EXPECT_EQ(encodeChar(255, seed), seed);
        EXPECT_EQ(encodeChar(0, seed), seed);
    }
}

TEST(ScramblerFormula, WrapsBy255NotBy256) {
    struct Case {
        int c, seed, e;
    } cases[] = {
        {13, 7, 20},    {10, 7, 17},  // a line end: the two sums
        {248, 7, 255},                // a sum of exactly 255 is not wrapped
        {250, 7, 2},                  // 257 - 255
        {1, 254, 255},  {2, 254, 1},  {0, 254, 254}, {0, 1, 1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(encodeChar(static_cast<std::uint8_t>(k.c), k.seed), k.e) << k.c << "+" << k.seed;
        EXPECT_EQ(decodeChar(static_cast<std::uint8_t>(k.e), k.seed), k.c) << k.e << "-" << k.seed;
    }
    EXPECT_EQ(decodeChar(0, 7), 248);  // never written, but the wrap still adds 255
}

// ------------------------------------------------------------ the seed judge

std::vector<int> acceptedSeeds() {
    std::vector<int> seeds;
    for (int s = 1; s <= 254; ++s)
        if (s != 13) seeds.push_back(s);
    return seeds;
}

enum class Numbers { Hyphens, Spaces, Digits };
// Stored as written, with LF line ends, unquoted; and as an editor may also
// leave them: unquoted with LF line ends, or stored without the last line end.
enum class Form { Stored, LfOnly, Unquoted, UnquotedLf, NoFinalEnd };

// Cards as one line each in `form`, the last one without its line end
// for Form::NoFinalEnd.
std::string fileInForm(const std::vector<model::CardRecord>& cards, Form form) {
    std::string file;
    for (const model::CardRecord& card : cards) {
        std::string line;
        if (form == Form::Unquoted || form == Form::UnquotedLf) {
            for (const std::string* f : model::fieldsOf(card)) line += (f == &card.cardName ? "" : ",") + *f;
            line += "\r\n";
        } else {
            line = model::formatCardRecord(card);
        }
        if (form == Form::LfOnly || form == Form::UnquotedLf) line.erase(line.size() - 2, 1);
        file += line;
    }
    if (form == Form::NoFinalEnd) file.resize(file.size() - 2);
    return file;
}

// `count` cards as a user keeps them: the account numbers in one style, the
// file in one form.
std::string cardFileOf(int count, Numbers numbers, Form form) {
    static const char* const Names[] = {"VISA", "MasterCard", "American Express", "Sears", "Diners Club",
                                        "Discover", "Texaco", "Gold Card"};
    std::vector<model::CardRecord> cards;
    for (int i = 0; i < count; ++i) {
        std::string account;
        for (int group = 0; group < 4; ++group) {
            if (group > 0 && numbers != Numbers::Digits) account += numbers == Numbers::Hyphens ? '-' : ' ';
            account += std::to_string(4000 + (i * 7919 + group * 104729) % 6000);
        }
        const bool unquoted = form == Form::Unquoted || form == Form::UnquotedLf;
        cards.push_back({Names[i % 8] + (i >= 8 ? " " + std::to_string(i) : std::string()), account,
                         std::to_string(i % 12 + 1) + "/" + std::to_string(84 + i % 10),
                         i % 2 ? "P.O. Box " + std::to_string(100 + i * 37) : std::to_string(10 + i) + " Main Street",
                         unquoted ? "Wilmington DE 1985" + std::to_string(i % 10)
                                  : "Wilmington, DE 1985" + std::to_string(i % 10)});
    }
    return fileInForm(cards, form);
}

// Every right seed against every wrong one, over card files of 1 to 50
// cards in every style of account number and every form: the right seed
// always fits, no wrong seed ever does.
TEST(SeedJudge, EveryRightSeedFitsAndNoWrongSeedDoes) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<int> seeds = acceptedSeeds();
    long files = 0, rightJudged = 0, wrongJudged = 0, rightRefused = 0, wrongPassed = 0;
    for (int count : {1, 2, 4, 10, 50})
        for (Numbers numbers : {Numbers::Hyphens, Numbers::Spaces, Numbers::Digits})
            for (Form form : {Form::Stored, Form::LfOnly, Form::Unquoted, Form::UnquotedLf, Form::NoFinalEnd}) {
                const std::string bytes = cardFileOf(count, numbers, form);
                const std::string tag = std::to_string(count) + " cards, numbers " +
                                        std::to_string(static_cast<int>(numbers)) + ", form " +
                                        std::to_string(static_cast<int>(form));
                ++files;
                for (int right : seeds) {
                    const scrambler::SeedJudge judge(encodeAll(bytes, right), true);
                    for (int seed : seeds) {
                        const bool fits = judge.fits(seed);
                        if (seed == right) {
                            ++rightJudged;
                            if (!fits && ++rightRefused <= 5) ADD_FAILURE() << tag << ": right seed " << right;
                        } else {
                            ++wrongJudged;
                            if (fits && ++wrongPassed <= 5) ADD_FAILURE() << tag << ": " << seed << " for " << right;
                        }
                    }
                }
            }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(files, 75);
    EXPECT_EQ(rightJudged, 75L * 253);
    EXPECT_EQ(wrongJudged, 75L * 253 * 252);
    EXPECT_EQ(rightRefused, 0);
    EXPECT_EQ(wrongPassed, 0);
    std::printf("%ld files, %ld right seeds and %ld wrong seeds judged in %.2f s\n", files, rightJudged,
                wrongJudged, seconds);
}

// Fields in the letters a card file may hold beside plain ASCII: tabs, and
// code page 437's accented letters, Greek and box characters (bytes above
// 127), which no plain-text count can tell from another seed's noise.
enum class Letters { Tabs, Accented, Greek, Box, Mixed };

std::string lettersOf(Letters letters, int i) {
    static const char* const Accented[] = {"\x80\x82\x87\x8A", "\x81\x84\x94\x99\x9A", "\xA0\xA1\xA2\xA3\xA4\xA5",
                                           "\x8E\x8F\x90\x92", "\x83\x85\x88\x89\x8B\x8C\x8D"};
    static const char* const Greek[] = {"\xE0\xE1\xE2\xE3", "\xE4\xE5\xE6\xE7\xE8", "\xE9\xEA\xEB\xEC\xED",
                                        "\xEE\xE3\xE0", "\xE2\xE8\xEA\xE4"};
    static const char* const Box[] = {"\xC9\xCD\xCD\xBB", "\xBA\xB0\xB1\xB2\xBA", "\xC8\xCD\xCD\xBC",
                                      "\xDA\xC4\xBF\xB3\xC0\xD9", "\xDB\xDC\xDD\xDE\xDF"};
    static const char* const Tabs[] = {"a\tb", "\t", "c\t\td", "\tVISA", "Box\t9"};
    const auto pick = [&](const char* const* from) { return std::string(from[i % 5]); };
    switch (letters) {
        case Letters::Tabs: return pick(Tabs);
        case Letters::Accented: return pick(Accented);
        case Letters::Greek: return pick(Greek);
        case Letters::Box: return pick(Box);
        case Letters::Mixed: return pick(Accented) + pick(Greek) + "\t" + pick(Box);
    }
    return {};
}

// `count` cards whose fields are mostly such letters, in one form.
std::string lettersFileOf(int count, Letters letters, Form form) {
    std::vector<model::CardRecord> cards;
    for (int i = 0; i < count; ++i)
        cards.push_back({lettersOf(letters, i), lettersOf(letters, i + 1), lettersOf(letters, i + 2),
                         lettersOf(letters, i + 3) + std::to_string(i), lettersOf(letters, i + 4)});
    return fileInForm(cards, form);
}

// The same measure over card files whose fields are mostly tabs or code page
// 437 letters, and the very file that was refused for every seed.
TEST(SeedJudge, TabsAndCodePage437LettersTellTheirSeed) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"tabs, as reported", "\"a\tb\",\"\t\",\"c\",\"d\",\"e\"\r\n"},
        {"one field of box characters", cardLine("\xC9\xCD\xBB", "\xBA", "\xC8\xCD\xBC", "", "")},
    };
    for (int count : {1, 3, 50})
        for (Letters letters : {Letters::Tabs, Letters::Accented, Letters::Greek, Letters::Box, Letters::Mixed})
            for (Form form : {Form::Stored, Form::LfOnly, Form::Unquoted, Form::UnquotedLf, Form::NoFinalEnd})
                files.emplace_back(std::to_string(count) + " cards, letters " +
                                       std::to_string(static_cast<int>(letters)) + ", form " +
                                       std::to_string(static_cast<int>(form)),
                                   lettersFileOf(count, letters, form));
    long rightRefused = 0, wrongPassed = 0;
    for (const auto& [tag, bytes] : files)
        for (int right : acceptedSeeds()) {
            const scrambler::SeedJudge judge(encodeAll(bytes, right), true);
            if (!judge.fits(right) && ++rightRefused <= 5) ADD_FAILURE() << tag << ": right seed " << right;
            if (judge.seed() != right && judge.seed() != 0 && ++wrongPassed <= 5)
                ADD_FAILURE() << tag << ": " << judge.seed() << " for " << right;
        }
    EXPECT_EQ(files.size(), 77u);
    EXPECT_EQ(rightRefused, 0);
    EXPECT_EQ(wrongPassed, 0);
}

TEST(SeedJudge, TiesAreBrokenByWholeRecordsAndOtherwiseNothingFits) {
    const struct {
        const char* what;
        std::string plain;
        bool found;
    } cases[] = {
        // Without a line end several seeds give plain text; only the right
        // one gives five items.
        {"one unquoted card, no line end", "VISA,4000 1234,1/84,Box 9,Wilmington DE", true},
        {"one stored card, no line end", "\"VISA\",\"4000-1234\",\"1/84\",\"Box 9\",\"Town\"", true},
        {"a number alone", "12345", false},
        {"a word alone", "Gold", false},
    };
    for (const auto& k : cases) {
        for (int seed : {1, 7, 100, 254}) {
            const scrambler::SeedJudge judge(encodeAll(k.plain, seed), true);
            EXPECT_EQ(judge.seed(), k.found ? seed : 0) << k.what << ", seed " << seed;
            int fitting = 0;
            for (int s : acceptedSeeds()) fitting += judge.fits(s);
            EXPECT_EQ(fitting, k.found ? 1 : 0) << k.what << ", seed " << seed;
        }
    }
    // Nothing to judge: every seed gives the same empty file.
    const scrambler::SeedJudge empty("", true);
    for (int s : acceptedSeeds()) EXPECT_TRUE(empty.fits(s)) << s;
}

// --------------------------------------------------------------- the menu

TEST(ScramblerMenu, DrawsItsFrameItemsAndPrompt) {
    Harness h;
    runScrambler(h, "");
    const std::string rule(28, '\xCD');
    EXPECT_EQ(h.row(9), at(26, "\xC9" + rule + "\xBB"));
    EXPECT_EQ(h.row(10), menuRow(""));
    EXPECT_EQ(h.row(11), menuRow("1 - Encode File"));
    EXPECT_EQ(h.row(13), menuRow("2 - Decode File"));
    EXPECT_EQ(h.row(15), menuRow("3 - Main Menu"));
    EXPECT_EQ(h.row(16), menuRow(""));
    EXPECT_EQ(h.row(17), at(26, "\xC8" + rule + "\xBC"));
    EXPECT_EQ(h.row(19), at(32, "Enter selection:"));
    EXPECT_EQ(h.con.screen().cursorRow(), 19);
    EXPECT_EQ(h.con.screen().cursorColumn(), 48);
}

// The bounds are tested before rounding; a refused number redraws the menu
// on a cleared screen, without a message.
TEST(ScramblerMenu, SelectionsOutsideOneToThreeRedraw) {
    for (const char* typed : {"0", "4", "-1", "0.6", "3.4"}) {
        Harness h;
        runScrambler(h, std::string(typed) + "\r");
        EXPECT_EQ(h.row(19), at(32, "Enter selection:")) << typed << "\n" << h.screenDump();
        for (int r : {20, 21, 22, 23}) EXPECT_EQ(h.row(r), "") << typed << "\n" << h.screenDump();
        EXPECT_EQ(h.row(11), menuRow("1 - Encode File")) << typed;
    }
}

TEST(ScramblerMenu, SelectionIsRoundedHalfToEven) {
    struct Case {
        const char* typed;
        const char* endQuestion;  // nullptr: back to the main menu
    } cases[] = {
        {"1", "File has been ENCODED. Delete original file Y/N:"},
        {"1.4", "File has been ENCODED. Delete original file Y/N:"},
        {"1.5", "File has been DECODED. Delete Encoded file Y/N:"},
        {"2.5", "File has been DECODED. Delete Encoded file Y/N:"},
        {"2.6", nullptr},
        {"3", nullptr},
    };
    for (const Case& k : cases) {
        Harness h;
        writeFile(h.cardFile(), Cards);
        writeFile(h.encodedFile(), encodeAll(Cards, 7));
        const bool returned = runScrambler(h, std::string(k.typed) + "\r7\r\r");
        if (k.endQuestion) {
            EXPECT_FALSE(returned) << k.typed;
            EXPECT_EQ(h.row(12), at(16, k.endQuestion)) << k.typed;
        } else {
            EXPECT_TRUE(returned) << k.typed;
            EXPECT_EQ(h.screenDump(), Harness().screenDump()) << k.typed;  // left cleared
        }
    }
}

// ------------------------------------------------------- the seed question

TEST(ScramblerSeed, RefusedSeedsAskAgainOnAClearedScreen) {
    for (const char* typed : {"0", "13", "255", "2.5", "-7", ""}) {
        Harness h;
        writeFile(h.cardFile(), Cards);
        runScrambler(h, std::string("1\r") + typed + "\r");
        Harness blank;
        blank.con.moveCursor(13, 23);
        blank.con.writeText("Enter seed number [1 - 254].:");
        EXPECT_EQ(h.screenDump(), blank.screenDump()) << typed;
        EXPECT_EQ(h.con.screen().cursorColumn(), 52) << typed;
    }
}

TEST(ScramblerSeed, BoundsAreAcceptedAndUsed) {
    for (int seed : {1, 254, 12, 14}) {
        Harness h;
        writeFile(h.cardFile(), Cards);
        runScrambler(h, "1\r" + std::to_string(seed) + "\r\rn");
        EXPECT_EQ(readFile(h.encodedFile()), encodeAll(Cards, seed)) << seed;
    }
}

// The frame lies below where the answer left the cursor, and only Enter
// passes it.
TEST(ScramblerSeed, FramedDiskPromptWaitsForEnterAlone) {
    Harness h;
    writeFile(h.cardFile(), Cards);
    runScrambler(h, "1\r7\rx ");
    const std::string rule(33, '\xCD');
    EXPECT_EQ(h.row(13), at(23, "Enter seed number [1 - 254].:7"));
    EXPECT_EQ(h.row(14), "");
    EXPECT_EQ(h.row(15), at(23, "\xC9" + rule + "\xBB"));
    EXPECT_EQ(h.row(16), at(23, "\xBA Insert data disk - press enter  \xBA"));
    EXPECT_EQ(h.row(17), at(23, "\xC8" + rule + "\xBC"));
    EXPECT_FALSE(fileExists(h.encodedFile()));  // nothing opened yet

    // Escape is the way out: the pass is given up, nothing written, and
    // the scrambler's menu comes back, where it was chosen.
    Harness e;
    writeFile(e.cardFile(), Cards);
    EXPECT_FALSE(runScrambler(e, "1\r7\rx\x1b"));
    EXPECT_EQ(e.keys.keysLeft(), 0u);
    EXPECT_FALSE(fileExists(e.encodedFile()));
    EXPECT_EQ(e.row(11), menuRow("1 - Encode File")) << e.screenDump();
    EXPECT_EQ(e.row(19), at(32, "Enter selection:"));
}

// ------------------------------------------------------- encode and decode

TEST(Scrambler, EncodingAndDecodingGiveTheCardFileBackByteForByte) {
    Harness h;
    writeFile(h.cardFile(), Cards);

    // Stopped at the end question: the target is in place, the source still there.
    runScrambler(h, "1\r7\r\r");
    EXPECT_EQ(h.row(12), at(16, "File has been ENCODED. Delete original file Y/N:"));
    const std::string code = readFile(h.encodedFile());
    EXPECT_EQ(code, encodeAll(Cards, 7));
    EXPECT_EQ(code.find('\0'), std::string::npos);
    EXPECT_EQ(readFile(h.cardFile()), Cards);

    runScrambler(h, "1\r7\r\ry");
    EXPECT_FALSE(fileExists(h.cardFile()));
    EXPECT_EQ(readFile(h.encodedFile()), code);
    EXPECT_EQ(h.row(19), at(32, "Enter selection:"));

    runScrambler(h, "2\r7\r\ry");
    EXPECT_EQ(readFile(h.cardFile()), Cards);
    EXPECT_FALSE(fileExists(h.encodedFile()));
    EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
}

// Card files as this program writes them, as an editor may leave them, and
// what else the listing shows: every one is encoded.
std::vector<std::pair<std::string, std::string>> cardFileFixtures() {
    std::string lfOnly, noFinalEnd = Cards;
    for (char c : Cards)
        if (c != '\r') lfOnly += c;
    noFinalEnd.resize(noFinalEnd.size() - 2);
    return {
        {"two cards", Cards},
        {"one card", cardLine("VISA", "4000 1234", "1/84", "Box 9", "Wilmington, DE")},
        {"empty fields", cardLine("")},
        {"unquoted", "VISA,4000 1234,1/84,Box 9,Wilmington DE\r\n"},
        {"blank last line", Cards + "\r\n"},
        {"LF only", lfOnly},
        {"no final line end", noFinalEnd},
        {"fifty cards", cardFileOf(50, Numbers::Hyphens, Form::Stored)},
        {"CR LF inside quotes", cardLine("Two\r\nLines", "1", "1/84") + Cards},
        {"a quote in an unquoted item", "Joe\"s Card,1,1/84,x,y\r\n"},
        {"four items", "\"a\",\"b\",\"c\",\"d\"\r\n" + Cards},
        {"six items", "\"a\",\"b\",\"c\",\"d\",\"e\",\"f\"\r\n" + Cards},
        {"a letter", "Dear Sir,\r\nplease find my cards below.\r\n"},
    };
}

// Every card file the listing reads is encoded, and comes back byte for byte.
TEST(Scrambler, EncodesEveryShapeOfCardFileAndDecodesItBack) {
    for (const auto& [name, bytes] : cardFileFixtures()) {
        Harness h;
        writeFile(h.cardFile(), bytes);
        runScrambler(h, "1\r7\r\ry");
        EXPECT_EQ(readFile(h.encodedFile()), encodeAll(bytes, 7)) << name << "\n" << h.screenDump();
        runScrambler(h, "2\r7\r\ry");
        EXPECT_EQ(readFile(h.cardFile()), bytes) << name << "\n" << h.screenDump();
        EXPECT_FALSE(fileExists(h.encodedFile())) << name;
    }
}

// Encoded files made elsewhere by the same formula, of cards with tabs and
// with mostly code page 437 letters: the command decodes them with their
// seed and no other.
TEST(Scrambler, DecodesFilesOfTabsAndCodePage437Letters) {
    const struct {
        const char* what;
        std::string cards;
        int seed;
    } cases[] = {
        {"tabs", "\"a\tb\",\"\t\",\"c\",\"d\",\"e\"\r\n", 50},
        {"accented and Greek", cardLine("\x80\x82\x87\xE0\xE1", "\xA4\xA5", "\xE2\xE3", "\x8E\x8F", "\x99\x9A"), 200},
        {"box characters, LF line ends", lettersFileOf(3, Letters::Box, Form::LfOnly), 7},
    };
    for (const auto& k : cases) {
        Harness h;
        writeFile(h.encodedFile(), encodeAll(k.cards, k.seed));
        runScrambler(h, "2\r" + std::to_string(k.seed == 254 ? 1 : k.seed + 1) + "\r\r");
        EXPECT_EQ(h.row(12), at(16, "Seed does not fit this file - not DECODED.")) << k.what << "\n" << h.screenDump();
        runScrambler(h, "2\r" + std::to_string(k.seed) + "\r\rn");
        EXPECT_EQ(readFile(h.cardFile()), k.cards) << k.what << "\n" << h.screenDump();
    }
}

TEST(Scrambler, OnlyYDeletesTheFileThatWasRead) {
    for (const char* key : {"n", "N", "\r", "\x1b", " "}) {
        Harness h;
        writeFile(h.cardFile(), Cards);
        runScrambler(h, std::string("1\r7\r\r") + key);
        EXPECT_EQ(readFile(h.cardFile()), Cards) << int(key[0]);
        EXPECT_EQ(h.row(19), at(32, "Enter selection:")) << int(key[0]);
    }
    Harness h;
    writeFile(h.cardFile(), Cards);
    runScrambler(h, "1\r7\r\rY");
    EXPECT_FALSE(fileExists(h.cardFile()));
}

// Y deletes the file that was read, not what another run has put under its
// name since: that is kept, and the screen says so until Enter.
TEST(Scrambler, YKeepsASourceThatChangedSinceItWasRead) {
    struct Case {
        const char* what;
        bool encode;
        std::function<void(const std::string& source)> meanwhile;
        const char* message;  // empty: deleted
    } const cases[] = {
        {"encoded, unchanged", true, [](const std::string&) {}, ""},
        {"encoded, then a card appended by a rename", true,
         [](const std::string& f) {
             writeFile(f + ".new", Cards + cardLine("Iron"));
             std::filesystem::rename(f + ".new", f);
         },
         "Original file has changed - not deleted."},
        {"encoded, then written in place", true, [](const std::string& f) { writeFile(f, cardLine("Iron")); },
         "Original file has changed - not deleted."},
        {"decoded, unchanged", false, [](const std::string&) {}, ""},
        {"decoded, then encoded again by a rename", false,
         [](const std::string& f) {
             writeFile(f + ".new", encodeAll(Cards + cardLine("Iron"), 7));
             std::filesystem::rename(f + ".new", f);
         },
         "Encoded file has changed - not deleted."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Harness h;
        const std::string source = k.encode ? h.cardFile() : h.encodedFile();
        writeFile(source, k.encode ? Cards : encodeAll(Cards, 7));
        bool changed = false;
        h.keys.beforeEachKey = [&](const console::Screen&) {
            if (changed || h.row(12).find("Y/N:") == std::string::npos) return;
            k.meanwhile(source);
            changed = true;
        };
        runScrambler(h, k.encode ? "1\r7\r\ry" : "2\r7\r\ry");
        EXPECT_TRUE(changed);
        if (*k.message == '\0') {
            EXPECT_FALSE(fileExists(source));
            EXPECT_EQ(h.row(19), at(32, "Enter selection:")) << h.screenDump();
            continue;
        }
        EXPECT_EQ(h.row(12), at(16, k.message)) << h.screenDump();
        EXPECT_EQ(h.row(21), at(28, "\xBA Press ENTER to continue \xBA"));
        EXPECT_TRUE(fileExists(source));
        EXPECT_EQ(testing_support::temporariesBeside(source), "");
    }
}

// Seed 16 writes every line feed as a 26. Decoding reads the encoded file
// to its physical end, so the whole card file comes back.
TEST(Scrambler, AByte26InTheEncodedFileDecodesLikeAnyOther) {
    Harness h;
    writeFile(h.encodedFile(), encodeAll(Cards, 16));
    ASSERT_LT(readFile(h.encodedFile()).find('\x1A'), readFile(h.encodedFile()).size() - 1);
    runScrambler(h, "2\r16\r\rn");
    EXPECT_EQ(readFile(h.cardFile()), Cards);
}

TEST(Scrambler, EncodingStopsAtTheCardFilesEndMark) {
    Harness h;
    writeFile(h.cardFile(), Cards + "\x1A" + "junk after the end");
    runScrambler(h, "1\r7\r\rn");
    EXPECT_EQ(readFile(h.encodedFile()), encodeAll(Cards, 7));
}

TEST(Scrambler, AnEmptyFileGivesAnEmptyFileBothWays) {
    Harness h;
    writeFile(h.cardFile(), "");
    runScrambler(h, "1\r7\r\r");
    EXPECT_EQ(h.row(12), at(16, "File has been ENCODED. Delete original file Y/N:"));
    EXPECT_EQ(readFile(h.encodedFile()), "");
    writeFile(h.cardFile(), Cards);
    runScrambler(h, "2\r7\r\r");
    EXPECT_EQ(h.row(12), at(16, "File has been DECODED. Delete Encoded file Y/N:"));
    EXPECT_EQ(readFile(h.cardFile()), "");
}

// --------------------------------------------------------------- refusals

struct Refusal {
    const char* name;
    std::string cardFile;
    std::string encodedFile;
    const char* keys;
    const char* message;
};

// A pass that cannot give a sound result writes nothing: both files stay as
// they were, the message waits for Enter, and no delete question follows.
TEST(Scrambler, RefusedPassesLeaveBothFilesAsTheyWere) {
    const Refusal cases[] = {
        {"character 255", cardLine("Gold\xFF"), "OLD", "1\r7\r\r",
         "File holds character 255 - cannot be ENCODED."},
        {"a seed no decoding could tell", "12345", "OLD", "1\r7\r\r",
         "Seed could not be checked on this file - not ENCODED."},
        {"wrong seed", Cards, encodeAll(Cards, 7), "2\r8\r\r", "Seed does not fit this file - not DECODED."},
        // One above the right seed turns every hyphen into a comma.
        {"hyphens read as commas", Cards, encodeAll(cardFileOf(2, Numbers::Hyphens, Form::Stored), 7), "2\r8\r\r",
         "Seed does not fit this file - not DECODED."},
        // Judged on the first block alone.
        {"wrong seed, longer than a block", Cards, encodeAll(cardFileOf(1000, Numbers::Spaces, Form::Stored), 200),
         "2\r199\r\r", "Seed does not fit this file - not DECODED."},
    };
    for (const Refusal& k : cases) {
        Harness h;
        writeFile(h.cardFile(), k.cardFile);
        writeFile(h.encodedFile(), k.encodedFile);
        runScrambler(h, k.keys);
        EXPECT_EQ(h.row(12), at(16, k.message)) << k.name << "\n" << h.screenDump();
        EXPECT_EQ(h.row(21), at(28, "\xBA Press ENTER to continue \xBA")) << k.name;
        EXPECT_EQ(readFile(h.cardFile()), k.cardFile) << k.name;
        EXPECT_EQ(readFile(h.encodedFile()), k.encodedFile) << k.name;
        EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "") << k.name;
        EXPECT_EQ(testing_support::temporariesBeside(h.encodedFile()), "") << k.name;
        EXPECT_FALSE(h.cmd.keepsFiles()) << k.name;

        // Enter, and "y" is taken by the menu, not by a delete question.
        runScrambler(h, std::string(k.keys) + "\ry");
        EXPECT_EQ(h.row(19), at(32, "Enter selection:y")) << k.name << "\n" << h.screenDump();
        EXPECT_TRUE(fileExists(h.cardFile()) && fileExists(h.encodedFile())) << k.name;
    }
}

// ----------------------------------------------------------------- failures

// A missing source: the prompt; Enter alone looks for it again, and Escape
// gives the pass up, back at the scrambler's menu with nothing written.
TEST(Scrambler, MissingSourceGoesToTheRecoveryEnterTriesAgainEscapeGivesUp) {
    Harness h;
    writeFile(h.cardFile(), Cards);
    EXPECT_FALSE(runScrambler(h, "2\r7\r\r\r"));
    EXPECT_EQ(h.row(18), "FILE NOT FOUND. NEW FILE NAME?");
    EXPECT_EQ(h.row(19), "FILE NOT FOUND. NEW FILE NAME?");
    EXPECT_FALSE(runScrambler(h, "\x1b"));
    EXPECT_EQ(h.row(11), menuRow("1 - Encode File")) << h.screenDump();
    EXPECT_EQ(readFile(h.cardFile()), Cards);
    EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");

    // Once it is there, Enter finds it.
    Harness g;
    writeFile(g.cardFile(), Cards);
    EXPECT_FALSE(runScrambler(g, "1\r7\r\rn"));
    const std::string encoded = readFile(g.encodedFile());
    ASSERT_TRUE(std::filesystem::remove(g.encodedFile()));
    g.keys.beforeEachKey = [&](const console::Screen& s) {
        if (s.rowText(18).starts_with("FILE NOT FOUND. NEW FILE NAME?")) writeFile(g.encodedFile(), encoded);
    };
    std::filesystem::remove(g.cardFile());
    EXPECT_FALSE(runScrambler(g, "2\r7\r\r\rn"));
    EXPECT_EQ(readFile(g.cardFile()), Cards) << g.screenDump();
}

// A name typed at the prompt can make the file read the one written; Y must
// not then delete the only copy.
TEST(Scrambler, NeverDeletesTheFileItHasJustWritten) {
    Harness h;
    writeFile(h.encodedFile(), Cards);
    runScrambler(h, "1\r7\r\r" + h.encodedFile() + "\ry");
    EXPECT_EQ(readFile(h.encodedFile()), encodeAll(Cards, 7));

    // Nor when the name is typed at the prompt of the deletion itself.
    Harness g;
    writeFile(g.cardFile(), Cards);
    g.disk.faults().inject(dos::Op::Remove, dos::FileNotFound);
    runScrambler(g, "1\r7\r\ry" + g.encodedFile() + "\r");
    EXPECT_EQ(g.keys.keysLeft(), 0u);
    EXPECT_TRUE(fileExists(g.encodedFile()));
    EXPECT_EQ(g.row(19), at(32, "Enter selection:")) << g.screenDump();
}

// A fault at any step prompts where the cursor stands. A run killed at the
// prompt leaves the old target whole; Enter runs the step again and the
// result is exact.
TEST(Scrambler, FaultsLeaveTheOldTargetOrTheWholeNewOne) {
    const dos::Op ops[] = {dos::Op::Read, dos::Op::Write, dos::Op::Close};
    for (dos::Op op : ops) {
        for (bool answered : {false, true}) {
            Harness h;
            writeFile(h.cardFile(), Cards);
            runScrambler(h, "1\r7\r\rn");
            h.disk.faults().inject(op, dos::DiskFull);
            writeFile(h.cardFile(), Cards + Cards);
            runScrambler(h, std::string("1\r9\r\r") + (answered ? "\rn" : ""));
            const std::string tag = std::to_string(static_cast<int>(op)) + (answered ? " answered" : " killed");
            if (answered) {
                EXPECT_EQ(readFile(h.encodedFile()), encodeAll(Cards + Cards, 9)) << tag;
                EXPECT_EQ(h.row(19), at(32, "Enter selection:")) << tag;
            } else {
                EXPECT_EQ(readFile(h.encodedFile()), encodeAll(Cards, 7)) << tag;
                // A read fails before the first character, below the disk prompt;
                // a write or the close after the working text.
                const int row = op == dos::Op::Read ? 18 : 13;
                EXPECT_EQ(h.row(row), "DISK FULL. REPLACE AND PRESS ENTER.") << tag << "\n" << h.screenDump();
                if (op == dos::Op::Write) {
                    EXPECT_EQ(h.row(12), at(32, "*** Encoding ***")) << tag;
                }
            }
            EXPECT_EQ(readFile(h.cardFile()), Cards + Cards) << tag;
        }
    }
}

}  // namespace

namespace {

// A real disk that fills up in the middle of a block: the write that meets
// it has put part of its bytes in the file when it fails. After the operator
// has made room and pressed Enter the pass goes on, and the result holds
// every byte once.
TEST(ScramblerFullDisk, AFaultInTheMiddleOfABlockIsRetriedWithoutLosingOrDoublingAByte) {
    Harness h;
    testing_support::SmallDisk disk(h.dir.path(), 1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();

    // About 200 KiB of cards: the target is written in blocks of 64 KiB, and
    // with 100 KiB free the second block fills the disk 36 KiB into it.
    std::string cards;
    for (int i = 0; cards.size() < 200 * 1024; ++i)
        cards += cardLine("Card " + std::to_string(i), "4000 1234 5678 " + std::to_string(i), "12/29",
                          std::to_string(i) + " Long Street", "Springfield, IL 62701");
    writeFile(h.cardFile(), cards);
    ASSERT_TRUE(disk.leaveFree(100 * 1024));

    int prompts = 0;
    std::uintmax_t writtenAtPrompt = 0;
    h.keys.beforeEachKey = [&](const console::Screen& screen) {
        if (screen.rowText(13).rfind("DISK FULL. REPLACE AND PRESS ENTER.", 0) != 0 || prompts++ > 0) return;
        writtenAtPrompt = std::filesystem::file_size(testing_support::temporaryBeside(h.encodedFile()));
        disk.makeRoom();
    };
    ASSERT_TRUE(runScrambler(h, "1\r7\r\r\rn3\r")) << h.screenDump();
    EXPECT_EQ(prompts, 1) << h.screenDump();
    EXPECT_EQ(writtenAtPrompt, 100u * 1024);  // the disk was full half-way through a block
    EXPECT_EQ(h.keys.keysLeft(), 0u);
    // Compared whole but not printed: 200 KiB would bury the message.
    const std::string encoded = readFile(h.encodedFile());
    EXPECT_EQ(encoded.size(), cards.size());
    EXPECT_TRUE(encoded == encodeAll(cards, 7)) << "the encoded file is not the encoding of the card file";
    EXPECT_TRUE(readFile(h.cardFile()) == cards);
    EXPECT_EQ(testing_support::temporariesBeside(h.encodedFile()), "");
}

}  // namespace
