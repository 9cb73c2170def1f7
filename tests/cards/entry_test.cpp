/*
 * Drives the card entry with scripted keys and checks the screen rows, the viewport and the card
 * file's bytes it leaves. One helper composes the typed answers and another the record they should
 * become, so keys and expected file are built side by side. A script that stops short freezes the
 * screen at the question under test; one that must finish goes on through the confirmation and the
 * end word to the Enter for the disk prompt. Tests that need both views of one dialog run it on
 * two harnesses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "cards/commands.hpp"
#include "dos/cp437.hpp"
#include "shell/recovery.hpp"
#include "common/screen_rows.hpp"
#include "console/keys.hpp"
#include "dos/disk.hpp"
#include "dos/error.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::cardLine;
using testing_support::expectRows;
using testing_support::fileExists;
using Harness = testing_support::CommandHarness;
using testing_support::readFile;
using testing_support::writeFile;

// The five answers of one card, each ended by Enter.
std::string answers(std::string_view name, std::string_view account = "1234", std::string_view date = "1/84",
                    std::string_view address = "Box 1", std::string_view city = "Town") {
    // The order of the items is the order of the questions. answers("Visa") gives
    // "Visa\r1234\r1/84\rBox 1\rTown\r"; the confirmation key is not included, so callers add it
    // themselves.
    std::string s;
    for (std::string_view a : {name, account, date, address, city}) {
        s += a;
        s += '\r';
    }
    return s;
}
// Repeats the default answers used above; a default changed in one place must be changed in the
// other, or the file comparisons fail.
std::string lineOf(std::string_view name) { return cardLine(name, "1234", "1/84", "Box 1", "Town"); }

// Types `keys` into the entry; the run stops where the script runs out, for
// good: a later call starts the command again.
// Answers whether the command returned.
bool enter(Harness& h, const std::string& keys) {
    // Joins the keys already queued, so a caller may queue some first and then pass an empty
    // string.
    h.type(keys);
    bool returned = false;
    h.run([&] {
        cards::enterCards(h.cmd);
        // Reached only when the command comes back by itself; a script that runs out leaves the
        // flag false.
        returned = true;
    });
    return returned;
}

// Entry narrows the viewport to rows 3 to 24, so a command that has finished must have widened it
// again.
void expectWholeScreenViewport(const Harness& h) {
    EXPECT_EQ(h.con.screen().viewportTop(), 1);
    EXPECT_EQ(h.con.screen().viewportBottom(), 25);
}

// The entry's opening check refuses another user's link planted in a
// folder others may write before a card is typed, and row 25 says why while
// BAD FILE NAME waits, naming the card file, as the listing's open does.
TEST(Entry, APlantedLinkIsRefusedBeforeTypingAndRowTwentyFiveSaysWhy) {
    // Giving a link to another user takes root's rights.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a link of another user";
    Harness h;
    const std::string shared = h.dir.path() + "/D";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // The umask may take write permission out of the mode given to mkdir; chmod sets it
    // regardless.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    h.cmd.cardFileName = shared + "/VAULTREC.DAT";
    ASSERT_EQ(::symlink("X", h.cmd.cardFileName.c_str()), 0);
    // lchown changes the link itself; chown would follow it to X, which does not exist in this
    // folder.
    ASSERT_EQ(::lchown(h.cmd.cardFileName.c_str(), 65534, 65534), 0);
    std::string atPrompt;
    h.keys.beforeEachKey = [&](const console::Screen& s) {
        // Keeps the first text seen on row 25, because the row is empty again once the command has
        // given up.
        if (atPrompt.empty()) atPrompt = s.rowText(25);
    };
    h.type("\x1b");
    EXPECT_THROW(cards::enterCards(h.cmd), shell::CommandGivenUp);
    EXPECT_EQ(atPrompt, dos::rowNaming({}, h.cmd.cardFileName, ": another user's link",
                                       "Enter tries again, Escape gives up"))
        << h.screenDump();
    EXPECT_NE(h.screenDump().find("BAD FILE NAME. NEW FILE NAME?"), std::string::npos) << h.screenDump();
    EXPECT_EQ(h.row(25), "");
    EXPECT_EQ(::unlink(h.cmd.cardFileName.c_str()), 0);
}

TEST(Entry, OnePassOnTheScreen) {
    Harness h;
    // With no confirmation key the run stops at the last question, while all five answers are
    // still on the screen.
    EXPECT_FALSE(enter(h, answers("Visa")));
    const std::vector<std::string> rows = {
        std::string(34, ' ') + "Type END to exit",
        "",
        "Entry # : 1",
        "",
        "Name of credit card:? Visa",
        "",
        "Account number :? 1234",
        "",
        "Expiration date (EX. 1/84) :? 1/84",
        "",
        "Company P.O. or street address :? Box 1",
        "",
        "City State and Zip code (Do not use COMMA) :? Town",
        "",
        "Is data correct (Y/N)",
    };
    // The list counts from 0 and the screen from 1: rows[2], the entry number, is row 3.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(h.row(static_cast<int>(i) + 1), rows[i]) << h.screenDump();
    EXPECT_EQ(h.con.screen().viewportTop(), 3);
    EXPECT_EQ(h.con.screen().viewportBottom(), 24);
}

TEST(Entry, NextSlotKeepsTheHeading) {
    Harness h;
    // The Y accepts the first card, and the keys run out at the second card's name.
    enter(h, answers("Visa") + "Y");
    EXPECT_EQ(h.row(1), std::string(34, ' ') + "Type END to exit");
    EXPECT_EQ(h.row(3), "Entry # : 2") << h.screenDump();
    EXPECT_EQ(h.row(5), "Name of credit card:?");
    // Blank rows here show that the first card's answers were cleared; the heading on row 1 lies
    // outside the viewport and stays.
    expectRows([&](int row) { return h.row(row); }, [](int) { return std::string(); }, 6, 24, h.screenDump());
}

TEST(Entry, ThreeCardsThenTheEndWordAreAppended) {
    Harness h;
    // A record already in the file shows that the new ones are added behind it.
    const std::string old = cardLine("Old", "9");
    writeFile(h.cardFile(), old);
    const bool returned =
        enter(h, answers("Visa", "4111 1111", "12/86", "P.O. Box 7", "Springfield IL 62701") + "Y" +
                     answers("Shell", "", "", "", "") + "y" + answers("\"Diners, Club\"", "  77  ") + "Y" + "END\r" +
                     "\r");
    EXPECT_TRUE(returned);
    // The last Enter answers the disk prompt, and no key may be left after it.
    EXPECT_EQ(h.keys.keysLeft(), 0u);
    EXPECT_EQ(readFile(h.cardFile()), old + cardLine("Visa", "4111 1111", "12/86", "P.O. Box 7", "Springfield IL 62701") +
                                          cardLine("Shell") + cardLine("Diners, Club", "77", "1/84", "Box 1", "Town"));
    expectWholeScreenViewport(h);
    EXPECT_EQ(h.row(12), std::string(23, ' ') + "Insert DATA disk and press enter");
}

// Every key but Y at the confirmation sends the card back, an Enter typed
// ahead after the fifth answer included; the new answers replace the old.
TEST(Entry, AnyOtherKeyReentersTheSameSlot) {
    const std::vector<console::Key> keys = {"N", "n", "\r", "\x1b", " ", "Q",
                                            console::keys::extended(console::keys::F1),
                                            console::keys::extended(console::keys::Up)};
    for (const console::Key& k : keys) {
        SCOPED_TRACE("key " + std::to_string(static_cast<unsigned char>(k.back())));
        const std::string wrong = answers("Wrong", "0", "0/00", "Nowhere", "None");
        {
            Harness h;
            h.type(wrong);
            // Queued behind the five wrong answers, so this key is the one the confirmation takes.
            h.keys.press(k);
            EXPECT_FALSE(enter(h, ""));
            EXPECT_EQ(h.row(3), "Entry # : 1") << h.screenDump();
            EXPECT_EQ(h.row(5), "Name of credit card:?");
            expectRows([&](int row) { return h.row(row); }, [](int) { return std::string(); }, 6, 24, h.screenDump());
        }
        {
            Harness h;
            h.type(wrong);
            h.keys.press(k);
            EXPECT_TRUE(enter(h, answers("Right") + "Y" + "END\r" + "\r"));
            // The rejected answers must leave no record of their own.
            EXPECT_EQ(readFile(h.cardFile()), lineOf("Right"));
        }
    }
}

// Only the exact end words end the dialog; they are tested on the name as it
// is stored, so a quote dropped from "E"ND" still ends it.
TEST(Entry, EndWordIsExact) {
    struct Case {
        const char* typed;
        bool ends;
        const char* stored;  // the card name kept when the dialog goes on
    };
    // Outer blanks and quotes are dropped before the comparison, so "  END  " ends the dialog.
    // Blanks inside quotes are kept: "\"END \"" is stored as "END " with its space and is an
    // ordinary name.
    const Case cases[] = {
        {"END", true, ""},           {"end", true, ""},       {"  END  ", true, ""},
        {"\"END\"", true, ""},       {"E\"ND", true, ""},      {"End", false, "End"},
        {"eNd", false, "eNd"},       {"ENDS", false, "ENDS"}, {"EN D", false, "EN D"},
        {"\"END \"", false, "END "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string first = answers("First") + "Y" + c.typed + "\r";
        // Gets the keys only up to the Enter after the name, so its screen shows which way the
        // dialog went: the disk prompt or the account number question.
        Harness stopped;
        enter(stopped, first);
        Harness h;
        if (c.ends) {
            EXPECT_EQ(stopped.row(12), std::string(23, ' ') + "Insert DATA disk and press enter")
                << stopped.screenDump();
            expectWholeScreenViewport(stopped);
            EXPECT_TRUE(enter(h, first + "\r"));
            EXPECT_EQ(readFile(h.cardFile()), lineOf("First"));
        } else {
            EXPECT_EQ(stopped.row(7), "Account number :?") << stopped.screenDump();
            // Four Enters leave the other items empty, Y stores the card, then END and the closing
            // Enter finish.
            EXPECT_TRUE(enter(h, first + "\r\r\r\rY" + "END\r\r"));
            EXPECT_EQ(readFile(h.cardFile()), lineOf("First") + cardLine(c.stored));
        }
    }
}

TEST(Entry, EndWordAtTheFirstSlotAppendsNothing) {
    {
        SCOPED_TRACE("missing file");
        Harness h;
        EXPECT_TRUE(enter(h, "END\r\r"));
        // The card file is created, empty, even when no card was entered.
        ASSERT_TRUE(fileExists(h.cardFile()));
        EXPECT_EQ(readFile(h.cardFile()), "");
        expectWholeScreenViewport(h);
    }
    {
        SCOPED_TRACE("existing file");
        Harness h;
        const std::string old = cardLine("A", "1") + cardLine("B, Inc", "2");
        writeFile(h.cardFile(), old);
        EXPECT_TRUE(enter(h, "end\r\r"));
        EXPECT_EQ(readFile(h.cardFile()), old);
        expectWholeScreenViewport(h);
    }
}

// A typed double quote would split the field when the file is read back;
// it is dropped from the answer before it is stored.
TEST(Entry, NoDoubleQuoteOrCharacter26ReachesTheFile) {
    Harness h;
    // The literal is split after \x1a because the 4 would otherwise be read as part of the hex
    // escape.
    EXPECT_TRUE(enter(h, answers("Joe\"s Card", "12\"34", "1/8\x1a" "4", "\"Box 5\"", "A\"\"B") + "Y" + "END\r\r"));
    EXPECT_EQ(readFile(h.cardFile()), cardLine("Joes Card", "1234", "1/84", "Box 5", "AB"));
    // The first card sits at index 1, and the table holds the same cleaned text as the file.
    EXPECT_EQ(h.p.table[1], (model::CardRecord{"Joes Card", "1234", "1/84", "Box 5", "AB"}));
}

TEST(Entry, CommaOutsideQuotesIsAskedAgain) {
    Harness h;
    // The city answer carries two lines: "Town, ST" is refused for its comma, and "Town ST"
    // answers the repeated question.
    EXPECT_TRUE(enter(h, answers("Visa", "1234", "1/84", "Box 1", "Town, ST\rTown ST") + "Y" + "END\r\r"));
    EXPECT_EQ(readFile(h.cardFile()), cardLine("Visa", "1234", "1/84", "Box 1", "Town ST"));
}

TEST(Entry, FiftyCardsFinishWithoutTheEndWord) {
    Harness h;
    // Stale cards left by an earlier command must not matter.
    h.p.table[3].cardName = "END";
    std::string keys, expected;
    for (int k = 1; k <= model::MaxCards; ++k) {
        const std::string name = "Card " + std::to_string(k);
        keys += answers(name) + "Y";
        expected += lineOf(name);
    }
    Harness stopped;
    // Without the final Y the run halts at the confirmation of the last card, number 50.
    enter(stopped, keys.substr(0, keys.size() - 1));
    EXPECT_EQ(stopped.row(3), "Entry # : 50") << stopped.screenDump();
    // No END is typed: after the fiftieth Y the next key, Enter, already answers the disk prompt.
    EXPECT_TRUE(enter(h, keys + "\r"));
    EXPECT_EQ(readFile(h.cardFile()), expected);
    expectWholeScreenViewport(h);
}

TEST(Entry, EntryNumbersStartAtOneEveryRun) {
    Harness h;
    writeFile(h.cardFile(), lineOf("Old 1") + lineOf("Old 2"));
    EXPECT_TRUE(enter(h, answers("New") + "Y" + "END\r\r"));
    EXPECT_EQ(readFile(h.cardFile()), lineOf("Old 1") + lineOf("Old 2") + lineOf("New"));
    // A second run on the same harness; neither the records in the file nor the card just entered
    // may move the number on.
    enter(h, answers("Newer"));
    EXPECT_EQ(h.row(3), "Entry # : 1") << h.screenDump();
}

}  // namespace
