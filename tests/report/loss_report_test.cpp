/*
 * Runs the lost-card report against scripted keys and checks three things: the letters it hands to
 * the printer, what is left on the screen, and which keys were never read. Each test makes a fresh
 * Harness, writes the card file, queues the whole key script and then calls runReport. The script
 * has to follow the order of the questions: sender, printer prompt, disk wait, then one answer per
 * card and a loss word for each letter wanted. Tests that look at a question end the script there
 * on purpose, so the run stops with that question still showing. Elsewhere a spare key at the end
 * shows that nothing more was asked.
 */
#include "report/loss_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/letter.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::cardLine;
using Harness = testing_support::CommandHarness;

// Answers to the five sender questions. The defaults must agree with the letter that letterJob
// builds, because that helper is given only the card's texts.
struct Sender {
    std::string name = "Jane Q. Public";
    std::string street = "12 Harbour View Road";
    std::string city = "Springfield";
    std::string stateZip = "IL 62701";
    std::string date = "May 1 1988";
};

// Fields are typed in the order the questions are asked, each ended by Enter, so an empty field
// becomes a bare Enter. Reordering them would put answers under the wrong questions.
std::string senderKeys(const Sender& s = {}) {
    return s.name + "\r" + s.street + "\r" + s.city + "\r" + s.stateZip + "\r" + s.date + "\r";
}

// Enter at the printer-ready prompt, Enter at the insert-disk wait.
const std::string PromptKeys = "\r\r";

// Runs the command; true when it returned by itself rather than waiting for
// a key the script does not have.
bool runReport(Harness& h) {
    // Set only after reportLostCards comes back, so a run cut short for lack of keys leaves it
    // false.
    bool returned = false;
    h.run([&] {
        report::reportLostCards(h.cmd);
        returned = true;
    });
    return returned;
}

// Spaces up to `column` of a printed line.
std::string to(int column) { return std::string(static_cast<std::size_t>(column - 1), ' '); }

// Splits at CR LF. A job ending in a line end yields no extra empty line, so the form feed and the
// line end after it close the last line instead of adding to the count.
std::vector<std::string> linesOf(const std::string& job) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = job.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(job.substr(start, end - start));
    // Text after the last line end still counts as a line, so a job that lost its final CR LF does
    // not lose that text from the comparison.
    if (start != job.size()) lines.push_back(job.substr(start));
    return lines;
}

// Line n (from 1) of a letter.
std::string lineOf(const std::string& job, std::size_t n) {
    std::vector<std::string> lines = linesOf(job);
    // A line that is not there gives a marker text, so a short letter fails the comparison with a
    // readable message and nothing is read past the end.
    return n <= lines.size() ? lines[n - 1] : "<no line " + std::to_string(n) + ">";
}

std::string endOfFileRow() { return to(35) + "End of file"; }

// Row 14 after the finish, when the last card's lost-or-destroyed question was
// answered: "End of file" written over its middle.
std::string questionRowAfterFinish(const std::string& lossWord) {
    // 14 spaces and the 30 characters of the question put the answer at column 45. "End of file"
    // covers columns 35 to 45, so it also takes the first letter of the answer: "lost" leaves
    // "ost".
    std::string row = to(15) + "Was card lost or distroyed :? " + lossWord;
    row.resize(std::max<std::size_t>(row.size(), 45), ' ');
    row.replace(34, 11, "End of file");
    return row;
}

TEST(LossReport, LetterHasItsThirtySixLinesInPlace) {
    Harness h;
    testing_support::writeFile(h.cardFile(), cardLine("Gold Card", "4000 1234 5678", "1/84",
                                                      "P.O. Box 15, Dept 7", "Wilmington DE 19850"));
    // The bare Enter after PromptKeys answers the report question; an empty answer counts as
    // wanting the letter.
    h.type(senderKeys() + PromptKeys + "\r" + "lost\r");
    ASSERT_TRUE(runReport(h)) << h.screenDump();

    // The job holds the line end after the page's form feed too.
    const std::string expected =
        testing_support::letterJob({"Gold Card", "4000 1234 5678", "P.O. Box 15, Dept 7", "Wilmington DE 19850"}) +
        "\r\n";
    ASSERT_EQ(h.printer.jobs.size(), 1u);
    EXPECT_EQ(h.printer.jobs[0], expected);
    EXPECT_EQ(linesOf(h.printer.jobs[0]).size(), 36u);
}

