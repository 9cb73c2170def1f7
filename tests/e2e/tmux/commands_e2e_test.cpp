// The built program in a real terminal, one road a user takes through each
// command: typing cards and listing them, a loss letter on the printer, a
// deletion, and scrambling the card file and back.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "common/letter.hpp"
#include "e2e/road.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::cardLine;

using testing_support::readFile;
using testing_support::writeFile;

// An 80-column screen row with texts at the given columns (from 1).
std::u32string row(std::initializer_list<std::pair<int, std::u32string>> texts) {
    std::u32string r(80, U' ');
    for (const auto& [column, text] : texts) r.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return r;
}

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    }

    std::string cardFile() const { return dir.path() + "/VAULTREC.DAT"; }
    std::string encodedFile() const { return dir.path() + "/VAULTREC.ENC"; }

    // Title, space bar, data path: the main menu is showing.
    void toMainMenu(Session& s) {
        waitFor(s, 5, 12, U"╔");
        e2e::toMainMenu(s, dir.path() + "/");
    }

    TempDir dir;
};

TEST_F(Road, CardsTypedThenListedOnTheScreen) {
    struct Card {
        std::string name, account, date, address, city;
        std::string typedAddress;  // as the user types it
    } const cards[] = {
        {"Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899", "P.O. Box 100"},
        {"Silver", "99-88", "12/85", "1 Main St, Suite 4", "Dover DE 19901", "\"1 Main St, Suite 4\""},
        {"Bronze", "4000-1", "06/90", "12 Elm Rd", "Austin TX 78701", "12 Elm Rd"},
    };
    Session s(dir.path(), 80, 25);
    toMainMenu(s);

    s.type("2");
    waitFor(s, 1, 35, U"Type END to exit");
    int n = 0;
    for (const Card& c : cards) {
        ++n;
        SCOPED_TRACE(c.name);
        waitFor(s, 3, 1, U"Entry # : " + fromUtf8(std::to_string(n)) + U" ");
        typeCard(s, c.name, c.account, c.date, c.typedAddress, c.city);
    }
    waitFor(s, 3, 1, U"Entry # : 4 ");
    answer(s, 5, 1, U"Name of credit card:? ", "END");
    waitFor(s, 12, 24, U"Insert DATA disk and press enter");
    s.press("Enter");
    waitForMainMenu(s);

    std::string expected;
    for (const Card& c : cards) expected += cardLine(c.name, c.account, c.date, c.address, c.city);
    EXPECT_EQ(readFile(cardFile()), expected);

    listOnTheScreen(s);
    waitFor(s, 22, 26, U"║ Press ENTER to continue. ║");

    const std::vector<std::u32string> screen = s.screen();
    ASSERT_GE(screen.size(), 23u);
    EXPECT_EQ(screen[0], row({{26, U"Credit cards on file to date:"}}));
    EXPECT_EQ(screen[1], row({}));
    EXPECT_EQ(screen[2], row({{1, U"Name"}, {36, U"Account #"}, {65, U"Expiration date"}}));
    EXPECT_EQ(screen[3], row({{1, U"----"}, {36, U"---------"}, {65, U"---------------"}}));
    for (std::size_t i = 0; i < 3; ++i) {
        const Card& c = cards[i];
        EXPECT_EQ(screen[4 + i], row({{1, fromUtf8(c.name)}, {36, fromUtf8(c.account)}, {75, fromUtf8(c.date)}}))
            << c.name;
    }
    EXPECT_EQ(screen[7], row({}));
    EXPECT_EQ(screen[8], row({{34, U"End of file."}}));
    EXPECT_EQ(screen[20].substr(25, 28), U"╔" + std::u32string(26, U'═') + U"╗");
    EXPECT_EQ(screen[21].substr(25, 28), U"║ Press ENTER to continue. ║");
    EXPECT_EQ(screen[22].substr(25, 28), U"╚" + std::u32string(26, U'═') + U"╝");

    // Only Enter leaves the closing frame.
    s.type("x");
    s.press("Escape");
    s.press("Enter");
    waitForMainMenu(s);
    EXPECT_EQ(readFile(cardFile()), expected) << "listing must not change the file";
    exitProgram(s);
}

TEST_F(Road, LossLetterPrintedToThePrintFile) {
    const std::string card =
        cardLine("Gold Card", "4000 1234 5678", "1/84", "P.O. Box 15, Dept 7", "Wilmington DE 19850");
    writeFile(cardFile(), card);
    const std::string printFile = dir.path() + "/letters.prn";
    Session s(dir.path(), 80, 25, "", "WALLETWARD_PRINTER='" + printFile + "'");
    toMainMenu(s);

    reportLoss(s, U"Gold Card");
    waitForMainMenu(s);

    // The job holds the line end after the page's form feed too.
    const std::string expected =
        testing_support::letterJob({"Gold Card", "4000 1234 5678", "P.O. Box 15, Dept 7", "Wilmington DE 19850"}) +
        "\r\n";
    // The letter is one job; it is complete once the menu is back.
    EXPECT_EQ(readFile(printFile), expected);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/printer.out")) << "the letter went to the default printer";
    EXPECT_EQ(readFile(cardFile()), card);
    exitProgram(s);
}

