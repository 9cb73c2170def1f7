#include "scrambler/scrambler.hpp"

#include <gtest/gtest.h>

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

using scrambler::CardFileCheck;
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

bool checks(std::string_view bytes) {
    CardFileCheck check;
    for (char c : bytes) check.feed(static_cast<std::uint8_t>(c));
    return check.complete();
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

// ------------------------------------------------------- the card file check

TEST(CardFileCheck, AcceptsWholeRecordsOnly) {
    struct Case {
        std::string bytes;
        bool complete;
    } cases[] = {
        {"", true},
        {cardLine(""), true},
        {Cards, true},
        {"a,b,c,d,e\r\n", true},                        // unquoted, as another program writes
        {" \"a\" ,b, c ,\"d, x\",  e\r\n,,,,\r\n", true},  // spaces around items, empty items
        {std::string("\"\t\0\xFF\",b,c,d,e\r\n", 15), true},
        {"\"a\",\"b\",\"c\",\"d\"\r\n", false},          // four items
        {"\"a\",\"b\",\"c\",\"d\",\"e\",\"f\"\r\n", false},  // six
        // What editors leave: no line end after the last record, LF alone,
        // blank lines.
        {"\"a\",\"b\",\"c\",\"d\",\"e\"", true},
        {"a,b,c,d,e", true},
        {"\"a\",\"b\",\"c\",\"d\",\"e\"\n", true},
        {"a,b,c,d,e\nf,g,h,i,\"j\"\n", true},
        {cardLine("a") + "\r\n", true},
        {cardLine("a") + "  ", true},
        {"\r\n  \n" + cardLine("a") + "\n\r\n", true},
        {"\"a\",\"b\",\"c\",\"d\",\"e\"\r", false},  // a CR alone
        {"\"a\",\"b\",\"c\",\"d\",\"e\"\rx", false},
        {"a,b,c,d,", false},                             // the fifth item missing
        {"a,b,c,d\n", false},
        {"a,b,c,d,e,\n", false},
        {"\"a\",\"b\",\"c\",\"d\",\"e", false},         // the last quote never closed
        {"\"a\"x,b,c,d,e\r\n", false},                  // text after the closing quote
        {"a\"b,b,c,d,e\r\n", false},                    // a quote the format cannot write
        {"\"a,b,c,d,e\r\n", false},                     // a quote never closed
        {"\"a\r\n\",b,c,d,e\r\n", false},               // a line end inside quotes
        {"a\nb,b,c,d,e\r\n", false},
        {"a,b,c,d,e\r\n\x1A", false},                   // a 26 would end the file early
        {"a,b,c,d,e\x1A", false},
        {"\x1A", false},
        {"\"a\x1A\",b,c,d,e\r\n", false},  // a 26 inside an item's text
        {"ab\x1A,b,c,d,e\r\n", false},
    };
    for (const Case& k : cases) {
        const std::string_view bytes = k.bytes;
        EXPECT_EQ(checks(bytes), k.complete) << testing::PrintToString(k.bytes);
        // In blocks, cut anywhere: the same answer, and the first byte refused
        // is the one that fails when they come one by one.
        CardFileCheck single;
        std::size_t refused = 0;
        while (refused < bytes.size() && single.feed(static_cast<std::uint8_t>(bytes[refused]))) ++refused;
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            CardFileCheck blocks;
            std::size_t taken = blocks.feed(bytes.substr(0, cut));
            if (taken == cut) taken += blocks.feed(bytes.substr(cut));
            EXPECT_EQ(taken, refused) << testing::PrintToString(k.bytes) << " cut at " << cut;
            EXPECT_EQ(blocks.complete(), k.complete) << testing::PrintToString(k.bytes) << " cut at " << cut;
        }
    }
}

// What the check accepts, the card file reader reads as whole records and
// then finds the end of the file.
TEST(CardFileCheck, WhatItAcceptsReadsBackRecordForRecord) {
    const std::string files[] = {Cards, "a,b,c,d,e\r\n", " \"a\" ,b, c ,\"d, x\",  e\r\n,,,,\r\n"};
    for (const std::string& f : files) {
        ASSERT_TRUE(checks(f));
        model::ByteSource in(f);
        int items = 0;
        while (!model::atEndOfData(in)) {
            ASSERT_TRUE(model::readItem(in)) << f;
            ++items;
        }
        EXPECT_EQ(items % 5, 0) << f;
        EXPECT_EQ(in.position(), f.size()) << f;
    }
}

