#include "cards/card_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "model/card_format.hpp"
#include "dos/error.hpp"
#include "shell/recovery.hpp"
#include "common/sealing.hpp"
#include "common/small_disk.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::cardLine;
using testing_support::fileExists;
using Harness = testing_support::CommandHarness;
using testing_support::readFile;
using testing_support::writeFile;

void fillSlots(Harness& h, std::initializer_list<const char*> names) {
    int k = 1;
    for (const char* n : names) h.p.table[k++] = {n, std::string(n) + "-acct", "1/84", "Box", "Town"};
}

std::string expectedLines(std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names) s += cardLine(n, std::string(n) + "-acct", "1/84", "Box", "Town");
    return s;
}

TEST(AppendNewCards, AppendsUpToTheEndWord) {
    Harness h;
    writeFile(h.cardFile(), cardLine("Old"));
    fillSlots(h, {"A", "B", "C", "END", "D"});
    h.type("\r");
    cards::appendNewCards(h.cmd);
    EXPECT_EQ(readFile(h.cardFile()), cardLine("Old") + expectedLines({"A", "B", "C"}));
    EXPECT_EQ(h.row(12), "                       Insert DATA disk and press enter");
}

TEST(AppendNewCards, EndWordIsExact) {
    Harness h;
    fillSlots(h, {"End", "eND", "end"});
    h.type("\r");
    cards::appendNewCards(h.cmd);
    EXPECT_EQ(readFile(h.cardFile()), expectedLines({"End", "eND"}));
}

TEST(AppendNewCards, FiftyCardsWithoutEndWord) {
    Harness h;
    for (int k = 1; k <= model::MaxCards; ++k) h.p.table[k] = {"C" + std::to_string(k), "", "", "", ""};
    h.type("\r");
    cards::appendNewCards(h.cmd);
    std::string expected;
    for (int k = 1; k <= model::MaxCards; ++k) expected += cardLine("C" + std::to_string(k));
    EXPECT_EQ(readFile(h.cardFile()), expected);
}

