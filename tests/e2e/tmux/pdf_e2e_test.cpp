// The built program printing to a folder of PDF documents, read back with
// the tools a person would use: a listing, two letters for one card, and a
// disk that fills up while a letter is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/letter.hpp"
#include "common/pdf_tools.hpp"
#include "common/small_disk.hpp"
#include "dos/cp437.hpp"
#include "dos/error.hpp"
#include "typeset/pdf_job.hpp"
#include "printer/printer.hpp"
#include "e2e/road.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::cardLine;
using testing_support::runTool;
using testing_support::shellQuoted;

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Text at columns (from 1) of one line, as pdftotext gives it back.
std::string line(std::initializer_list<std::pair<std::size_t, std::string>> texts) {
    std::string out;
    for (const auto& [column, text] : texts) {
        // Columns must rise and no text may run into the next one, as the subtraction is unsigned
        // and would wrap to a huge count. With "Name" at 1 and "Account #" at 36, the gap is 36 -
        // 1 - 4 = 31 spaces.
        out += spaces(column - 1 - out.size());
        out += text;
    }
    return out;
}

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    // With the error code, a folder that is missing or cannot be opened gives an empty set instead
    // of an exception, so an empty result does not show that the folder exists.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
    // gives 0, which matches neither 0700 nor 0600, so a missing file fails the checks below.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PdfRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        if (!testing_support::pdfToolsInstalled()) GTEST_SKIP() << "poppler-utils or qpdf is not installed";
        // Taken before the program starts, so a run that crosses midnight dates its file either
        // with this day or with the day fileNamed() asks for afterwards.
        today = printer::localDate();
    }

    std::string cardFile() const { return dir.path() + "/VAULTREC.DAT"; }

    // The environment of a run that prints to `folder` on A4.
    static std::string printingTo(const std::string& folder) {
        // Shell assignments, put in front of the command that starts the program. The A4 paper has
        // to agree with the grid pagesOf() reads by.
        return "PAPERSIZE=a4 WALLETWARD_PRINTER=" + shellQuoted("pdf:" + folder);
    }

    // A file of the folder named `stem` and today's date (or tomorrow's,
    // when the run went past midnight).
    std::string fileNamed(const std::string& folder, const std::string& stem, const std::string& suffix = "") {
        for (const std::string& date : {today, printer::localDate()}) {
            const std::string path = folder + "/" + stem + date + suffix + ".pdf";
            if (fs::exists(path)) return path;
        }
        // Neither date has a file: today's path is returned all the same, so the caller's
        // comparison fails with the expected name in its message.
        return folder + "/" + stem + today + suffix + ".pdf";
    }

    // The lines of each page of `pdf`, on the A4 grid.
    static std::vector<std::vector<std::string>> pagesOf(const std::string& pdf) {
        // The grid is asked of the typesetter itself instead of being written out here, so the
        // reading follows its column width and margin. The margin divided by the column width is
        // rounded to a whole number of columns.
        typeset::PdfTypesetter t;
        const typeset::PageGrid g = t.grid(typeset::a4Paper());
        return testing_support::pdfPageLines(pdf, g.column, static_cast<int>(std::lround(g.left / g.column)));
    }

    // This member hides the free function of the same name, so the call inside needs its e2e::
    // qualifier.
    void toMainMenu(Session& s) { e2e::toMainMenu(s, dir.path() + "/"); }

    // The letter's lines for the card as reportLoss() types it, as they read
    // from the page.
    static std::vector<std::string> letterLines(const std::string& cardName) {
        // Everything but the name is fixed here, so a test that compares with these lines must put
        // the same account number, address and city in its card file.
        return testing_support::letterLines({cardName, "4000 1234 5678", "P.O. Box 15, Dept 7", "Wilmington DE 19850"});
    }

    TempDir dir;
    std::string today;
};

