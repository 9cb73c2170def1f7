// The built program printing through a real print server: a CUPS queue of
// the test's own, reached by `lp` as a user's WALLETWARD_PRINTER names it,
// and print commands that fail or never end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/letter.hpp"
#include "e2e/cups_server.hpp"
#include "e2e/road.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::u32string NotReady = U"DEVICE NOT READY. FIX AND PRESS ENTER.";

using testing_support::readFile;
using testing_support::writeFile;

// `line` padded with spaces to column `column` - 1, then `text`.
std::string at(std::string line, int column, const std::string& text) {
    line.resize(static_cast<std::size_t>(column - 1), ' ');
    return line + text;
}

// The two cards of the card file, and the jobs they make.
const std::string CardFile =
    "\"Gold Card\",\"4000 1234\",\"1/84\",\"P.O. Box 15\",\"Wilmington DE 19850\"\r\n"
    "\"Silver\",\"99-88\",\"12/85\",\"1 Main St\",\"Dover DE 19901\"\r\n";

// What the queue's printer receives for the listing: the job without the
// line end after its last form feed.
std::string listingAsReceived() {
    return at("", 26, "Credit cards on file to date:") + "\r\n\r\n" +
           at(at("Name", 36, "Account #"), 65, "Expiration date") + "\r\n" +
           at(at("----", 36, "---------"), 65, "---------------") + "\r\n" +
           at(at("Gold Card", 36, "4000 1234"), 75, "1/84") + "\r\n" +
           at(at("Silver", 36, "99-88"), 75, "12/85") + "\r\n" + "\r\n" + at("", 34, "End of file.") + "\r\n\x0c";
}

std::string letterAsReceived() {
    return testing_support::letterJob({"Gold Card", "4000 1234", "P.O. Box 15", "Wilmington DE 19850"});
}

class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        writeFile(dir.path() + "/VAULTREC.DAT", CardFile);
    }

    void toMainMenu(Session& s) { e2e::toMainMenu(s, dir.path() + "/"); }

    static std::string lpSetting(const CupsServer& cups) {
        return "CUPS_SERVER='" + cups.socket() + "' WALLETWARD_PRINTER='|lp -d office -t \"$WALLETWARD_JOB\"'";
    }

    bool waitForJobs(CupsServer& cups, int n) {
        return waitUntil([&] { return cups.completedJobs("office") >= n; }, Patience);
    }

    TempDir dir;
    TempDir spool;
};

// Through `lp` to a queue that passes the job on unchanged: the printer gets
// the job's bytes (no line end after the last page, so no empty page), and
// the queue names each job by its kind.
TEST_F(Printing, CupsQueueGetsTheListingAndTheLetterAsSent) {
    CupsServer cups;
    if (!cups.skipReason().empty()) GTEST_SKIP() << cups.skipReason();
    const std::string out = spool.path() + "/office.out";
    ASSERT_TRUE(cups.addPassthruQueue("office", out)) << cups.log();
    ::chmod(spool.path().c_str(), 01777);

    try {
        Session s(dir.path(), 80, 25, "", lpSetting(cups));
        toMainMenu(s);

        listOnThePrinter(s);
        waitFor(s, 22, 26, U"║ Press ENTER to continue. ║");
        ASSERT_TRUE(waitForJobs(cups, 1)) << cups.log();
        EXPECT_EQ(readFile(out), listingAsReceived());
        EXPECT_EQ(cups.jobTitle(1), "Card listing");
        s.press("Enter");
        waitForMainMenu(s);

        reportLoss(s, U"Gold Card");
        answer(s, 12, 15, U"Do you want a report for : Silver? ", "n");
        waitForMainMenu(s);
        ASSERT_TRUE(waitForJobs(cups, 2)) << cups.log();
        EXPECT_EQ(readFile(out), letterAsReceived());
        EXPECT_EQ(cups.jobTitle(2), "Loss letter - Gold Card");
        EXPECT_EQ(rowOf(s, NotReady), 0) << s.dump();
    } catch (const Stuck&) {
    }
}

