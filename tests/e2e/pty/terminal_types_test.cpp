// The program on the terminals Debian has descriptions for, each in a real
// pseudo-terminal read by a terminal emulator (libvterm): it starts, draws
// its frames, colours where the description has colours, edits an answer;
// and in a locale of another character set than UTF-8, the frames come from
// the terminal's line drawing set and the letters in that locale's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "e2e/tmux_driver.hpp"
#include "e2e/program_in_pty.hpp"
#include "e2e/vterm_session.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ptyterm::Session;

using ptyterm::Patience;
using ptyterm::Quiet;
using ptyterm::settleOn;

std::u32string repeat(char32_t c, int n) { return std::u32string(static_cast<std::size_t>(n), c); }

// The title, the space bar, and the data path question showing.
bool toDataPathQuestion(Session& s) {
    if (!settleOn(s, 22, 26, U"Press SpaceBar to continue")) return false;
    s.send(" ");
    return settleOn(s, 12, 23, U"Enter Drive and Path for Data File:");
}

struct Term {
    const char* name;
    bool colours;
};

// The four everyday kinds: the Linux console, a monochrome DEC terminal,
// screen and tmux, xterm and its kin.
const Term EveryDay[] = {
    {"linux", true},
    {"vt100", false},
    {"screen-256color", true},
    {"xterm-256color", true},
};

TEST(TerminalTypes, TitleMenuAndAnEditedAnswer) {
    for (const Term& t : EveryDay) {
        SCOPED_TRACE(t.name);
        testing_support::TempDir dir;
        Session s(ptyterm::programIn(dir.path(), t.name));

        ASSERT_TRUE(settleOn(s, 22, 26, U"Press SpaceBar to continue") && settleOn(s, 5, 12, U"╔")) << s.dump();
        EXPECT_EQ(s.text(5, 12, 56), U"╔" + repeat(U'═', 54) + U"╗");
        for (int row = 6; row <= 18; ++row) {
            EXPECT_EQ(s.text(row, 12, 1), U"║") << "row " << row;
            EXPECT_EQ(s.text(row, 67, 1), U"║") << "row " << row;
        }
        EXPECT_EQ(s.text(19, 12, 56), U"╚" + repeat(U'═', 54) + U"╝");
        EXPECT_EQ(s.text(11, 34, 12), U" WALLETWARD ");
        // Light grey on blue where the terminal has colours; the terminal's
        // own where it has none, with nothing drawn in their place.
        for (auto [row, col] : {std::pair{1, 1}, {5, 12}, {11, 35}, {25, 80}}) {
            const ptyterm::Cell c = s.cell(row, col);
            EXPECT_EQ(c.fg, t.colours ? 7 : -1) << row << "," << col;
            EXPECT_EQ(c.bg, t.colours ? 4 : -1) << row << "," << col;
            EXPECT_FALSE(c.reverse || c.underline || c.blink) << row << "," << col;
        }

        s.send(" ");
        ASSERT_TRUE(settleOn(s, 12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
        // Typed, the cursor back one, the character before it rubbed out,
        // another typed in its place.
        s.send("abd");
        s.send("\x1b[D");
        s.send("\x7f");
        s.send("c");
        ASSERT_TRUE(settleOn(s, 12, 58, U"acd ")) << s.dump();
        EXPECT_EQ(s.cursor(), (std::pair{12, 60}));
        s.send("\x1b");  // Escape clears the answer
        ASSERT_TRUE(settleOn(s, 12, 58, U"    ")) << s.dump();
        s.send(dir.path() + "/\r");
        ASSERT_TRUE(settleOn(s, 20, 30, U"Enter selection number:")) << s.dump();
        EXPECT_EQ(s.text(4, 12, 56), U"╔" + repeat(U'═', 54) + U"╗");
        EXPECT_EQ(s.text(6, 34, 12), U"*** MENU ***");
        EXPECT_EQ(s.text(18, 24, 16), U"6 - Exit program");
        EXPECT_EQ(s.cursor(), (std::pair{21, 1}));

        s.send("6");
        EXPECT_EQ(s.waitExit(Patience), 0) << s.dump();
    }
}

// Characters code page 437 lacks, pasted into an answer, are not taken:
// the terminal's bell rings once for the paste, and the rest stays.
TEST(TerminalTypes, APastedCharacterTheCardFileCannotHoldRingsTheBell) {
    testing_support::TempDir dir;
    Session s(ptyterm::programIn(dir.path(), "xterm-256color"));
    ASSERT_TRUE(toDataPathQuestion(s)) << s.dump();
    const auto bells = [&s] { return std::count(s.transcript().begin(), s.transcript().end(), '\a'); };
    const auto before = bells();
    s.send("\xc3\x98rsted \xe2\x82\xac" "5 \xc3\xbc");  // Ørsted €5 ü
    ASSERT_TRUE(settleOn(s, 12, 58, U"rsted 5 ü ")) << s.dump();
    EXPECT_EQ(bells(), before + 1);
    s.send("\x1b");
    ASSERT_TRUE(settleOn(s, 12, 58, U"          ")) << s.dump();
    EXPECT_EQ(bells(), before + 1);
    s.send(dir.path() + "/\r6");
    EXPECT_EQ(s.waitExit(Patience), 0) << s.dump();
}

// Once the screen is given back, the run says where its printing went.
TEST(TerminalTypes, WherePrintJobsWentIsSaidAfterTheScreenIsGivenBack) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir.path() + "/VAULTREC.DAT", "\"Visa\",\"1\",\"1/99\",\"Box 1\",\"Town\"\r\n");
    Session s(ptyterm::programIn(dir.path(), "xterm-256color"));
    ASSERT_TRUE(toDataPathQuestion(s)) << s.dump();
    s.send(dir.path() + "/\r1");
    ASSERT_TRUE(settleOn(s, 12, 21, U" Send output to [S]creen or [P]rinter ")) << s.dump();
    s.send("P\r");
    ASSERT_TRUE(settleOn(s, 12, 24, U"Insert DATA disk and press enter")) << s.dump();
    s.send("\r");
    ASSERT_TRUE(settleOn(s, 22, 27, U" Press ENTER to continue. ")) << s.dump();
    s.send("\r6");
    EXPECT_EQ(s.waitExit(Patience), 0) << s.dump();
    const std::string said = "walletward: card listing added to " + dir.path() + "/printer.out\r\n";
    const std::size_t at = s.transcript().rfind(said);
    ASSERT_NE(at, std::string::npos) << s.transcript().substr(s.transcript().size() - 300);
    EXPECT_EQ(at + said.size(), s.transcript().size());
    EXPECT_FALSE(s.alternateScreen());
}