TEST(LossReport, EmptyLossWordLeavesTheLineStartingWithASpace) {
    Harness h;
    testing_support::writeFile(h.cardFile(), cardLine("Gold"));
    h.type(senderKeys() + PromptKeys + "\r" + "\r");
    ASSERT_TRUE(runReport(h)) << h.screenDump();
    ASSERT_EQ(h.printer.jobs.size(), 1u);
    // The fixed part of the sentence brings its own leading space, which stays when there is no
    // word before it.
    EXPECT_EQ(lineOf(h.printer.jobs[0], 15), " on or about the above date.");
}

TEST(LossReport, RightHandTextsEndInTheirColumnOrStartInColumnOne) {
    const std::string x(80, 'x');
    auto n = [&](std::size_t length) { return x.substr(0, length); };
    struct Case {
        const char* what;
        Sender sender;
        std::size_t line;
        std::string expected;
    };
    // Changes only the fields under test in a default Sender, so the other lines of the letter
    // keep their usual texts.
    auto with = [](auto set) {
        Sender s;
        set(s);
        return s;
    };
    const Case cases[] = {
        {"street of 78", with([&](Sender& s) { s.street = n(78); }), 2, to(2) + n(78)},
        {"street of 79", with([&](Sender& s) { s.street = n(79); }), 2, n(79)},
        {"city line of 78 together", with([&](Sender& s) { s.city = n(40); s.stateZip = n(37); }), 3,
         to(2) + n(40) + " " + n(37)},
        {"city line of 79 together", with([&](Sender& s) { s.city = n(40); s.stateZip = n(38); }), 3,
         n(40) + " " + n(38)},
        {"empty city and state", with([&](Sender& s) { s.city = ""; s.stateZip = ""; }), 3, to(79) + " "},
        {"date of 79", with([&](Sender& s) { s.date = n(79); }), 4, n(79)},
        {"name of 73", with([&](Sender& s) { s.name = n(73); }), 35, to(2) + n(73)},
        {"name of 74", with([&](Sender& s) { s.name = n(74); }), 35, n(74)},
        {"name of 76: a column below 1 is column 1", with([&](Sender& s) { s.name = n(76); }), 35, n(76)},
    };
    for (const Case& c : cases) {
        Harness h;
        testing_support::writeFile(h.cardFile(), cardLine("Gold"));
        h.type(senderKeys(c.sender) + PromptKeys + "\r" + "lost\r");
        ASSERT_TRUE(runReport(h)) << c.what << "\n" << h.screenDump();
        ASSERT_EQ(h.printer.jobs.size(), 1u) << c.what;
        EXPECT_EQ(lineOf(h.printer.jobs[0], c.line), c.expected) << c.what;
        EXPECT_EQ(linesOf(h.printer.jobs[0]).size(), 36u) << c.what;
    }
}