TEST_F(PdfRoad, ListingOf25CardsIsOnePageOfItsLines) {
    std::string file;
    // The month and year vary with k: card 1 gets 2/91, card 11 gets 12/91 and card 25 gets 2/95.
    // The loop that builds the expected lines repeats these formulas and must change with them.
    for (int k = 1; k <= 25; ++k)
        file += cardLine("Card " + std::to_string(k), "4000-" + std::to_string(1000 + k),
                         std::to_string(k % 12 + 1) + "/9" + std::to_string(k % 10), "P.O. Box " + std::to_string(k),
                         "Dover DE 19901");
    testing_support::writeFile(cardFile(), file);
    // Neither level exists yet, so the program has to create both; the modes of both are checked
    // after the run.
    const std::string folder = dir.path() + "/documents/letters";
    Session s(dir.path(), 80, 25, "", printingTo(folder));
    try {
        toMainMenu(s);
        listOnThePrinter(s);
        waitFor(s, 22, 26, U"║ Press ENTER to continue. ║");
        s.press("Enter");
        waitForMainMenu(s);
        exitProgram(s);
    } catch (const Stuck&) {
        return;
    }

    EXPECT_EQ(modeOf(dir.path() + "/documents"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    const std::string pdf = fileNamed(folder, "card-listing-");
    // The whole set is compared, so a temporary file left beside the document fails the test too.
    EXPECT_EQ(namesIn(folder), std::set<std::string>{fs::path(pdf).filename().string()});
    EXPECT_EQ(modeOf(pdf), 0600u);
    EXPECT_EQ(testing_support::pdfInfoField(pdf, "Pages"), "1");
    EXPECT_EQ(testing_support::pdfInfoField(pdf, "Title"), "Card listing");
    EXPECT_EQ(testing_support::pdfInfoField(pdf, "Creator"), "walletward 3.0");
    const auto check = runTool("qpdf --check " + shellQuoted(pdf));
    EXPECT_EQ(check.status, 0) << check.out;

    std::vector<std::string> expected = {
        line({{26, "Credit cards on file to date:"}}),
        "",
        line({{1, "Name"}, {36, "Account #"}, {65, "Expiration date"}}),
        line({{1, "----"}, {36, "---------"}, {65, "---------------"}}),
    };
    // The date starts at column 75 whatever its length: 12/91 ends at 79, under the last letter of
    // the heading, and 2/91 at 78.
    for (int k = 1; k <= 25; ++k)
        expected.push_back(line({{1, "Card " + std::to_string(k)}, {36, "4000-" + std::to_string(1000 + k)},
                                 {75, std::to_string(k % 12 + 1) + "/9" + std::to_string(k % 10)}}));
    expected.push_back("");
    expected.push_back(line({{34, "End of file."}}));
    // Four heading lines, 25 cards and two closing lines make 31 lines, all in the single inner
    // vector that stands for page one.
    EXPECT_EQ(pagesOf(pdf), std::vector<std::vector<std::string>>{expected});
}

// The card name's literal is split after \x9a because a hex escape takes in every hex digit that
// follows, and the "be" of "ber" would become part of it.
TEST_F(PdfRoad, TwoLettersForOneCardAreTwoFilesWithItsAccentedName) {
    // "Café Über £" in the card file's code page.
    testing_support::writeFile(cardFile(), cardLine("Caf\x82 \x9a" "ber \x9c", "4000 1234 5678", "1/84",
                                                  "P.O. Box 15, Dept 7", "Wilmington DE 19850"));
    const std::string folder = dir.path() + "/letters";
    Session s(dir.path(), 80, 25, "", printingTo(folder));
    try {
        toMainMenu(s);
        // Both letters come from one run and the same card, so the second meets a file that
        // already has its name.
        for (int letter = 0; letter < 2; ++letter) {
            reportLoss(s, U"Café Über £");
            waitForMainMenu(s);
        }
        exitProgram(s);
    } catch (const Stuck&) {
        return;
    }

    // In the file name the accents are dropped, spaces become hyphens and the pound sign goes,
    // while the title checked below keeps all of them. The second letter's -2 comes after the
    // date.
    const std::string first = fileNamed(folder, "loss-letter-Cafe-Uber-");
    const std::string second = fileNamed(folder, "loss-letter-Cafe-Uber-", "-2");
    EXPECT_EQ(namesIn(folder),
              (std::set<std::string>{fs::path(first).filename().string(), fs::path(second).filename().string()}));
    for (const std::string& pdf : {first, second}) {
        SCOPED_TRACE(pdf);
        EXPECT_EQ(modeOf(pdf), 0600u);
        EXPECT_EQ(testing_support::pdfInfoField(pdf, "Pages"), "1");
        EXPECT_EQ(testing_support::pdfInfoField(pdf, "Title"), "Loss letter - Café Über £");
        const auto check = runTool("qpdf --check " + shellQuoted(pdf));
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(pagesOf(pdf), std::vector<std::vector<std::string>>{letterLines("Café Über £")});
    }
}

// Every local user can read a process's command line in /proc: the
// typesetter is started with no text of the card, traced from the run's
// start, and its document still carries the card's name as its title.
TEST_F(PdfRoad, TheTypesetterIsStartedWithNoTextOfTheCard) {
    if (runTool("strace -V").status != 0) GTEST_SKIP() << "strace is not installed";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the run makes itself non-dumpable at its start, and from then on only a tracer "
                        "with CAP_SYS_PTRACE can read the arguments it passes to execve";
    testing_support::writeFile(cardFile(), cardLine("Gold Quokka", "4000 1234 5678", "1/84", "P.O. Box 15, Dept 7",
                                                  "Wilmington DE 19850"));
    const std::string folder = dir.path() + "/letters";
    // In the strace command below, -f follows child processes, where the typesetter is started,
    // and the large -s keeps long arguments from being cut short, which could hide card text from
    // the search.
    const std::string trace = dir.path() + "/execve.trace";
    // LeakSanitizer cannot work under a tracer.
    Session s(dir.path(), 80, 25, "",
              printingTo(folder) + " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -s 100000 -e trace=execve -o " +
                  shellQuoted(trace));
    try {
        toMainMenu(s);
        reportLoss(s, U"Gold Quokka");
        waitForMainMenu(s);
        exitProgram(s);
    } catch (const Stuck&) {
        return;
    }

    const std::string calls = testing_support::readFile(trace);
    // Shows that the trace caught the typesetter's start with its arguments readable. Without
    // this, the searches for card text could pass on a trace that holds nothing to find.
    EXPECT_NE(calls.find("walletward-typeset\", [\""), std::string::npos) << calls;
    // The whole trace is searched, not just the typesetter's call. As the finished file's name
    // contains "Quokka", passing that path as an argument would fail here as well.
    for (const char* text : {"Quokka", "1234 5678", "Wilmington"}) EXPECT_EQ(calls.find(text), std::string::npos) << text;
    const std::string pdf = fileNamed(folder, "loss-letter-Gold-Quokka-");
    EXPECT_EQ(testing_support::pdfInfoField(pdf, "Title"), "Loss letter - Gold Quokka");
    EXPECT_EQ(pagesOf(pdf), std::vector<std::vector<std::string>>{letterLines("Gold Quokka")});
}

// A tmpfs of the test's own that the letter does not fit on; mounting needs
// root, as CI runs the tests.
TEST_F(PdfRoad, ALetterOnAFullDiskPromptsAndIsWrittenOnceWholeWhenSpaceIsFreed) {
    const std::string mnt = dir.path() + "/mnt";
    fs::create_directory(mnt);
    testing_support::SmallDisk disk(mnt, 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why() << "; run the tests as root for the full-disk case";

    testing_support::writeFile(cardFile(), cardLine("Gold Card", "4000 1234 5678", "1/84", "P.O. Box 15, Dept 7",
                                                  "Wilmington DE 19850"));
    // The folder is made before the disk is filled, so the lack of space meets the letter and not
    // the making of its folder. The card file lies outside the mount and stays readable.
    const std::string folder = mnt + "/letters";
    fs::create_directory(folder);
    ASSERT_TRUE(disk.leaveFree(0));
    Session s(dir.path(), 80, 25, "", printingTo(folder));
    try {
        toMainMenu(s);
        reportLoss(s, U"Gold Card");
        waitAnywhere(s, U"DEVICE NOT READY. FIX AND PRESS ENTER.");
        // Why, on the bottom row.
        const std::u32string why = fromUtf8(dos::cp437ToUtf8(dos::systemSaid(ENOSPC, folder)));
        // Polled, since the reason may reach the bottom row a moment after the prompt is seen.
        EXPECT_TRUE(s.waitUntil([&] { return s.screen().back().find(why) != std::u32string::npos; }, Patience))
            << s.dump();
        EXPECT_TRUE(namesIn(folder).empty()) << "nothing of the letter on the full disk";

        // Room must be made before Enter is pressed, or the new attempt would meet the same full
        // disk.
        disk.makeRoom();
        s.press("Enter");
        waitForMainMenu(s);
        exitProgram(s);
    } catch (const Stuck&) {
        return;
    }
    const std::string pdf = fileNamed(folder, "loss-letter-Gold-Card-");
    // Exactly one file, without a -2 suffix: the failed attempt neither used up the name nor left
    // anything behind.
    EXPECT_EQ(namesIn(folder), std::set<std::string>{fs::path(pdf).filename().string()});
    const auto check = runTool("qpdf --check " + shellQuoted(pdf));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(pagesOf(pdf), std::vector<std::vector<std::string>>{letterLines("Gold Card")});
}

}  // namespace
}  // namespace e2e
