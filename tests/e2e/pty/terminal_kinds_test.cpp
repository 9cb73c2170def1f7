// Every screen of a road through the program, cell for cell, on each kind
// of terminal as on xterm-256color: two runs side by side in real
// pseudo-terminals read by a terminal emulator, the same keys typed into
// both, and at every stop each cell's character, colours and attributes
// the same (the colours the kind's own where it has fewer, frames from the
// line drawing set in a locale of another character set) and the cursor in
// the same place. The encoder's bytes against the screen model are the unit
// test's (tests/terminal); this is every screen the program draws.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/files.hpp"
#include "e2e/vterm_session.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ptyterm::Session;

struct Kind {
    const char* name;
    const char* term;
    int colours;             // 0, 8 or 256
    bool otherCharacterSet;  // a locale of ISO-8859-1: frames in the line drawing set
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class TerminalKinds : public ::testing::TestWithParam<Kind> {};

// What xterm-256color's cell is on `kind`.
ptyterm::Cell onKind(ptyterm::Cell c, const Kind& kind) {
    static const std::map<char32_t, char32_t> single = {
        {U'═', U'─'}, {U'║', U'│'}, {U'╔', U'┌'}, {U'╗', U'┐'}, {U'╚', U'└'}, {U'╝', U'┘'},
        {U'╠', U'├'}, {U'╣', U'┤'}, {U'╦', U'┬'}, {U'╩', U'┴'}, {U'╬', U'┼'},
    };
    if (c.ch == 0) c.ch = U' ';  // an erased cell and a written blank read alike
    if (kind.otherCharacterSet)
        if (auto it = single.find(c.ch); it != single.end()) c.ch = it->second;
    if (kind.colours == 0) {
        c.fg = c.bg = -1;
        c.bold = c.blink = false;
    } else if (kind.colours == 8 && c.fg >= 8) {
        c.fg -= 8;
        c.bold = true;
    }
    return c;
}

// `namesTheFolder`: row 25 says which file, in each run's own folder; its
// characters are not compared.
::testing::AssertionResult sameScreens(const Session& kind, const Session& reference, const Kind& k,
                                       const char* where, bool namesTheFolder) {
    const int top = (reference.rows() - 25) / 2;
    const int left = (reference.cols() - 80) / 2;
    for (int r = 1; r <= reference.rows(); ++r) {
        for (int c = 1; c <= reference.cols(); ++c) {
            ptyterm::Cell a = kind.cell(r, c);
            if (a.ch == 0) a.ch = U' ';
            ptyterm::Cell b = onKind(reference.cell(r, c), k);
            if (namesTheFolder && r == top + 25) a.ch = b.ch;
            // Around the screen of a larger terminal, a terminal that erases
            // in its own colours only shows them.
            const bool around = r <= top || r > top + 25 || c <= left || c > left + 80;
            if (around && a.ch == b.ch) continue;
            if (a.ch != b.ch || a.fg != b.fg || a.bg != b.bg || a.bold != b.bold || a.blink != b.blink ||
                a.reverse != b.reverse || a.underline != b.underline)
                return ::testing::AssertionFailure()
                       << where << ": cell " << r << "," << c << " is '" << ptyterm::toUtf8(std::u32string(1, a.ch))
                       << "' fg " << a.fg << " bg " << a.bg << (a.bold ? " bold" : "") << (a.blink ? " blink" : "")
                       << ", should be '" << ptyterm::toUtf8(std::u32string(1, b.ch)) << "' fg " << b.fg << " bg "
                       << b.bg << (b.bold ? " bold" : "") << (b.blink ? " blink" : "") << "\n"
                       << kind.dump() << "\n"
                       << reference.dump();
        }
    }
    if (kind.cursor() != reference.cursor()) return ::testing::AssertionFailure() << where << ": the cursor differs";
    return ::testing::AssertionSuccess();
}

TEST_P(TerminalKinds, EveryScreenCellForCellAsOnXterm) {
    const Kind& kind = GetParam();
    testing_support::TempDir dir;
    testing_support::TempDir locales;
    std::vector<std::pair<std::string, std::string>> locale = {{"LC_ALL", "C.UTF-8"}};
    if (kind.otherCharacterSet) {
        const std::string name = "en_US.ISO-8859-1";
        [[maybe_unused]] const int made =
            std::system(("localedef -i en_US -f ISO-8859-1 " + locales.path() + "/" + name + " 2>/dev/null").c_str());
        if (!testing_support::fileExists(locales.path() + "/" + name + "/LC_CTYPE"))
            GTEST_SKIP() << "cannot make the locale " << name << " (localedef, Debian package locales)";
        locale = {{"LOCPATH", locales.path()}, {"LC_ALL", name}};
    }
    // Each run its own folder: the entry adds a card to it.
    testing_support::TempDir otherDir;
    std::string cards;
    for (int i = 1; i <= 30; ++i)
        cards += "\"Card " + std::to_string(i) + "\",\"4000 0000 0000 " + std::to_string(1000 + i) +
                 "\",\"12/29\",\"1 Main St\",\"Town\"\r\n";
    testing_support::writeFile(dir.path() + "/VAULTREC.DAT", cards);
    testing_support::writeFile(otherDir.path() + "/VAULTREC.DAT", cards);
    auto spawnIn = [&](const std::string& folder, const char* term) {
        ptyterm::Spawn spawn;
        spawn.argv = {WALLETWARD_BINARY};
        spawn.cwd = folder;
        spawn.env = locale;
        spawn.env.emplace_back("TERM", term);
        spawn.env.emplace_back("WALLETWARD_PRINTER", folder + "/printer.out");
        spawn.utf8 = !kind.otherCharacterSet;
        return spawn;
    };
    Session on(spawnIn(dir.path(), kind.term));
    ptyterm::Spawn xterm = spawnIn(otherDir.path(), "xterm-256color");
    xterm.env = {{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"},
                 {"WALLETWARD_PRINTER", otherDir.path() + "/printer.out"}};
    xterm.utf8 = true;
    Session reference(xterm);
    const auto quiet = 150ms;
    // Both settled on what they should show, then compared.
    auto stop = [&](const std::function<bool(const Session&)>& shown, const char* where,
                    bool namesTheFolder = false) {
        ASSERT_TRUE(on.settle([&] { return shown(on); }, quiet)) << where << "\n" << on.dump();
        ASSERT_TRUE(reference.settle([&] { return shown(reference); }, quiet)) << where << "\n" << reference.dump();
        EXPECT_TRUE(sameScreens(on, reference, kind, where, namesTheFolder));
    };
    auto shows = [](std::u32string text) { return [text](const Session& s) { return s.contains(text); }; };
    auto type = [&](std::string_view keys) {
        for (char ch : keys) {
            on.send(std::string(1, ch));
            reference.send(std::string(1, ch));
            ASSERT_TRUE(on.settle(nullptr, 5ms));
            ASSERT_TRUE(reference.settle(nullptr, 5ms));
        }
    };
    // Keys typed into both, then the screen both settle on.
    struct Step {
        std::string keys;
        std::u32string shows;
        const char* where;
        bool namesTheFolder = false;
    };
    auto walk = [&](std::initializer_list<Step> steps) {
        for (const Step& step : steps) {
            type(step.keys);
            stop(shows(step.shows), step.where, step.namesTheFolder);
        }
    };
    walk({
        {"", U"Press SpaceBar to continue", "the title"},
        {" ", U"Enter Drive and Path for Data File:", "the data path question"},
        {"abc\x7f\x7f\x7f", U"Enter Drive and Path for Data File:", "an answer typed and taken back"},
    });
    on.send(dir.path() + "/\r");
    reference.send(otherDir.path() + "/\r");
    walk({
        {"", U"Enter selection number:", "the menu"},
        {"1", U"[S]creen or [P]rinter", "the listing's question"},
        {"s", U"Insert DATA disk and press enter", "the disk prompt"},
        // Ten cards a page, each page over the last.
        {"\r", U"Card 10 ", "the listing's first page"},
        {"\r", U"Card 20 ", "its second page"},
        {"\r", U"Card 30 ", "its last page"},
        {"\r", U"Enter selection number:", "the menu after the listing"},
        {"2", U"Name of credit card:?", "the entry"},
        {"New card", U"New card", "a name typed in the entry"},
    });

    // The window grown during the entry: the screen in the middle of the
    // larger terminal, nothing of the old one left around it.
    on.resize(30, 100);
    reference.resize(30, 100);
    stop(shows(U"New card"), "the entry after the window grew");
    for (int r = 1; r <= 30; ++r) {
        for (int c = 1; c <= 100; ++c) {
            if (r > 2 && r <= 27 && c > 10 && c <= 90) continue;
            const char32_t ch = on.cell(r, c).ch;
            EXPECT_TRUE(ch == 0 || ch == U' ') << "row " << r << ", column " << c << "\n" << on.dump();
            if (ch != 0 && ch != U' ') r = 31, c = 101;
        }
    }
    walk({
        {"\r4000 9999\r1/30\r2 High St\rCity 1\r", U"Is data correct (Y/N)", "the entry's question"},
        {"y", U"Name of credit card:?", "the entry's next card"},
        {"END\r", U"Insert DATA disk and press enter", "the entry's disk prompt"},
        {"\r", U"Enter selection number:", "the menu after the entry"},
        {"4", U"Enter Credit card name:", "the deletion"},
        {"Card 7\r", U"Is this the record you want Y/N:?", "the deletion's question"},
        {"y\r", U"Press ENTER to continue", "the deletion done"},
        {"\r", U"Enter selection number:", "the menu after the deletion"},
    });

    // A disk error's prompt, and Escape giving the listing up.
    std::filesystem::remove(dir.path() + "/VAULTREC.DAT");
    std::filesystem::remove(otherDir.path() + "/VAULTREC.DAT");
    walk({
        {"1", U"[S]creen or [P]rinter", "the listing's question again"},
        {"s", U"Insert DATA disk and press enter", "the disk prompt again"},
        {"\r", U"NEW FILE NAME", "the prompt for a file not found", true},
        {"\x1b", U"Enter selection number:", "the menu after the listing given up"},
    });
    type("6");
    EXPECT_EQ(on.waitExit(), 0);
    EXPECT_EQ(reference.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TerminalKinds,
                         ::testing::Values(Kind{"linux", "linux", 8, false}, Kind{"vt100", "vt100", 0, false},
                                           Kind{"screen_256color", "screen-256color", 256, false},
                                           Kind{"putty", "putty", 8, false}, Kind{"cygwin", "cygwin", 8, false},
                                           Kind{"linux_16color", "linux-16color", 16, false},
                                           Kind{"screen", "screen", 8, false}, Kind{"xterm", "xterm", 8, false},
                                           Kind{"rxvt_unicode", "rxvt-unicode", 88, false},
                                           Kind{"tmux_256color", "tmux-256color", 256, false},
                                           Kind{"ansi", "ansi", 8, false}, Kind{"vt220", "vt220", 0, false},
                                           Kind{"konsole", "konsole", 8, false}, Kind{"gnome", "gnome", 8, false},
                                           Kind{"other_character_set", "xterm-256color", 256, true}),
                         [](const ::testing::TestParamInfo<Kind>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
