// The program's own update encoder against curses' update
// (WALLETWARD_CURSES_UPDATE=1): two runs side by side in real
// pseudo-terminals read by a terminal emulator, the same keys typed into
// both, and at every stop every cell the same in both, its character, its
// colours and its attributes, and the cursor in the same place.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/files.hpp"
#include "e2e/program_in_pty.hpp"
#include "e2e/vterm_session.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ptyterm::Session;

// One terminal setup to compare on: the name goes into the test's name, the term into TERM.
struct Kind {
    const char* name;
    const char* term;
    bool otherCharacterSet;  // a locale of ISO-8859-1: frames in the line drawing set
};

// Holds no state of its own; it only lets the test below run once for each Kind.
class TerminalEncoder : public ::testing::TestWithParam<Kind> {};

::testing::AssertionResult sameScreens(const Session& encoder, const Session& curses, const char* where) {
    // Stops at the first cell that differs and reports it with both whole screens, since one early
    // slip in the output often shifts everything after it.
    for (int r = 1; r <= encoder.rows(); ++r) {
        for (int c = 1; c <= encoder.cols(); ++c) {
            const ptyterm::Cell a = encoder.cell(r, c);
            const ptyterm::Cell b = curses.cell(r, c);
            // An erased cell and a written blank read alike.
            const char32_t ac = a.ch == 0 ? U' ' : a.ch;
            const char32_t bc = b.ch == 0 ? U' ' : b.ch;
            // Colours count on blank cells as well, so a space left in the wrong background is a
            // difference.
            if (ac != bc || a.fg != b.fg || a.bg != b.bg || a.bold != b.bold || a.blink != b.blink ||
                a.reverse != b.reverse || a.underline != b.underline)
                return ::testing::AssertionFailure()
                       << where << ": cell " << r << "," << c << " is '" << ptyterm::toUtf8(std::u32string(1, ac))
                       << "' fg " << a.fg << " bg " << a.bg << (a.bold ? " bold" : "") << (a.blink ? " blink" : "")
                       << ", curses drew '" << ptyterm::toUtf8(std::u32string(1, bc)) << "' fg " << b.fg << " bg "
                       << b.bg << (b.bold ? " bold" : "") << (b.blink ? " blink" : "") << "\n"
                       << encoder.dump() << "\n"
                       << curses.dump();
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(TerminalEncoder, EveryScreenCellForCellAsCursesDrawsIt) {
    const Kind& kind = GetParam();
    testing_support::TempDir dir;
    // Declared here rather than in the branch that fills it, so the folder outlasts both sessions
    // that read their locale from it.
    testing_support::TempDir locales;
    std::vector<std::pair<std::string, std::string>> locale = {{"LC_ALL", "C.UTF-8"}};
    if (kind.otherCharacterSet) {
        const std::string name = "en_US.ISO-8859-1";
        [[maybe_unused]] const int made =
            std::system(("localedef -i en_US -f ISO-8859-1 " + locales.path() + "/" + name + " 2>/dev/null").c_str());
        // The compiled locale's own file decides, not localedef's exit status, which can be
        // nonzero for mere warnings.
        if (!testing_support::fileExists(locales.path() + "/" + name + "/LC_CTYPE"))
            GTEST_SKIP() << "cannot make the locale " << name << " (localedef, Debian package locales)";
        // LOCPATH makes glibc look for the locale in the temporary folder, so nothing has to be
        // installed on the system.
        locale = {{"LOCPATH", locales.path()}, {"LC_ALL", name}};
    }
    std::string cards;
    for (int i = 1; i <= 30; ++i)
        cards += "\"Card " + std::to_string(i) + "\",\"4000 0000 0000 " + std::to_string(1000 + i) +
                 "\",\"12/29\",\"1 Main St\",\"Town\"\r\n";
    testing_support::writeFile(dir.path() + "/VAULTREC.DAT", cards);
    // Both runs share one folder, so the path typed and shown is the same in both. That works
    // because the keys below only list the cards; a step that changed the data file would let one
    // run disturb the other.
    auto spawnWith = [&](bool curses) {
        ptyterm::Spawn spawn = ptyterm::programIn(dir.path(), kind.term, locale);
        if (curses) spawn.env.emplace_back("WALLETWARD_CURSES_UPDATE", "1");
        return spawn;
    };
    Session encoder(spawnWith(false));
    Session curses(spawnWith(true));
    const auto quiet = 150ms;
    // Both settled on what they should show, then compared.
    auto stop = [&](const std::function<bool(const Session&)>& shown, const char* where) {
        // The two processes draw at their own pace, so each is waited for by itself before any
        // cell is compared. A failed ASSERT leaves just this lambda, not the whole test.
        ASSERT_TRUE(encoder.settle([&] { return shown(encoder); }, quiet)) << where << "\n" << encoder.dump();
        ASSERT_TRUE(curses.settle([&] { return shown(curses); }, quiet)) << where << "\n" << curses.dump();
        EXPECT_TRUE(sameScreens(encoder, curses, where));
        EXPECT_EQ(encoder.cursor(), curses.cursor()) << where;
    };
    // The text is captured by value because the returned predicate outlives the parameter.
    auto shows = [](std::u32string text) { return [text](const Session& s) { return s.contains(text); }; };
    // Each key goes to both runs and both settle before the next, so the updates stay small and
    // separate instead of several keys being drawn as one.
    auto type = [&](std::string_view keys) {
        for (char ch : keys) {
            encoder.send(std::string(1, ch));
            curses.send(std::string(1, ch));
            ASSERT_TRUE(encoder.settle(nullptr, 5ms));
            ASSERT_TRUE(curses.settle(nullptr, 5ms));
        }
    };

    stop(shows(U"Press SpaceBar to continue"), "the title");
    type(" ");
    stop(shows(U"Enter Drive and Path for Data File:"), "the data path question");
    // Three letters and three deletes leave the answer empty again. The question was on the screen
    // all along, so what this stop tests is the cells and the cursor after the erasing.
    type("abc\x7f\x7f\x7f");
    stop(shows(U"Enter Drive and Path for Data File:"), "an answer typed and taken back");
    type(dir.path() + "/\r");
    stop(shows(U"Enter selection number:"), "the menu");
    type("1");
    stop(shows(U"[S]creen or [P]rinter"), "the listing's question");
    type("s");
    stop(shows(U"Insert DATA disk and press enter"), "the disk prompt");
    type("\r");
    // Ten cards a page, each page over the last.
    for (const std::u32string last : {U"Card 10 ", U"Card 20 ", U"Card 30 "}) {
        // The tenth card of a page is waited for, and the space after its number keeps a longer
        // number from matching. Enter after cards 10 and 20 brings the next page, after card 30
        // the menu.
        stop(shows(last), "a page of the listing");
        type("\r");
    }
    stop(shows(U"Enter selection number:"), "the menu after the listing");
    type("6");
    EXPECT_EQ(encoder.waitExit(), 0);
    EXPECT_EQ(curses.waitExit(), 0);
}

// The last kind repeats xterm-256color in the other locale, so its difference from the first is
// the character set alone. The names use underscores because GoogleTest doesn't allow hyphens in a
// parameter's name.
INSTANTIATE_TEST_SUITE_P(Kinds, TerminalEncoder,
                         ::testing::Values(Kind{"xterm_256color", "xterm-256color", false},
                                           Kind{"screen", "screen", false}, Kind{"linux", "linux", false},
                                           Kind{"vt220", "vt220", false},
                                           Kind{"other_character_set", "xterm-256color", true}),
                         [](const ::testing::TestParamInfo<Kind>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