TEST(AppendNewCards, EndWordFirstCreatesAnEmptyFileOrLeavesOneAlone) {
    {
        Harness h;
        h.p.table[1].cardName = "END";
        h.type("\r");
        cards::appendNewCards(h.cmd);
        ASSERT_TRUE(fileExists(h.cardFile()));
        EXPECT_EQ(readFile(h.cardFile()), "");
        struct stat st {};
        ASSERT_EQ(stat(h.cardFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Nothing typed: an existing file stays byte for byte what it was, an
    // end mark and what follows it included, and a sealed one keeps its
    // sealing (no new salt).
    const std::string plain = cardLine("Old", "1");
    for (const std::string& old : {plain + "\x1a", plain + "\x1a" "junk", plain, std::string()}) {
        SCOPED_TRACE(testing::PrintToString(old));
        Harness h;
        writeFile(h.cardFile(), old);
        h.p.table[1].cardName = "end";
        h.type("\r");
        cards::appendNewCards(h.cmd);
        EXPECT_EQ(readFile(h.cardFile()), old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir.path()), {}), 1);
    }
    {
        SCOPED_TRACE("sealed");
        Harness h;
        testing_support::holdPassphrase(h.disk.sealKeys(), "open sesame");
        testing_support::writeSealed(h.cardFile(), plain + "\x1a", "open sesame");
        const std::string old = readFile(h.cardFile());
        h.p.table[1].cardName = "END";
        h.type("\r");
        cards::appendNewCards(h.cmd);
        EXPECT_EQ(readFile(h.cardFile()), old);
    }
}

TEST(AppendNewCards, OverwritesACharacter26NearTheEnd) {
    Harness h;
    writeFile(h.cardFile(), cardLine("Old") + "\x1a\x1a");
    fillSlots(h, {"A", "END"});
    h.type("\r");
    cards::appendNewCards(h.cmd);
    EXPECT_EQ(readFile(h.cardFile()), cardLine("Old") + expectedLines({"A"}));
}

// What the card file holds after an append must read as whole records with
// the new card among them, and keep every byte it held: after an early
// character 26 (the new cards go before it), after a record cut short (it is
// made whole, the new cards on a line of their own), through a copy and in
// place alike.
TEST(AppendNewCards, IsReadAfterAnEarlyCharacter26OrARecordCutShort) {
    const std::string old = cardLine("Old");
    const std::string rest = "\x1a" + std::string(300, 'r');
    struct Case {
        const char* what;
        std::string before;
        std::string after;  // with the card A appended
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"an early 26", old + rest, old + expectedLines({"A"}) + rest, {"Old", "A"}},
        {"a name cut short", old + "\"NEWCARDWITHALONGNAM",
         old + "\"NEWCARDWITHALONGNAM\",\"\",\"\",\"\",\"\"\r\n" + expectedLines({"A"}),
         {"Old", "NEWCARDWITHALONGNAM", "A"}},
        {"a record without its line end", old + "\"B\",\"1\",\"2\",\"3\",\"4\"",
         old + "\"B\",\"1\",\"2\",\"3\",\"4\"\r\n" + expectedLines({"A"}), {"Old", "B", "A"}},
        {"cut after a comma", old + "\"B\",\"1\",",
         old + "\"B\",\"1\",\"\",\"\",\"\"\r\n" + expectedLines({"A"}), {"Old", "B", "A"}},
        {"cut after its CR", old + "\"B\",\"1\",\"2\",\"3\",\"4\"\r",
         old + "\"B\",\"1\",\"2\",\"3\",\"4\"\r\n" + expectedLines({"A"}), {"Old", "B", "A"}},
        {"cut short before an early 26", old + "\"NEW" + rest,
         old + "\"NEW\",\"\",\"\",\"\",\"\"\r\n" + expectedLines({"A"}) + rest, {"Old", "NEW", "A"}},
    };
    for (const bool inPlace : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", copied"));
            Harness h;
            writeFile(h.cardFile(), c.before);
            fillSlots(h, {"A"});
            {
                std::optional<testing_support::UnwritableFolder> unwritable;
                if (inPlace) unwritable.emplace(h.dir.path());
                cards::appendCards(h.cmd, 1);
            }
            EXPECT_EQ(readFile(h.cardFile()), c.after);
            // Read as the listing reads it: record after record to the end.
            cards::CardReader in = cards::openCardFileForReading(h.cmd);
            std::vector<std::string> names;
            model::CardRecord card;
            while (!in.atEnd()) {
                in.read(card);
                names.push_back(card.cardName);
            }
            EXPECT_EQ(names, c.names);
            h.cmd.closeFiles();
        }
    }
}

struct FaultCase {
    const char* what;
    dos::Op op;
    dos::Code code;
    const char* prompt;
};

// Whatever fails during the append, each fault the operator can put right
// costs one prompt (answered with Enter), and the retry leaves exactly the
// bytes a first attempt would have written: nothing doubled, nothing lost,
// no temporary file, nothing left open. The entry ends in this append.
void retriedFaultsGiveTheExactBytes(bool inPlace);

TEST(AppendNewCards, RetriedFaultsGiveTheExactBytes) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        retriedFaultsGiveTheExactBytes(inPlace);
    }
}