TEST_F(Road, DeletingTheMiddleCard) {
    const std::string a = cardLine("A", "111", "1/90", "1 First St", "Albany NY 12207");
    const std::string b = cardLine("B", "222", "2/91", "2 Second St", "Boston MA 02101");
    const std::string c = cardLine("C", "333", "3/92", "3 Third St", "Chicago IL 60601");
    writeFile(cardFile(), a + b + c);
    Session s(dir.path(), 80, 25);
    toMainMenu(s);

    s.type("4");
    answer(s, 12, 20, U"Enter Credit card name: ", "B");
    waitFor(s, 12, 15, U"B 222 2/91");
    answer(s, 14, 25, U"Is this the record you want Y/N:? ", "y");
    waitFor(s, 21, 28, U"║ Press ENTER to continue ║");
    EXPECT_EQ(s.at(16, 33, 14), U"Record Deleted") << s.dump();
    EXPECT_EQ(s.at(18, 34, 12), U"End of File.") << s.dump();
    EXPECT_EQ(s.at(20, 28, 27), U"╔" + std::u32string(25, U'═') + U"╗");
    EXPECT_EQ(s.at(22, 28, 27), U"╚" + std::u32string(25, U'═') + U"╝");
    s.press("Enter");
    waitForMainMenu(s);

    EXPECT_EQ(readFile(cardFile()), a + c);
    EXPECT_EQ(testing_support::temporariesBeside(cardFile()), "");
    exitProgram(s);
}

TEST_F(Road, EncodeKeepingTheOriginalThenDecodeDeletingTheCopy) {
    const std::string cards = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899") +
                              cardLine("Silver", "99-88", "12/85", "1 Main St, Suite 4", "Dover DE 19901");
    writeFile(cardFile(), cards);
    std::string encoded;
    for (unsigned char ch : cards) encoded += static_cast<char>(ch + 7);  // no code here wraps past 255

    Session s(dir.path(), 80, 25);
    toMainMenu(s);
    s.type("5");

    scrambleToTheQuestion(s, Scramble::Encode, 7);
    EXPECT_EQ(readFile(encodedFile()), encoded);
    s.type("n");

    waitFor(s, 13, 33, U"2 - Decode File");
    EXPECT_EQ(readFile(cardFile()), cards) << "the original was kept";
    // Decoding replaces whatever the card file holds now.
    writeFile(cardFile(), cardLine("Stale", "", "", "", ""));
    scrambleToTheQuestion(s, Scramble::Decode, 7);
    s.type("y");

    waitFor(s, 15, 33, U"3 - Main Menu");
    EXPECT_EQ(readFile(cardFile()), cards);
    EXPECT_FALSE(std::filesystem::exists(encodedFile()));
    answer(s, 19, 32, U"Enter selection:", "3");
    waitForMainMenu(s);
    exitProgram(s);
}

// A file-size limit is a full disk: the DISK FULL prompt, the card file as
// it was, and once the limit is lifted the retry writes the typed card.
TEST_F(Road, FileSizeLimitGivesTheDiskFullPromptAndKeepsTheCards) {
    const std::string old = cardLine("Old", std::string(900, '1'), "1/84", "P.O. Box 1", "Dover DE 19901");
    writeFile(cardFile(), old);
    Session s(dir.path(), 80, 25);
    toMainMenu(s);
    const int pid = s.programPid();
    ASSERT_GT(pid, 0);
    struct rlimit lim {};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &lim), 0);
    const struct rlimit unlimited = lim;
    lim.rlim_cur = 1024;  // the old file fits; with the new card it does not
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &lim, nullptr), 0);

    s.type("2");
    typeCard(s, "New", std::string(60, '2'), "2/85", "1 Main St", "Austin TX 78701");
    answer(s, 5, 1, U"Name of credit card:? ", "END");
    waitFor(s, 12, 24, U"Insert DATA disk and press enter");
    s.press("Enter");
    waitFor(s, 13, 1, U"DISK FULL. REPLACE AND PRESS ENTER.");
    EXPECT_EQ(readFile(cardFile()), old);
    EXPECT_FALSE(s.exitStatus(std::chrono::milliseconds(0))) << s.dump();

    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &unlimited, nullptr), 0);
    s.press("Enter");
    waitForMainMenu(s);
    EXPECT_EQ(readFile(cardFile()),
              old + cardLine("New", std::string(60, '2'), "2/85", "1 Main St", "Austin TX 78701"));
    exitProgram(s);
}

// Typed in a real terminal: café/ is the folder café, and x日本/ (the screen
// cannot show 日本) is refused rather than taken as x/.
TEST_F(Road, TypedDataPathNamesTheFolderTheScreenShows) {
    std::filesystem::create_directory(dir.path() + "/caf\xc3\xa9");
    std::filesystem::create_directory(dir.path() + "/x");
    writeFile(dir.path() + "/caf\xc3\xa9/VAULTREC.DAT", cardLine("Bistro", "77", "1/30", "Rue 1", "Paris"));
    Session s(dir.path(), 80, 25);
    waitFor(s, 22, 26, U"Press SpaceBar to continue");
    s.type(" ");
    // Relative to the folder the program runs in, so that it fits the row.
    answer(s, 12, 23, U"Enter Drive and Path for Data File:", "x\xe6\x97\xa5\xe6\x9c\xac/");
    waitFor(s, 14, 1, U"Character the screen cannot show");
    waitFor(s, 15, 1, U"Redo from start");
    answer(s, 16, 1, U"Enter Drive and Path for Data File:", "caf\xc3\xa9/");
    waitForMainMenu(s);
    listOnTheScreen(s);
    waitFor(s, 5, 1, U"Bistro");
    waitFor(s, 22, 26, U"║ Press ENTER to continue. ║");
    s.press("Enter");
    waitForMainMenu(s);
    exitProgram(s);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/x"));
}

}  // namespace
}  // namespace e2e
