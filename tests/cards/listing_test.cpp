/*
 * Runs cards::listCards against a real card file with scripted keys and compares the screen rows,
 * the printer's jobs and the file's bytes with text built here. A card's name, account and date
 * are derived from its number, so fileOf writes the input and cardRow states the expected row from
 * the same source. The screen tests go through list, which writes the file, queues the keys and
 * runs the command; its result tells a listing that came back from one still waiting for a key.
 * Each run needs a fresh Harness, because an exhausted script leaves the command stopped halfway.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cards/commands.hpp"
#include "console/keys.hpp"
#include "dos/disk.hpp"
#include "dos/error.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::cardLine;
using Harness = testing_support::CommandHarness;
using testing_support::readFile;
using testing_support::writeFile;

// `line` padded with spaces up to `column`, then `text`.
std::string at(std::string line, int column, std::string_view text) {
    // Columns count from 1: for column 36 the line is brought to 35 characters, so "Card 1" gets
    // 29 spaces. A line already longer than that is cut, so callers must pass one that ends before
    // `column`.
    line.resize(static_cast<std::size_t>(column - 1), ' ');
    return line + std::string(text);
}

std::string nameOf(int k) { return "Card " + std::to_string(k); }
std::string accountOf(int k) { return "Acct " + std::to_string(k); }
// The month runs from 1 to 12: card 1 gives "2/84", card 11 "12/84" and card 12 "1/84". With at
// most five characters the date stays on the card's own row.
std::string dateOf(int k) { return std::to_string(k % 12 + 1) + "/84"; }

// The address and city are the same in every record because the listing shows neither; a count of
// 0 gives an empty file.
std::string fileOf(int count) {
    std::string s;
    for (int k = 1; k <= count; ++k) s += cardLine(nameOf(k), accountOf(k), dateOf(k), "Box", "Town");
    return s;
}

std::string cardRow(int k) { return at(at(nameOf(k), 36, accountOf(k)), 75, dateOf(k)); }

// Expected rows carry no trailing spaces, and a blank row is compared with "".
const std::string Heading1 = at("", 26, "Credit cards on file to date:");
const std::string Heading3 = at(at("Name", 36, "Account #"), 65, "Expiration date");
const std::string Heading4 = at(at("----", 36, "---------"), 65, "---------------");
const std::string EndLine = at("", 34, "End of file.");

// The bytes are the double-line box characters of the DOS character set, one byte per column, so
// the rule is as long as the text and the box two columns wider. The paging text has 46
// characters, which makes a box of 48 from column 18 to 65.
std::vector<std::string> frameRows(int left, std::string_view text) {
    const std::string rule(text.size(), '\xCD');
    return {at("", left, "\xC9" + rule + "\xBB"), at("", left, "\xBA" + std::string(text) + "\xBA"),
            at("", left, "\xC8" + rule + "\xBC")};
}
const std::vector<std::string> PagingFrame = frameRows(18, " Press ENTER to continue - ESCAPE key to exit ");
const std::vector<std::string> ClosingFrame = frameRows(26, " Press ENTER to continue. ");

// Writes the card file, types `keys` and lists; the run stops where the
// script runs out, so the screen shows the wait the listing stands at.
// Answers whether the listing returned.
bool list(Harness& h, const std::string& file, const std::string& keys) {
    // The file must stand before the run begins. Keys are added to those already queued, so a test
    // may type or press some beforehand and pass "" here.
    writeFile(h.cardFile(), file);
    h.type(keys);
    bool returned = false;
    h.run([&] {
        cards::listCards(h.cmd);
        // Reached only when listCards comes back by itself; a run that ends at a wait skips it and
        // leaves `returned` false.
        returned = true;
    });
    return returned;
}

void expectHeading(const Harness& h) {
    EXPECT_EQ(h.row(1), Heading1) << h.screenDump();
    EXPECT_EQ(h.row(2), "");
    EXPECT_EQ(h.row(3), Heading3);
    EXPECT_EQ(h.row(4), Heading4);
}

// The frame belongs on rows 21 to 23 however many cards the page holds, which is why tests also
// check the rows above it for leftovers.
void expectFrame(const Harness& h, const std::vector<std::string>& frame) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.row(21 + i), frame[static_cast<std::size_t>(i)]) << h.screenDump();
}

// Cards first..last on rows 5 onward, then what follows them.
void expectCards(const Harness& h, int first, int last) {
    // The first card of any page stands on row 5: with first 11, card 11 is expected there and
    // card 20 on row 14. With last below first nothing is checked, as the cases without records
    // need.
    for (int k = first; k <= last; ++k) EXPECT_EQ(h.row(5 + k - first), cardRow(k)) << h.screenDump();
}

TEST(Listing, TenCardsFitOnePageWithoutPause) {
    Harness h;
    // S chooses the screen and the Enter answers the disk prompt; no key is left for the closing
    // frame, so the listing must still be waiting there.
    const bool returned = list(h, fileOf(10), "S\r");
    EXPECT_FALSE(returned);
    expectHeading(h);
    expectCards(h, 1, 10);
    EXPECT_EQ(h.row(15), "");
    EXPECT_EQ(h.row(16), EndLine);
    expectFrame(h, ClosingFrame);
}

TEST(Listing, ElevenCardsPauseAfterTheTenth) {
    Harness h;
    const bool returned = list(h, fileOf(11), "S\r");
    EXPECT_FALSE(returned);
    expectHeading(h);
    expectCards(h, 1, 10);
    // Ten cards fill rows 5 to 14. The blank rows below show that the end line is held back while
    // an eleventh record remains.
    for (int row = 15; row <= 20; ++row) EXPECT_EQ(h.row(row), "") << h.screenDump();
    expectFrame(h, PagingFrame);
}

TEST(Listing, EnterAtThePauseStartsANewPage) {
    Harness h;
    const bool returned = list(h, fileOf(11), "S\r\r");
    EXPECT_FALSE(returned);
    expectHeading(h);
    expectCards(h, 11, 11);
    EXPECT_EQ(h.row(6), "");
    EXPECT_EQ(h.row(7), EndLine);
    // The first page had cards on rows 8 to 14, so blanks here prove that the screen was cleared
    // before the second page.
    for (int row = 8; row <= 20; ++row) EXPECT_EQ(h.row(row), "") << h.screenDump();
    expectFrame(h, ClosingFrame);
}

// Each page of a long file, reached with one Enter per pause; a file longer
// than 50 records ends after the 50th as if it ended there.
TEST(Listing, FiftyCardsPauseFourTimes) {
    for (int count : {50, 60}) {
        // Each Enter after the first two keys passes one pause: with enters at 2, cards 21 to 30
        // are expected. At 4 the page holds cards 41 to 50 and must close with the end line, for
        // the file of 60 as well.
        for (int enters = 0; enters <= 4; ++enters) {
            SCOPED_TRACE("file of " + std::to_string(count) + ", page " + std::to_string(enters + 1));
            Harness h;
            const std::string file = fileOf(count);
            const bool returned = list(h, file, "S\r" + std::string(static_cast<std::size_t>(enters), '\r'));
            EXPECT_FALSE(returned);
            expectHeading(h);
            expectCards(h, enters * 10 + 1, enters * 10 + 10);
            if (enters < 4) {
                EXPECT_EQ(h.row(16), "");
                expectFrame(h, PagingFrame);
            } else {
                EXPECT_EQ(h.row(15), "");
                EXPECT_EQ(h.row(16), EndLine);
                expectFrame(h, ClosingFrame);
            }
            EXPECT_EQ(readFile(h.cardFile()), file);
        }
    }
}

TEST(Listing, EscapeAtThePauseReturnsAtOnce) {
    Harness h;
    const bool returned = list(h, fileOf(11), "S\r\x1b");
    EXPECT_TRUE(returned);
    // Nothing more was written: the first page and its paging frame remain.
    expectCards(h, 1, 10);
    for (int row = 15; row <= 20; ++row) EXPECT_EQ(h.row(row), "") << h.screenDump();
    expectFrame(h, PagingFrame);
    // Leaving at a pause must leave the same state behind as leaving through the closing frame,
    // which ClosingFrameReturnsOnEnter checks with the same two lines.
    EXPECT_FALSE(h.cmd.keepsFiles());
    EXPECT_FALSE(h.p.outputChannel.isOpen());
}

TEST(Listing, OtherKeysAtTheWaitsChangeNothing) {
    const std::vector<console::Key> ignored = {"a", "q", " ", "N", "\x03", console::keys::extended(console::keys::F1),
                                               console::keys::extended(console::keys::Down)};
    struct Case {
        const char* what;
        int cards;
        std::vector<std::string> frame;
    };
    for (const Case& c : {Case{"pause", 11, PagingFrame}, Case{"closing frame", 3, ClosingFrame}}) {
        SCOPED_TRACE(c.what);
        Harness plain;
        // The reference run, stopped at the same wait without the extra keys; its whole screen is
        // compared with that of the second run below.
        list(plain, fileOf(c.cards), "S\r");

        Harness h;
        h.type("S\r");
        // Pressed one by one because extended keys are not plain characters that a typed string
        // could hold. They are queued before list runs, which then adds none.
        for (const console::Key& k : ignored) h.keys.press(k);
        if (c.cards <= 10) h.type("\x1b");  // Escape counts only at a pause
        const bool returned = list(h, fileOf(c.cards), "");
        EXPECT_FALSE(returned);
        // An empty queue proves that the wait read every extra key and passed over it; otherwise
        // an equal screen could merely mean that the keys were never reached.
        EXPECT_EQ(h.keys.keysLeft(), 0u);
        EXPECT_EQ(h.screenDump(), plain.screenDump());
        expectFrame(h, c.frame);
    }
}

TEST(Listing, ClosingFrameReturnsOnEnter) {
    Harness h;
    const std::string file = fileOf(3);
    const bool returned = list(h, file, "S\r\r");
    EXPECT_TRUE(returned);
    EXPECT_FALSE(h.cmd.keepsFiles());
    EXPECT_FALSE(h.p.outputChannel.isOpen());
    EXPECT_EQ(readFile(h.cardFile()), file);
}

// The line-width rules decide where long fields go.
TEST(Listing, LongFieldsMoveToTheNextRow) {
    const std::string name36(36, 'N');
    struct Case {
        const char* what;
        std::string card;
        std::vector<std::string> rows;  // from row 5; the next card follows
    };
    // Rows are 80 columns wide. A date from column 75 ends on column 80 with six characters, while
    // a seventh would need column 81, so the whole date moves down. The account starts at column
    // 36, so a name of 35 characters touches it and one of 36 pushes it to the next row, where it
    // keeps its column.
    const Case cases[] = {
        {"six-character date stays on the card's row", cardLine("Visa", "1234", "Dec-84"),
         {at(at("Visa", 36, "1234"), 75, "Dec-84")}},
        {"seven-character date starts the next row", cardLine("Visa", "1234", "12/1984"),
         {at("Visa", 36, "1234"), "12/1984"}},
        {"name of 35 characters leaves the account at 36", cardLine(std::string(35, 'N'), "1234", "1/84"),
         {at(std::string(35, 'N') + "1234", 75, "1/84")}},
        {"name of 36 characters pushes the account down", cardLine(name36, "1234", "1/84"),
         {name36, at(at("", 36, "1234"), 75, "1/84")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        list(h, c.card + cardLine("Next", "5", "2/85"), "S\r");
        int row = 5;
        for (const std::string& expected : c.rows) EXPECT_EQ(h.row(row++), expected) << h.screenDump();
        // The row counter now stands just past the long card, so this shows that the card took
        // exactly the expected rows and that the next one starts on a fresh row.
        EXPECT_EQ(h.row(row), at(at("Next", 36, "5"), 75, "2/85")) << h.screenDump();
    }
}

// The printer gets the screen's heading rows as lines ended by CR LF, with the blank second row as
// an empty line.
std::string printedHeading() {
    return Heading1 + "\r\n\r\n" + Heading3 + "\r\n" + Heading4 + "\r\n";
}
// Built from EndLine and so must stay below it, since constants of one source file are initialised
// from top to bottom. The form feed comes after the end line and is itself followed by CR LF.
const std::string PrintedEnd = "\r\n" + EndLine + "\r\n\x0c\r\n";

TEST(Listing, PrinterGetsOneJobWithoutPauses) {
    Harness h;
    const std::string file = fileOf(25);
    // The three Enters answer the printer prompt, the disk prompt and the closing frame. On the
    // screen 25 cards would pause after the 10th and the 20th; a pause here would use up an Enter
    // and the listing would not return.
    const bool returned = list(h, file, "P\r\r\r");
    EXPECT_TRUE(returned);
    // ASSERT rather than EXPECT, because the lines below index the first job.
    ASSERT_EQ(h.printer.jobs.size(), 1u);
    std::string expected = printedHeading();
    for (int k = 1; k <= 25; ++k) expected += cardRow(k) + "\r\n";
    expected += PrintedEnd;
    EXPECT_EQ(h.printer.jobs[0], expected);
    EXPECT_EQ(h.printer.kinds[0].what, printer::JobKind::What::CardListing);
    EXPECT_EQ(readFile(h.cardFile()), file);
}

TEST(Listing, PrinterListsFiftyOfSixty) {
    Harness h;
    list(h, fileOf(60), "P\r\r\r");
    ASSERT_EQ(h.printer.jobs.size(), 1u);
    std::string expected = printedHeading();
    // The limit of 50 records holds for the printer too, and the end follows the 50th line as it
    // would at the end of the file.
    for (int k = 1; k <= 50; ++k) expected += cardRow(k) + "\r\n";
    EXPECT_EQ(h.printer.jobs[0], expected + PrintedEnd);
}

TEST(Listing, PrinterLeavesTheScreenEmptyUntilTheClosingFrame) {
    Harness h;
    // One Enter fewer than a full printer run needs, so the command stops at the closing frame and
    // the screen can be examined there.
    list(h, fileOf(3), "P\r\r");
    for (int row = 1; row <= 20; ++row) EXPECT_EQ(h.row(row), "") << h.screenDump();
    expectFrame(h, ClosingFrame);
    EXPECT_EQ(h.printer.jobs.size(), 1u);  // delivered when the channel closed, before the frame
}

// Where the data ends without a whole record to list (a file left empty, a
// file cut short), the listing ends as at the end of the file, and nothing
// is written to the file.
TEST(Listing, EndsWhereTheWholeRecordsEnd) {
    struct Case {
        const char* what;
        std::string file;
        int cards;  // whole records listed
    };
    // A whole record has five fields, so a line with one or two of them is not listed. A character
    // 26 ends the data even when more records follow: that case lists one card, not three.
    const Case cases[] = {
        {"empty file", "", 0},
        {"only a character 26", "\x1a", 0},
        {"only a blank line", "\r\n", 0},
        {"blank line after the last record", fileOf(2) + "\r\n", 2},
        {"file ends inside a record", fileOf(2) + "\"Card 3\",\"Acct 3\"", 2},
        {"data after a character 26", fileOf(1) + "\x1a" + fileOf(2), 1},
        {"eleventh record broken, after a pause", fileOf(10) + "\"Card 11\"", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Harness h;
            // With ten whole records the broken eleventh still brings the pause, so one more Enter
            // is needed and the end line comes on a second page without cards.
            const bool paged = c.cards == 10;
            const bool returned = list(h, c.file, paged ? "S\r\r\r" : "S\r\r");
            EXPECT_TRUE(returned);
            EXPECT_EQ(readFile(h.cardFile()), c.file);
            expectHeading(h);
            if (!paged) expectCards(h, 1, c.cards);
            // One blank row separates the cards from the end line: two cards take rows 5 and 6,
            // row 7 is blank and the end stands on row 8. Without cards on the page, row 5 is
            // blank and the end is on row 6.
            const int endRow = paged ? 6 : 6 + c.cards;
            EXPECT_EQ(h.row(endRow - 1), "") << h.screenDump();
            EXPECT_EQ(h.row(endRow), EndLine) << h.screenDump();
            expectFrame(h, ClosingFrame);
        }
        {
            Harness h;
            const bool returned = list(h, c.file, "P\r\r\r");
            EXPECT_TRUE(returned);
            EXPECT_EQ(readFile(h.cardFile()), c.file);
            ASSERT_EQ(h.printer.jobs.size(), 1u);
            std::string expected = printedHeading();
            for (int k = 1; k <= c.cards; ++k) expected += cardRow(k) + "\r\n";
            EXPECT_EQ(h.printer.jobs[0], expected + PrintedEnd);
        }
    }
}

// A fault the operator can put right costs one prompt; the listing then
// goes on where it was and prints every line once.
TEST(Listing, RecoversFromDiskAndPrinterFaults) {
    struct Case {
        const char* what;
        dos::Op op;
        dos::Code code;
    };
    const Case cases[] = {
        {"disk not ready at the open", dos::Op::OpenRead, dos::DiskNotReady},
        {"disk not ready while reading", dos::Op::Read, dos::DiskNotReady},
        {"printer not ready at the open", dos::Op::PrinterOpen, dos::DeviceTimeout},
        {"printer fault at delivery", dos::Op::PrinterWrite, dos::DeviceFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const std::string file = fileOf(12);
        h.disk.faults().inject(c.op, c.code);
        // P, printer ready, insert disk, the operator prompt, the closing frame.
        const bool returned = list(h, file, "P\r\r\r\r");
        EXPECT_TRUE(returned);
        // An undisturbed printer run takes three Enters. With four typed and none left over, the
        // fault cost exactly one more.
        EXPECT_EQ(h.keys.keysLeft(), 0u);
        ASSERT_EQ(h.printer.jobs.size(), 1u);
        std::string expected = printedHeading();
        for (int k = 1; k <= 12; ++k) expected += cardRow(k) + "\r\n";
        // Comparing the whole job catches a line lost or printed twice when the work is taken up
        // again after the fault.
        EXPECT_EQ(h.printer.jobs[0], expected + PrintedEnd);
        EXPECT_EQ(readFile(h.cardFile()), file);
    }
}

TEST(Listing, FillsTheTableFromSlotOne) {
    Harness h;
    // Marks the slot just past the three records, so that a listing that writes or clears beyond
    // what it read is noticed.
    h.p.table[4].cardName = "left alone";
    list(h, fileOf(3), "S\r\r");
    // Card k goes to slot k, counting from 1, with the address and city that the listing itself
    // does not show.
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(h.p.table[k], (model::CardRecord{nameOf(k), accountOf(k), dateOf(k), "Box", "Town"}));
    EXPECT_EQ(h.p.table[4].cardName, "left alone");
}

}  // namespace
