// The built program in a real terminal: what the user sees at start, at the
// main menu and after every way the run can end.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <tuple>

#include "e2e/road.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::u32string repeat(char32_t c, int n) { return std::u32string(static_cast<std::size_t>(n), c); }

using testing_support::readFile;

// Without a terminal the program never takes over one, so these run anywhere.
TEST(CommandLine, ArgumentsAndMissingTerminal) {
    const std::string tryHelp = "Try 'walletward --help'.\n";
    struct {
        std::vector<std::string> args;
        int status;
        std::string inOut;
        std::string err;  // the whole of standard error
    } const cases[] = {
        {{"--help"}, 0, "WALLETWARD_PRINTER", ""},
        {{"-h"}, 0, "WALLETWARD_PRINT_TIMEOUT", ""},
        {{"--version"}, 0, "walletward 3.0\n", ""},
        {{"--vers"}, 0, "walletward 3.0\n", ""},  // long options may be cut short, as GNU ones
        {{"--bogus"}, 2, "", "walletward: unrecognized option '--bogus'\n" + tryHelp},
        {{"-x"}, 2, "", "walletward: invalid option -- 'x'\n" + tryHelp},
        {{"--help=all"}, 2, "", "walletward: option '--help' doesn't allow an argument\n" + tryHelp},
        {{"foo"}, 2, "", "walletward: unknown command 'foo'\n" + tryHelp},
        {{"extra", "args"}, 2, "", "walletward: unknown command 'extra'\n" + tryHelp},
        {{"seal", "a", "b"}, 2, "", "walletward: extra operand 'b'\n" + tryHelp},
        {{"merge", "a", "b", "c"}, 2, "", "walletward: extra operand 'c'\n" + tryHelp},
        {{}, 2, "", "walletward: input and output must be a terminal\n"},  // standard input is /dev/null
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {WALLETWARD_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run(argv);
        const std::string name = c.args.empty() ? "(no args)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << name << ": " << r.out;
        EXPECT_EQ(r.err, c.err) << name;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << name;
        }
    }
    const RunResult help = run({WALLETWARD_BINARY, "--help"});
    EXPECT_NE(help.out.find("WALLETWARD 3.0"), std::string::npos);
    EXPECT_NE(help.out.find("Ctrl-C"), std::string::npos);
    EXPECT_NE(help.out.find("WALLETWARD_LOCK_AFTER"), std::string::npos);
    EXPECT_EQ(run({WALLETWARD_BINARY, "--version"}).out.rfind("walletward 3.0\n", 0), 0u);
}

// A time setting that is not one is refused at start, saying why.
TEST(CommandLine, BadTimeSettingsAreRefusedAtStart) {
    const std::pair<const char*, const char*> cases[] = {
        {"WALLETWARD_PRINT_TIMEOUT=soon",
         "walletward: WALLETWARD_PRINT_TIMEOUT must be a whole number of seconds from 1 to 86400, not 'soon'\n"},
        {"WALLETWARD_LOCK_AFTER=10m",
         "walletward: WALLETWARD_LOCK_AFTER must be a whole number of seconds from 0 (never) to 86400, not '10m'\n"},
    };
    for (const auto& [setting, said] : cases) {
        const RunResult r = run({"env", setting, WALLETWARD_BINARY});
        EXPECT_EQ(r.status, 2) << setting;
        EXPECT_EQ(r.err, said);
    }
}

class InTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    }

    // Frame of the title screen visible, all five texts complete.
    static bool titleComplete(Session& s) {
        return s.at(22, 26, 26) == U"Press SpaceBar to continue" && s.at(5, 12, 1) == U"╔";
    }

    // Start, title, data path: the main menu is showing.
    void toMainMenu(Session& s) {
        ASSERT_TRUE(s.waitUntil([&] { return titleComplete(s); })) << s.dump();
        s.type(" ");
        ASSERT_TRUE(s.waitForText(12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
        s.type(dir.path() + "/");
        s.press("Enter");
        ASSERT_TRUE(s.waitForText(20, 30, U"Enter selection number:")) << s.dump();
    }

    TempDir dir;
};

TEST_F(InTerminal, TitleScreen) {
    Session s(dir.path(), 80, 25);
    ASSERT_TRUE(s.waitUntil([&] { return titleComplete(s); })) << s.dump();
    EXPECT_TRUE(s.alternateScreen());

    EXPECT_EQ(s.at(5, 12, 56), U"╔" + repeat(U'═', 54) + U"╗");
    for (int row = 6; row <= 18; ++row) {
        EXPECT_EQ(s.at(row, 12, 1), U"║") << "row " << row;
        EXPECT_EQ(s.at(row, 67, 1), U"║") << "row " << row;
        EXPECT_EQ(s.at(row, 1, 11), repeat(U' ', 11)) << "row " << row;
    }
    EXPECT_EQ(s.at(19, 12, 56), U"╚" + repeat(U'═', 54) + U"╝");

    EXPECT_EQ(s.at(11, 34, 12), U" WALLETWARD ");
    EXPECT_EQ(s.at(13, 32, 16), U"   Version 3.0  ");
    // The two notice lines: one space, the words, two spaces.
    for (auto [row, column, length] : {std::tuple{16, 21, 38}, std::tuple{18, 20, 40}}) {
        const std::u32string line = s.at(row, column, length);
        EXPECT_EQ(line.front(), U' ') << "row " << row;
        EXPECT_NE(line[1], U' ') << "row " << row;
        EXPECT_EQ(line.substr(line.size() - 2), U"  ") << "row " << row;
        EXPECT_NE(line[line.size() - 3], U' ') << "row " << row;
    }
    EXPECT_EQ(s.at(22, 26, 28), U"Press SpaceBar to continue  ");
    EXPECT_EQ(s.cursor(), (std::pair{23, 1}));

    // Light grey on blue everywhere, row 25 included.
    const auto cells = s.colouredScreen();
    ASSERT_GE(cells.size(), 25u);
    int wrong = 0;
    for (int row = 0; row < 25; ++row) {
        ASSERT_GE(cells[static_cast<std::size_t>(row)].size(), 80u) << "row " << row + 1;
        for (int col = 0; col < 80; ++col) {
            const ScreenCell& c = cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
            if (c.fg != 7 || c.bg != 4) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(InTerminal, DataPathMainMenuAndExit) {
    Session s(dir.path(), 80, 25);
    toMainMenu(s);

    EXPECT_EQ(s.at(4, 12, 56), U"╔" + repeat(U'═', 54) + U"╗");
    for (int row = 5; row <= 21; ++row) {
        EXPECT_EQ(s.at(row, 12, 1), U"║") << "row " << row;
        EXPECT_EQ(s.at(row, 67, 1), U"║") << "row " << row;
    }
    EXPECT_EQ(s.at(22, 12, 56), U"╚" + repeat(U'═', 54) + U"╝");
    struct {
        int row;
        int column;
        std::u32string text;
    } const texts[] = {
        {6, 34, U"*** MENU ***"},
        {8, 24, U"1 - Display credit card data"},
        {10, 24, U"2 - Create/add credit card data"},
        {12, 24, U"3 - Report lost or damaged cards"},
        {14, 24, U"4 - Delete credit card"},
        {16, 24, U"5 - Encode/Decode data file"},
        {18, 24, U"6 - Exit program"},
        {20, 30, U"Enter selection number:"},
    };
    for (const auto& t : texts) EXPECT_EQ(s.at(t.row, t.column, static_cast<int>(t.text.size())), t.text);
    EXPECT_EQ(s.cursor(), (std::pair{21, 1}));

    // Keys the menu does not take change nothing.
    s.type("0x9");
    s.press("F1");
    s.press("Escape");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(s.alternateScreen());
    EXPECT_EQ(s.at(6, 34, 12), U"*** MENU ***");

    s.type("6");
    EXPECT_EQ(s.exitStatus(), std::optional<int>(0));
    EXPECT_TRUE(s.waitForText(1, 1, U"rc=0")) << s.dump();
    EXPECT_FALSE(s.alternateScreen());
    EXPECT_FALSE(showsAnywhere(s, U"MENU")) << s.dump();
    EXPECT_EQ(readFile(dir.path() + "/stty.before"), readFile(dir.path() + "/stty.after"));
}

// However the run is stopped, the user gets the terminal back as it was: the
// primary screen (nothing of the cards in it), the modes of before.
TEST_F(InTerminal, TerminalRestoredWhenStopped) {
    struct {
        const char* name;
        int signal;        // sent to the program, or 0 to press Ctrl-C
        int status;        // as the shell sees it
    } const cases[] = {
        {"Ctrl-C", 0, 130},
        {"SIGTERM", SIGTERM, 128 + SIGTERM},
        {"SIGHUP", SIGHUP, 128 + SIGHUP},
        {"SIGSEGV", SIGSEGV, 128 + SIGSEGV},
        {"SIGUSR1", SIGUSR1, 128 + SIGUSR1},  // or any signal that ends a process
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir run;
        Session s(run.path(), 80, 25);
        ASSERT_TRUE(s.waitUntil([&] { return titleComplete(s); })) << s.dump();
        s.type(" ");
        ASSERT_TRUE(s.waitForText(12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
        s.type(run.path() + "/");
        s.press("Enter");
        ASSERT_TRUE(s.waitForText(6, 34, U"*** MENU ***")) << s.dump();

        ASSERT_NO_FATAL_FAILURE(e2e::stopWith(s, c.signal));
        EXPECT_EQ(s.exitStatus(), std::optional<int>(c.status));
        const std::u32string rc = U"rc=" + fromUtf8(std::to_string(c.status));
        EXPECT_TRUE(s.waitUntil([&] { return showsAnywhere(s, rc); })) << s.dump();
        EXPECT_FALSE(s.alternateScreen());
        EXPECT_FALSE(showsAnywhere(s, U"MENU")) << s.dump();
        EXPECT_FALSE(showsAnywhere(s, U"═")) << s.dump();
        EXPECT_EQ(readFile(run.path() + "/stty.before"), readFile(run.path() + "/stty.after"));
    }
}

// A terminal the program cannot drive is refused before anything of it is
// changed.
TEST_F(InTerminal, UnusableTerminalType) {
    for (const char* term : {"TERM=no-such-terminal", "TERM=dumb"}) {
        SCOPED_TRACE(term);
        TempDir run;
        Session s(run.path(), 80, 25, "", term);
        EXPECT_EQ(s.exitStatus(), std::optional<int>(2));
        EXPECT_NE(readFile(run.path() + "/stderr").find("terminal type"), std::string::npos);
        EXPECT_EQ(readFile(run.path() + "/stty.before"), readFile(run.path() + "/stty.after"));
        EXPECT_FALSE(s.alternateScreen());
    }
}

TEST_F(InTerminal, SmallTerminalWaitsForResizeAndThrowsKeysAway) {
    Session s(dir.path(), 70, 20);
    ASSERT_TRUE(s.waitUntil([&] { return showsAnywhere(s, U"this one is 70 x 20"); })) << s.dump();
    EXPECT_EQ(s.at(1, 1, 48), U"WALLETWARD needs a terminal of at least 80 x 25;");
    // Typed while the screen cannot be shown, at a screen nobody sees:
    // thrown away, so the title still waits for its space bar. A key whose
    // sequence begins with Escape is not Escape, which would leave.
    s.type(" ");
    s.press("Up");
    s.type("x");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(showsAnywhere(s, U"Enter Drive"));

    s.resize(80, 25);
    EXPECT_TRUE(s.waitUntil([&] { return titleComplete(s); })) << s.dump();
    EXPECT_FALSE(showsAnywhere(s, U"needs a terminal"));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(showsAnywhere(s, U"Enter Drive")) << s.dump();
    s.type(" ");
    EXPECT_TRUE(s.waitForText(12, 23, U"Enter Drive and Path for Data File:")) << s.dump();

    // Shrinking again hides the screen; growing shows it as it was.
    s.resize(60, 25);
    EXPECT_TRUE(s.waitUntil([&] { return showsAnywhere(s, U"60 x 25"); })) << s.dump();
    s.resize(100, 30);
    // A larger terminal shows the screen in its middle.
    EXPECT_TRUE(s.waitForText(12 + 2, 23 + 10, U"Enter Drive and Path for Data File:")) << s.dump();
    // The cursor may come in a write of its own after the text.
    EXPECT_TRUE(s.waitUntil([&] { return s.cursor() == std::pair{12 + 2, 58 + 10}; })) << s.dump();
}

// A lone Escape reaches the program as a key of its own once the terminal's
// wait for the rest of a sequence is over: the line editor clears the line.
TEST_F(InTerminal, EscapeKeyThroughTheTerminal) {
    Session s(dir.path(), 80, 25);
    ASSERT_TRUE(s.waitUntil([&] { return titleComplete(s); })) << s.dump();
    s.type(" ");
    ASSERT_TRUE(s.waitForText(12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
    s.type("abc");
    ASSERT_TRUE(s.waitForText(12, 58, U"abc")) << s.dump();
    s.press("Escape");
    EXPECT_TRUE(s.waitForText(12, 58, U"   ")) << s.dump();
    EXPECT_EQ(s.cursor(), (std::pair{12, 58}));
}

TEST_F(InTerminal, SpaceTypedDuringTheRevealIsKept) {
    Session s(dir.path(), 80, 25);
    ASSERT_TRUE(s.waitUntil([&] { return s.at(5, 12, 1) == U"╔"; }, 20s)) << s.dump();
    s.type("x ");
    EXPECT_TRUE(s.waitForText(12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
}

}  // namespace
}  // namespace e2e