// 80 x 24, the first size of xterm and its kin: a terminal that takes a
// resize request is asked for 80 x 25 at start and for its old size at the
// end; one that does not, or one that keeps its size (screen, tmux, the
// Linux console), is sent no request and shows the notice.
TEST(TerminalTypes, EightyByTwentyFourAsksForTheRowItLacks) {
    {
        testing_support::TempDir dir;
        ptyterm::Spawn spawn = ptyterm::programIn(dir.path(), "xterm-256color");
        spawn.rows = 24;
        spawn.takesResizeRequests = true;
        Session s(spawn);
        ASSERT_TRUE(settleOn(s, 22, 26, U"Press SpaceBar to continue")) << s.dump();
        EXPECT_EQ(s.rows(), 25);
        EXPECT_EQ(s.text(5, 12, 1), U"╔");
        s.send(" ");
        ASSERT_TRUE(settleOn(s, 12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
        s.send(dir.path() + "/\r6");
        EXPECT_EQ(s.waitExit(Patience), 0) << s.dump();
        EXPECT_EQ(s.resizeRequests(), (std::vector<std::pair<int, int>>{{25, 80}, {24, 80}}));
        EXPECT_EQ(s.rows(), 24);
    }
    for (const char* term : {"xterm-256color", "screen-256color", "linux"}) {
        SCOPED_TRACE(term);
        testing_support::TempDir dir;
        ptyterm::Spawn spawn = ptyterm::programIn(dir.path(), term);
        spawn.rows = 24;
        Session s(spawn);
        ASSERT_TRUE(s.settle([&] { return s.contains(U"this one is 80 x 24"); }, Quiet, Patience)) << s.dump();
        EXPECT_TRUE(s.contains(U"needs a terminal of at least 80 x 25")) << s.dump();
        EXPECT_EQ(s.resizeRequests().size(), std::string_view(term).starts_with("xterm") ? 1u : 0u);
        EXPECT_EQ(s.rows(), 24);
    }
}

// The notice names its way out: a key's sequence does not leave, Escape
// does, with status 1 and the terminal given back (a tmux pane under its
// status line may never be 25 rows high).
TEST(TerminalTypes, EscapeLeavesTheSizeNotice) {
    testing_support::TempDir dir;
    ptyterm::Spawn spawn = ptyterm::programIn(dir.path(), "screen-256color");
    spawn.rows = 24;
    Session s(spawn);
    ASSERT_TRUE(s.settle([&] { return s.contains(U"this one is 80 x 24"); }, Quiet, Patience)) << s.dump();
    EXPECT_TRUE(s.contains(U"or press Escape to leave.")) << s.dump();
    EXPECT_TRUE(s.alternateScreen());
    s.send("\x1b[A");  // the Up key: its sequence begins with Escape
    EXPECT_FALSE(s.settle([&] { return s.ended(); }, Quiet, 500ms)) << s.dump();
    s.send("\x1b");
    EXPECT_EQ(s.waitExit(Patience), 1) << s.dump();
    EXPECT_FALSE(s.alternateScreen());
}

// The rest of what Debian describes, the descriptions without a size of
// their own among them: each starts and draws its title. One test each, so
// that they run side by side.
class EveryOtherDescription : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryOtherDescription, StartsAndDrawsItsTitle) {
    const char* term = GetParam();
    const std::string path = std::string("/usr/share/terminfo/") + term[0] + "/" + term;
    const std::string base = std::string("/lib/terminfo/") + term[0] + "/" + term;
    ASSERT_TRUE(testing_support::fileExists(path) || testing_support::fileExists(base))
        << "no terminal description " << term << " (Debian package ncurses-term)";
    testing_support::TempDir dir;
    Session s(ptyterm::programIn(dir.path(), term));
    EXPECT_TRUE(settleOn(s, 22, 26, U"Press SpaceBar to continue") && settleOn(s, 5, 12, U"╔")) << s.dump();
    EXPECT_EQ(s.text(11, 34, 12), U" WALLETWARD ");
    s.send("\x03");  // the break key
    EXPECT_EQ(s.waitExit(Patience), 130) << s.dump();
}

INSTANTIATE_TEST_SUITE_P(TerminalTypes, EveryOtherDescription,
                         ::testing::Values("putty", "cygwin", "linux-16color", "screen", "xterm", "rxvt-unicode",
                                           "tmux-256color", "ansi", "vt220", "konsole", "gnome"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// An arrow key whose bytes a slow link splits is still one key when the
// rest comes within ESCDELAY; Escape and a letter within it are the two
// keys. Waits far apart, so a busy machine cannot blur them.
TEST(TerminalTypes, SplitKeysOverASlowLink) {
    struct Case {
        const char* escdelay;
        std::chrono::milliseconds gap;  // between the Escape and the rest
        const char* rest;
        std::u32string answer;  // after "ab", the split key, then "X"
    };
    const Case cases[] = {
        {"1000", 300ms, "[D", U"aXb "},  // Left
        {"1000", 300ms, "x", U"xX  "},   // Escape cleared the line, then x: no Alt
        {"50", 400ms, "[D", U"[DX "},    // Escape cleared the line, then the bytes as typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ESCDELAY=") + c.escdelay + " " + c.rest);
        testing_support::TempDir dir;
        Session s(ptyterm::programIn(dir.path(), "xterm-256color", {{"LC_ALL", "C.UTF-8"}, {"ESCDELAY", c.escdelay}}));
        ASSERT_TRUE(toDataPathQuestion(s)) << s.dump();
        s.send("ab");
        ASSERT_TRUE(settleOn(s, 12, 58, U"ab")) << s.dump();
        s.send("\x1b");
        s.settle(nullptr, c.gap, c.gap + 5s);
        s.send(c.rest);
        s.send("X");
        EXPECT_TRUE(settleOn(s, 12, 58, c.answer)) << s.dump();
        s.send("\x03");
        EXPECT_EQ(s.waitExit(Patience), 130);
    }
}

// A user who set an ISO 8859-1 locale on purpose has a terminal that speaks
// it: frames from its line drawing set (single lines: it has no double
// ones), letters as its bytes, both ways.
TEST(TerminalTypes, LocaleOfAnotherCharacterSet) {
    testing_support::TempDir locales;
    const std::string name = "en_US.ISO-8859-1";
    const RunResult made = run({"localedef", "-i", "en_US", "-f", "ISO-8859-1", locales.path() + "/" + name});
    if (!testing_support::fileExists(locales.path() + "/" + name + "/LC_CTYPE"))
        GTEST_SKIP() << "cannot make the locale " << name << " (localedef, Debian package locales): " << made.err;

    testing_support::TempDir dir;
    ptyterm::Spawn spawn = ptyterm::programIn(dir.path(), "xterm-256color", {{"LOCPATH", locales.path()}, {"LC_ALL", name}});
    spawn.utf8 = false;
    Session s(spawn);
    ASSERT_TRUE(settleOn(s, 22, 26, U"Press SpaceBar to continue") && settleOn(s, 5, 12, U"┌")) << s.dump();
    EXPECT_EQ(s.text(5, 12, 56), U"┌" + repeat(U'─', 54) + U"┐");
    EXPECT_EQ(s.text(12, 12, 1), U"│");
    EXPECT_EQ(s.text(19, 12, 56), U"└" + repeat(U'─', 54) + U"┘");
    EXPECT_EQ(s.cell(5, 12).bg, 4);

    s.send(" ");
    ASSERT_TRUE(settleOn(s, 12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
    s.send("caf\xe9 \xa3");  // as the terminal sends é and £
    ASSERT_TRUE(settleOn(s, 12, 58, U"café £")) << s.dump();
    // No UTF-8 reached the terminal: every byte from 0x80 up is a Latin-1
    // letter the program sent as such, or none at all.
    for (char c : s.transcript()) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            EXPECT_TRUE(b == 0xE9 || b == 0xA3) << "byte " << static_cast<int>(b);
        }
    }
    s.send("\x03");
    EXPECT_EQ(s.waitExit(Patience), 130);
}

}  // namespace
}  // namespace e2e