void retriedFaultsGiveTheExactBytes(bool inPlace) {
    const FaultCase cases[] = {
        {"write protected at the open", dos::Op::OpenWrite, dos::PermissionDenied,
         "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER."},
        {"disk not ready at the open", dos::Op::OpenWrite, dos::DiskNotReady, "DISK NOT READY. FIX AND PRESS ENTER."},
        {"disk full while writing", dos::Op::Write, dos::DiskFull, "DISK FULL. REPLACE AND PRESS ENTER."},
        {"write protected while writing", dos::Op::Write, dos::PermissionDenied,
         "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER."},
        {"disk not ready while writing", dos::Op::Write, dos::DiskNotReady, "DISK NOT READY. FIX AND PRESS ENTER."},
        {"disk full at the close", dos::Op::Close, dos::DiskFull, "DISK FULL. REPLACE AND PRESS ENTER."},
        {"bad disk at the close", dos::Op::Close, dos::DeviceIoError, "BAD DISK. REPLACE AND PRESS ENTER."},
        {"write protected at the close", dos::Op::Close, dos::PermissionDenied,
         "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER."},
        {"disk not ready at the close", dos::Op::Close, dos::DiskNotReady, "DISK NOT READY. FIX AND PRESS ENTER."},
        // In place, a sync that fails cuts the file back; the retry writes
        // the cards again.
        {"bad disk at the sync", dos::Op::Sync, dos::DeviceIoError, "BAD DISK. REPLACE AND PRESS ENTER."},
    };
    for (const FaultCase& c : cases) {
        for (int times : {1, 2}) {
            SCOPED_TRACE(std::string(c.what) + " x" + std::to_string(times));
            Harness h;
            writeFile(h.cardFile(), cardLine("Old"));
            fillSlots(h, {"A", "B", "END"});
            h.disk.faults().inject(c.op, c.code, times);
            h.type("\r");
            for (int i = 0; i < times; ++i) h.type("\r");
            std::string atPrompt;
            h.keys.beforeEachKey = [&](const console::Screen&) {
                if (h.row(13) == c.prompt && atPrompt.empty()) atPrompt = readFile(h.cardFile());
            };
            {
                std::optional<testing_support::UnwritableFolder> unwritable;
                if (inPlace) unwritable.emplace(h.dir.path());
                cards::appendNewCards(h.cmd);
            }
            EXPECT_EQ(atPrompt, cardLine("Old")) << "the file as it was while the prompt waits";
            EXPECT_EQ(h.keys.keysLeft(), 0u);
            EXPECT_EQ(readFile(h.cardFile()), cardLine("Old") + expectedLines({"A", "B"}));
            EXPECT_EQ(h.row(13), c.prompt) << h.screenDump();
            EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
            EXPECT_FALSE(h.cmd.keepsFiles());
        }
    }
}

// A folder the user may not write to takes no temporary file, but the card
// file in it may be written: the cards go after the old ones in place, with
// no prompt and nothing left beside the file. A missing card file cannot be
// made there, which the prompt says.
TEST(AppendNewCards, AFolderThatTakesNoNewFileGetsTheCardsInPlace) {
    {
        Harness h;
        writeFile(h.cardFile(), cardLine("Old") + "\x1a");
        fillSlots(h, {"A", "B", "END"});
        h.type("\r");
        {
            testing_support::UnwritableFolder unwritable(h.dir.path());
            cards::appendNewCards(h.cmd);
        }
        EXPECT_EQ(h.keys.keysLeft(), 0u);
        EXPECT_EQ(readFile(h.cardFile()), cardLine("Old") + expectedLines({"A", "B"}));
        EXPECT_EQ(h.screenDump().find("PRESS ENTER."), std::string::npos) << h.screenDump();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir.path()), {}), 1);
        EXPECT_FALSE(h.cmd.keepsFiles());
    }
    {
        Harness h;
        fillSlots(h, {"A", "END"});
        h.type("\r" "\x1b");  // Escape at the prompt gives up
        {
            testing_support::UnwritableFolder unwritable(h.dir.path());
            EXPECT_THROW(cards::appendNewCards(h.cmd), shell::CommandGivenUp);
        }
        EXPECT_EQ(h.row(13), "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.") << h.screenDump();
        EXPECT_TRUE(std::filesystem::is_empty(h.dir.path()));
    }
}