// A queue that rejects jobs: lp's reason stands on row 25 beside the prompt;
// once the queue accepts again, Enter prints the letter once.
TEST_F(Printing, RejectingQueueShowsLpsReasonThenPrintsOnce) {
    CupsServer cups;
    if (!cups.skipReason().empty()) GTEST_SKIP() << cups.skipReason();
    const std::string out = spool.path() + "/office.out";
    ASSERT_TRUE(cups.addPassthruQueue("office", out)) << cups.log();
    ::chmod(spool.path().c_str(), 01777);
    ASSERT_TRUE(cups.command("cupsreject", "office"));

    try {
        Session s(dir.path(), 80, 25, "", lpSetting(cups));
        toMainMenu(s);
        reportLoss(s, U"Gold Card");
        waitAnywhere(s, NotReady);
        const int promptRow = rowOf(s, NotReady);
        EXPECT_EQ(s.at(promptRow, 1, 38), NotReady) << s.dump();
        const std::u32string reason = U"lp: Destination \"office\" is not accepting jobs.";
        EXPECT_EQ(s.at(25, 1, 80), reason + std::u32string(80 - reason.size(), U' ')) << s.dump();
        EXPECT_EQ(s.cursor(), (std::pair{promptRow, 39}));

        ASSERT_TRUE(cups.command("cupsaccept", "office"));
        s.press("Enter");
        answer(s, 12, 15, U"Do you want a report for : Silver? ", "n");
        waitForMainMenu(s);
        ASSERT_TRUE(waitForJobs(cups, 1)) << cups.log();
        std::this_thread::sleep_for(500ms);  // a second job would show by now
        EXPECT_EQ(cups.completedJobs("office"), 1);
        EXPECT_EQ(readFile(out), letterAsReceived());
        // The row was given back: blank, as before the prompt.
        EXPECT_EQ(s.at(25, 1, 80), std::u32string(80, U' '));
    } catch (const Stuck&) {
    }
}

// A print command that fails without a word: the prompt says how it ended
// on row 25, also after an entry has opened the viewport to row 25; Escape
// leaves the prompt and the command, and nothing is printed.
TEST_F(Printing, ASilentFailureSaysItsExitStatusAndEscapeLeaves) {
    try {
        Session s(dir.path(), 80, 25, "", "WALLETWARD_PRINTER='|cat >/dev/null; exit 3'");
        toMainMenu(s);
        s.type("2");
        waitFor(s, 1, 35, U"Type END to exit");
        answer(s, 5, 1, U"Name of credit card:? ", "END");
        waitFor(s, 12, 24, U"Insert DATA disk and press enter");
        s.press("Enter");
        waitForMainMenu(s);

        listOnThePrinter(s);
        waitAnywhere(s, NotReady);
        const int promptRow = rowOf(s, NotReady);
        const std::u32string reason = U"The print command ended with exit status 3.";
        EXPECT_EQ(s.at(25, 1, 80), reason + std::u32string(80 - reason.size(), U' ')) << s.dump();
        EXPECT_EQ(s.cursor(), (std::pair{promptRow, 39}));

        s.press("Escape");
        waitForMainMenu(s);
        EXPECT_EQ(s.at(25, 1, 80), std::u32string(80, U' '));
        exitProgram(s);
    } catch (const Stuck&) {
    }
}

// A print command that never ends is ended when its time is up: the prompt
// says so, and after Enter the job is printed whole.
TEST_F(Printing, CommandPastItsTimeLimitGetsThePromptThenPrints) {
    const std::string out = spool.path() + "/letter";
    const std::string go = spool.path() + "/go";
    const std::string setting = "WALLETWARD_PRINT_TIMEOUT=3 WALLETWARD_PRINTER='|cat > \"" + out + "\"; test -e \"" +
                                go + "\" || exec sleep 60'";
    try {
        Session s(dir.path(), 80, 25, "", setting);
        toMainMenu(s);
        reportLoss(s, U"Gold Card");
        waitAnywhere(s, NotReady);
        const std::u32string said = U"The print command did not end within 3 s and was stopped.";
        EXPECT_EQ(s.at(25, 1, static_cast<int>(said.size())), said) << s.dump();

        writeFile(go, "");
        s.press("Enter");
        answer(s, 12, 15, U"Do you want a report for : Silver? ", "n");
        waitForMainMenu(s);
        EXPECT_EQ(readFile(out), letterAsReceived());
    } catch (const Stuck&) {
    }
}

}  // namespace
}  // namespace e2e