TEST(LossReport, FirstCharacterNorNDeclinesEveryOtherAnswerWantsALetter) {
    struct Case {
        std::vector<std::string> answers;  // for the cards A, B and C
        std::vector<std::string> lettersFor;
    };
    const Case cases[] = {
        {{"n", "", "No"}, {"B"}},
        {{"Y", "nothing", "yes please"}, {"A", "C"}},
        {{"N", "no", "n"}, {}},
        {{"", "", ""}, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        Harness h;
        testing_support::writeFile(h.cardFile(), cardLine("A") + cardLine("B") + cardLine("C"));
        std::string keys = senderKeys() + PromptKeys;
        const char* names[] = {"A", "B", "C"};
        for (std::size_t i = 0; i < 3; ++i) {
            keys += c.answers[i] + "\r";
            // Only a card that gets a letter is asked for a loss word. Typing one for a declined
            // card would shift every later answer by one question.
            if (std::find(c.lettersFor.begin(), c.lettersFor.end(), names[i]) != c.lettersFor.end())
                keys += std::string("lost ") + names[i] + "\r";
        }
        h.type(keys);
        const std::string what = c.answers[0] + "/" + c.answers[1] + "/" + c.answers[2];
        ASSERT_TRUE(runReport(h)) << what << "\n" << h.screenDump();
        EXPECT_EQ(h.keys.keysLeft(), 0u) << what;

        // Must stop the test on a mismatch, because the loop below indexes the jobs by the
        // expected letters.
        ASSERT_EQ(h.printer.jobs.size(), c.lettersFor.size()) << what;
        for (std::size_t i = 0; i < c.lettersFor.size(); ++i) {
            const std::string& job = h.printer.jobs[i];
            EXPECT_EQ(lineOf(job, 5), c.lettersFor[i]) << what;
            EXPECT_EQ(lineOf(job, 15), "lost " + c.lettersFor[i] + " on or about the above date.") << what;
            EXPECT_EQ(lineOf(job, 1), "") << what;
            EXPECT_TRUE(job.ends_with("\x0c\r\n")) << what;
            // The printer learns which card the letter is for (a PDF's name).
            EXPECT_EQ(h.printer.kinds[i].what, printer::JobKind::What::LossLetter) << what;
            EXPECT_EQ(h.printer.kinds[i].cardName, c.lettersFor[i]) << what;
        }
        // The loss question of the last card stays on row 14 under the finish text. When C is
        // declined, nothing of an earlier card's question is left there, even if B had a letter.
        EXPECT_EQ(h.row(14), c.lettersFor.empty() || c.lettersFor.back() != "C"
                                 ? endOfFileRow()
                                 : questionRowAfterFinish("lost C"))
            << what;
    }
}

TEST(LossReport, SenderQuestionsStandAtTheirPlaces) {
    Harness h;
    // Old text on row 3 shows that the command clears what was on the screen before it asks its
    // first question.
    h.con.moveCursor(3, 1);
    h.con.writeText("left over from the menu");
    // No Enter after the date, so the run stops inside the fifth answer with all five questions
    // still showing.
    h.type("Jane\rMain St\rTown\rIL 1\rMay 1");
    EXPECT_FALSE(runReport(h));
    EXPECT_EQ(h.row(3), "");
    EXPECT_EQ(h.row(8), to(20) + "Your name: Jane");
    EXPECT_EQ(h.row(10), to(20) + "Street or post office: Main St");
    EXPECT_EQ(h.row(12), to(20) + "City: Town");
    EXPECT_EQ(h.row(14), to(20) + "State & zip code: IL 1");
    EXPECT_EQ(h.row(16), to(20) + "Today's date (EX May 1 1988): May 1");
}

// No card file at all: opening it would bring a FILE NOT FOUND prompt, so
// what shows proves the waits come before the file is opened.
TEST(LossReport, PrinterAndDiskWaitsComeBeforeTheCardFile) {
    {
        Harness h;
        h.type(senderKeys());
        EXPECT_FALSE(runReport(h));
        // Compares just the 31 characters of the prompt from column 25 on, whatever else stands on
        // the row.
        EXPECT_EQ(h.row(12).substr(24, 31), "Turn on printer and press ENTER") << h.screenDump();
    }
    {
        Harness h;
        // The x does not pass the printer prompt. If it did, the Enter after it would answer the
        // disk wait as well.
        h.type(senderKeys() + "x\r");
        EXPECT_FALSE(runReport(h));
        EXPECT_EQ(h.row(12), to(24) + "Insert DATA disk and press enter") << h.screenDump();
    }
}

TEST(LossReport, CardQuestionsStandAtTheirPlaces) {
    // The question and its space end at column 41, so 40 characters would run from column 42 to
    // 81. The whole name moves to the next row instead of being split.
    const std::string longName(40, 'L');  // does not fit after the question
    const struct {
        std::string name;
        std::string row12;
        std::string row13;
    } cases[] = {
        {"Gold", to(15) + "Do you want a report for : Gold? y", ""},
        {longName, to(15) + "Do you want a report for :", longName + "? y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        testing_support::writeFile(h.cardFile(), cardLine(c.name));
        h.type(senderKeys() + PromptKeys + "y\r");
        EXPECT_FALSE(runReport(h));
        EXPECT_EQ(h.row(12), c.row12) << h.screenDump();
        EXPECT_EQ(h.row(13), c.row13) << h.screenDump();
        EXPECT_EQ(h.row(14), to(15) + "Was card lost or distroyed :?") << h.screenDump();
        // The space after the question is trimmed from the row text above, so the cursor column is
        // what shows it: 14 + 30 characters, then column 45.
        EXPECT_EQ(h.con.screen().cursorColumn(), 45);
    }
}

TEST(LossReport, FinishOverwritesRowFourteenPausesAndLeavesKeysWaiting) {
    Harness h;
    testing_support::writeFile(h.cardFile(), cardLine("Gold"));
    // The final "6" belongs to whatever runs after the report; it must still be waiting when the
    // command returns.
    h.type(senderKeys() + PromptKeys + "\r" + "destroyed\r" + "6");
    ASSERT_TRUE(runReport(h)) << h.screenDump();

    // The typed word began at column 45, so its "d" is gone under the last letter of "End of
    // file".
    EXPECT_EQ(h.row(14), to(15) + "Was card lost or disEnd of fileestroyed");
    EXPECT_EQ(h.row(12), to(15) + "Do you want a report for : Gold?");
    EXPECT_GT(h.keys.slept().count(), 0);
    EXPECT_EQ(h.keys.keysLeft(), 1u) << "the pause must not read the keyboard";
    EXPECT_FALSE(h.p.outputChannel.isOpen());
    EXPECT_FALSE(h.cmd.keepsFiles());
}

TEST(LossReport, AtMostFiftyCardsAreOffered) {
    Harness h;
    std::string file;
    for (int i = 1; i <= 60; ++i) file += cardLine("Card " + std::to_string(i));
    testing_support::writeFile(h.cardFile(), file);
    std::string keys = senderKeys() + PromptKeys;
    // Declining takes one line per card, so 49 of them lead exactly to card 50, whose letter
    // proves that the limit itself is still offered.
    for (int i = 1; i <= 49; ++i) keys += "n\r";
    keys += "\rlost\r";  // card 50
    keys += "\r";        // would answer card 51
    h.type(keys);
    ASSERT_TRUE(runReport(h)) << h.screenDump();
    ASSERT_EQ(h.printer.jobs.size(), 1u);
    EXPECT_EQ(lineOf(h.printer.jobs[0], 5), "Card 50");
    EXPECT_EQ(h.keys.keysLeft(), 1u);
    EXPECT_EQ(h.row(14), questionRowAfterFinish("lost"));
}

TEST(LossReport, FileEndingEarlyOffersOnlyItsWholeCards) {
    struct Case {
        const char* what;
        std::string file;
        int offered;
    };
    // Only complete five-item records count. A blank last line adds no card, and character 26 ends
    // the file, so card B behind it is never offered.
    const Case cases[] = {
        {"empty file", "", 0},
        {"spaces only", "   ", 0},
        {"a card name alone", "\"Gold\"", 0},
        {"ends inside a record", "\"Gold\",\"123\",\"1/84\"", 0},
        {"a whole card, then part of one", cardLine("A") + "\"Gold\",\"123\"", 1},
        {"a blank line after the last record", cardLine("A") + cardLine("B") + "\r\n", 2},
        {"character 26 after the last record", cardLine("A") + "\x1a" + cardLine("B"), 1},
    };
    for (const Case& c : cases) {
        Harness h;
        testing_support::writeFile(h.cardFile(), c.file);
        std::string keys = senderKeys() + PromptKeys;
        for (int i = 0; i < c.offered; ++i) keys += "n\r";
        // One card too many would consume the "6", and one too few would leave an "n" and its
        // Enter unread, so a single key left means the count is exact.
        h.type(keys + "6");
        ASSERT_TRUE(runReport(h)) << c.what << "\n" << h.screenDump();
        EXPECT_EQ(h.keys.keysLeft(), 1u) << c.what;
        EXPECT_EQ(h.row(14), endOfFileRow()) << c.what;
        EXPECT_TRUE(h.printer.jobs.empty()) << c.what;
    }
}

TEST(LossReport, PrinterFaultIsPromptedAndTheLetterPrintedOnce) {
    auto runWith = [](Harness& h, const std::string& extraKeys) {
        testing_support::writeFile(h.cardFile(), cardLine("Gold", "123", "1/84", "Box 1", "Town"));
        h.type(senderKeys() + PromptKeys + "\r" + "lost\r" + extraKeys);
        return runReport(h);
    };
    // A run without a fault supplies the letter that each faulty run must reproduce byte for byte.
    Harness reference;
    ASSERT_TRUE(runWith(reference, ""));
    ASSERT_EQ(reference.printer.jobs.size(), 1u);

    struct Case {
        const char* what;
        dos::Op op;
        dos::Code code;
    };
    const Case cases[] = {
        {"device timeout at open", dos::Op::PrinterOpen, dos::DeviceTimeout},
        {"device fault at delivery", dos::Op::PrinterWrite, dos::DeviceFault},
        {"out of paper at delivery", dos::Op::PrinterWrite, dos::OutOfPaper},
    };
    for (const Case& c : cases) {
        Harness h;
        // Has to be set before runWith, which plays the whole command through to its end.
        h.disk.faults().inject(c.op, c.code);
        // One extra Enter answers the fault prompt. With no keys left and a single job afterwards,
        // the retry neither asked again nor printed a second copy.
        ASSERT_TRUE(runWith(h, "\r")) << c.what << "\n" << h.screenDump();
        EXPECT_EQ(h.row(17), "DEVICE NOT READY. FIX AND PRESS ENTER.") << c.what << "\n" << h.screenDump();
        ASSERT_EQ(h.printer.jobs.size(), 1u) << c.what;
        EXPECT_EQ(h.printer.jobs[0], reference.printer.jobs[0]) << c.what;
        EXPECT_EQ(h.keys.keysLeft(), 0u) << c.what;
        EXPECT_EQ(h.row(14), questionRowAfterFinish("lost")) << c.what;
    }
}

}  // namespace