// A real full disk (a small tmpfs) with room for the new cards but not for
// a second copy of the file: the cards go in place, with no prompt. The copy
// finds no room as it is made, or (the file's pages full, the copy just
// fitting) only when the cards are added to it at the end.
TEST(AppendNewCards, AFullDiskWithRoomForTheCardsButNotACopyTakesThemInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    struct Case {
        const char* name;
        bool wholePages;     // the card file ends at a page's end
        std::uint64_t free;  // what the disk has left
    };
    for (const Case& c : {Case{"no room for the copy", false, 4096}, Case{"room for the copy alone", true, 3 * 4096}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        testing_support::SmallDisk disk(h.dir.path(), 1 << 20);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        std::string old;
        for (int i = 0; old.size() < 2 * 4096; ++i) old += cardLine("Old " + std::to_string(i), "1");
        if (c.wholePages) old += cardLine(std::string(3 * 4096 - old.size() - cardLine("").size(), 'P'));
        ASSERT_EQ(old.size() == 3 * 4096, c.wholePages);
        writeFile(h.cardFile(), old);
        ASSERT_TRUE(disk.leaveFree(c.free));
        fillSlots(h, {"A", "B", "END"});
        h.type("\r");
        cards::appendNewCards(h.cmd);
        EXPECT_EQ(h.keys.keysLeft(), 0u);
        EXPECT_EQ(readFile(h.cardFile()), old + expectedLines({"A", "B"}));
        EXPECT_EQ(h.screenDump().find("DISK FULL"), std::string::npos) << h.screenDump();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir.path()), {}), 2)
            << "the card file and the filler";
    }
}

// No room even for the cards, though part of them would fit in the file's
// last page: nothing of them is in the file while DISK FULL waits, and once
// there is room Enter appends the cards once.
TEST(AppendNewCards, AFullDiskLeavesTheFileAsItWasUntilThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    Harness h;
    testing_support::SmallDisk disk(h.dir.path(), 1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    std::string old;
    for (int i = 0; old.size() < 2 * 4096; ++i) old += cardLine("Old " + std::to_string(i), "1");
    ASSERT_NE(old.size() % 4096, 0u) << "the last page has room for part of the cards";
    writeFile(h.cardFile(), old);
    ASSERT_TRUE(disk.leaveFree(0));
    // More than a page of cards.
    const std::string field(200, 'x');
    std::string added;
    for (int k = 1; k <= 5; ++k) {
        h.p.table[k] = {"Big " + std::to_string(k), field, field, field, field};
        added += cardLine("Big " + std::to_string(k), field, field, field, field);
    }
    h.p.table[6].cardName = "END";
    std::string atPrompt;
    h.keys.beforeEachKey = [&](const console::Screen&) {
        if (atPrompt.empty() && h.screenDump().find("DISK FULL. REPLACE AND PRESS ENTER.") != std::string::npos) {
            atPrompt = readFile(h.cardFile());
            disk.makeRoom();
        }
    };
    h.type("\r" "\r");
    cards::appendNewCards(h.cmd);
    EXPECT_EQ(h.keys.keysLeft(), 0u);
    EXPECT_EQ(atPrompt, old) << h.screenDump();
    EXPECT_EQ(readFile(h.cardFile()), old + added);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir.path()), {}), 1);
}

// A prompt at `row` and the answer typed there, however many rows a long
// temporary folder makes it take.
std::string answerFrom(const Harness& h, int row) {
    std::string text;
    for (int r = row; r <= console::Rows; ++r) text += h.con.screen().rowText(r);
    const std::size_t end = text.find("  ");
    return text.substr(0, end);
}