// Card files as this program writes them and as an editor may leave them.
std::vector<std::pair<std::string, std::string>> cardFileFixtures() {
    std::string lfOnly, noFinalEnd = Cards, twelve;
    for (char c : Cards)
        if (c != '\r') lfOnly += c;
    noFinalEnd.resize(noFinalEnd.size() - 2);
    for (int i = 0; i < 12; ++i)
        twelve += cardLine("Card " + std::to_string(i), std::to_string(4000123400000000LL + i * 7919),
                          std::to_string(i % 12 + 1) + "/" + std::to_string(i % 30), "P.O. Box " + std::to_string(i),
                          "Town, ST 0" + std::to_string(1000 + i));
    return {
        {"two cards", Cards},
        {"one card", cardLine("VISA", "4000 1234", "1/84", "Box 9", "Wilmington, DE")},
        {"empty fields", cardLine("")},
        {"unquoted", "VISA,4000 1234,1/84,Box 9,Wilmington DE\r\n"},
        {"blank last line", Cards + "\r\n"},
        {"LF only", lfOnly},
        {"no final line end", noFinalEnd},
        {"twelve cards", twelve},
    };
}

// Every right seed against every wrong one: what the encoder takes, the
// right seed's decoding passes, and a wrong seed's result is refused.
TEST(CardFileCheck, EveryOtherSeedDecodesIntoSomethingElse) {
    for (const auto& [name, bytes] : cardFileFixtures()) {
        ASSERT_TRUE(checks(bytes)) << name;
        int tried = 0, passed = 0;
        for (int right = 1; right <= 254; ++right) {
            if (right == 13) continue;
            const std::string code = encodeAll(bytes, right);
            for (int seed = 1; seed <= 254; ++seed) {
                if (seed == 13 || seed == right) continue;
                // Fed as the decoder feeds it, stopping where it stops.
                CardFileCheck check;
                for (char c : code)
                    if (!check.feed(decodeChar(static_cast<std::uint8_t>(c), seed))) break;
                ++tried;
                if (check.complete()) {
                    ++passed;
                    ADD_FAILURE() << name << ": seed " << seed << " passes for " << right;
                }
            }
        }
        EXPECT_EQ(tried, 253 * 252) << name;
        EXPECT_EQ(passed, 0) << name;
    }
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

    // Escape is the way out: the command is given up, nothing written.
    Harness e;
    writeFile(e.cardFile(), Cards);
    e.type("1\r7\rx\x1b");
    EXPECT_THROW(scrambler::scramblerMenu(e.cmd), shell::CommandGivenUp);
    EXPECT_EQ(e.keys.keysLeft(), 0u);
    EXPECT_FALSE(fileExists(e.encodedFile()));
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
    EXPECT_FALSE(fileExists(dos::tempNameFor(h.cardFile())));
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
        EXPECT_FALSE(fileExists(dos::tempNameFor(source)));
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
        {"not a card file", "a letter\r\n", "OLD", "1\r7\r\r", "File is not a card file - cannot be ENCODED."},
        {"wrong seed", Cards, encodeAll(Cards, 7), "2\r8\r\r", "Seed does not fit this file - not DECODED."},
        {"no card file", Cards, encodeAll("a letter\r\n", 7), "2\r7\r\r",
         "Seed does not fit this file - not DECODED."},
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
        EXPECT_FALSE(fileExists(dos::tempNameFor(h.cardFile()))) << k.name;
        EXPECT_FALSE(fileExists(dos::tempNameFor(h.encodedFile()))) << k.name;
        EXPECT_FALSE(h.cmd.keepsFiles()) << k.name;

        // Enter, and "y" is taken by the menu, not by a delete question.
        runScrambler(h, std::string(k.keys) + "\ry");
        EXPECT_EQ(h.row(19), at(32, "Enter selection:y")) << k.name << "\n" << h.screenDump();
        EXPECT_TRUE(fileExists(h.cardFile()) && fileExists(h.encodedFile())) << k.name;
    }
}

// ----------------------------------------------------------------- failures

TEST(Scrambler, MissingSourceGoesToTheRecoveryAndAnEmptyNameGivesUp) {
    Harness h;
    writeFile(h.cardFile(), Cards);
    EXPECT_THROW(runScrambler(h, "2\r7\r\r\r"), shell::CommandGivenUp);
    EXPECT_EQ(h.row(18), "FILE NOT FOUND. NEW FILE NAME?");
    EXPECT_EQ(readFile(h.cardFile()), Cards);
    EXPECT_FALSE(fileExists(dos::tempNameFor(h.cardFile())));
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
        writtenAtPrompt = std::filesystem::file_size(dos::tempNameFor(h.encodedFile()));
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
    EXPECT_FALSE(fileExists(dos::tempNameFor(h.encodedFile())));
}

}  // namespace