// A missing folder asks for a new name: a folder typed means its card
// file; an empty answer gives the command up, writing nothing.
TEST(AppendNewCards, MissingDirectoryAsksForANewNameTriesAgainOrGivesUp) {
    {
        Harness h;
        h.cmd.cardFileName = h.dir.path() + "/nodir/VAULTREC.DAT";
        fillSlots(h, {"A", "END"});
        std::filesystem::create_directory(h.dir.path() + "/cards");
        h.type("\r" + h.dir.path() + "/cards\r");
        cards::appendNewCards(h.cmd);
        EXPECT_EQ(readFile(h.dir.path() + "/cards/VAULTREC.DAT"), expectedLines({"A"}));
        EXPECT_EQ(answerFrom(h, 13), "BAD FILE NAME. NEW FILE NAME? " + h.dir.path() + "/cards");
    }
    {
        // The folder made while the prompt waits: Enter alone finds it.
        Harness h;
        h.cmd.cardFileName = h.dir.path() + "/nodir/VAULTREC.DAT";
        fillSlots(h, {"A", "END"});
        h.type("\r" "\r");
        h.keys.beforeEachKey = [&](const console::Screen& s) {
            if (s.rowText(13).starts_with("BAD FILE NAME. NEW FILE NAME?"))
                std::filesystem::create_directories(h.dir.path() + "/nodir");
        };
        cards::appendNewCards(h.cmd);
        EXPECT_EQ(readFile(h.dir.path() + "/nodir/VAULTREC.DAT"), expectedLines({"A"}));
        EXPECT_EQ(h.keys.keysLeft(), 0u);
    }
    {
        Harness h;
        h.cmd.cardFileName = h.dir.path() + "/nodir/VAULTREC.DAT";
        fillSlots(h, {"A", "END"});
        h.type("\r" "\x1b");
        EXPECT_THROW(cards::appendNewCards(h.cmd), shell::CommandGivenUp);
        EXPECT_EQ(h.row(13), "BAD FILE NAME. NEW FILE NAME?");
        EXPECT_EQ(h.keys.keysLeft(), 0u);
        EXPECT_TRUE(std::filesystem::is_empty(h.dir.path()));
    }
}

// Another user's link planted in a shared sticky folder is not written
// through: the BAD FILE NAME prompt, and the cards go to the name typed.
TEST(AppendNewCards, PlantedLinkInASharedFolderIsABadFileName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a link of another user";
    Harness h;
    const std::string shared = h.dir.path() + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = h.dir.path() + "/profile";
    writeFile(victim, "keep");
    h.cmd.cardFileName = shared + "/VAULTREC.DAT";
    ASSERT_EQ(::symlink(victim.c_str(), h.cmd.cardFileName.c_str()), 0);
    ASSERT_EQ(::lchown(h.cmd.cardFileName.c_str(), 65534, 65534), 0);
    fillSlots(h, {"A", "END"});
    const std::string other = h.dir.path() + "/OTHER.DAT";
    h.type("\r" + other + "\r");
    cards::appendNewCards(h.cmd);
    EXPECT_EQ(answerFrom(h, 13), "BAD FILE NAME. NEW FILE NAME? " + other) << h.screenDump();
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(readFile(other), expectedLines({"A"}));
}

TEST(CardFile, ReadingRecordsAndTheEndTest) {
    Harness h;
    writeFile(h.cardFile(), cardLine("A", "1") + cardLine("B", "2") + "\r\n");
    cards::CardReader in = cards::openCardFileForReading(h.cmd);
    in.read(h.p.table[1]);
    EXPECT_FALSE(in.atEnd());
    in.read(h.p.table[2]);
    EXPECT_FALSE(in.atEnd());  // the blank line
    model::CardRecord r;
    EXPECT_FALSE(in.tryRead(r));
    EXPECT_EQ(h.p.table[1].accountNumber, "1");
    EXPECT_EQ(h.p.table[2].cardName, "B");
    h.cmd.closeFiles();
}

TEST(CardFile, RetriedReadStartsAgainAtTheRecord) {
    Harness h;
    std::string big;
    for (int i = 0; i < 10000; ++i) big += cardLine("N" + std::to_string(i), "acct");
    writeFile(h.cardFile(), big);
    cards::CardReader in = cards::openCardFileForReading(h.cmd);
    h.type("\r");
    model::CardRecord r;
    for (int i = 0; i < 10000; ++i) {
        if (i == 5000) h.disk.faults().inject(dos::Op::Read, dos::DeviceIoError);
        ASSERT_TRUE(in.tryRead(r));
        ASSERT_EQ(r.cardName, "N" + std::to_string(i));
    }
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(h.keys.keysLeft(), 0u) << "the injected read fault never happened";
}

TEST(CardFile, ReadingPastTheEndEndsTheRun) {
    Harness h;
    writeFile(h.cardFile(), "");
    cards::CardReader in = cards::openCardFileForReading(h.cmd);
    h.typeLater("x");
    EXPECT_THROW(in.read(h.p.table[1]), shell::RunEnded);
    EXPECT_NE(h.screenDump().find("Input past end of file"), std::string::npos);
}

}  // namespace
