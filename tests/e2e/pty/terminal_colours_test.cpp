// The colours as a terminal shows them: the program in a real
// pseudo-terminal read by a terminal emulator, after runs of updates that
// each leave the terminal's colour state wherever they ended.
#include <gtest/gtest.h>

#include <string>

#include "common/files.hpp"
#include "e2e/grey_on_blue.hpp"
#include "e2e/program_in_pty.hpp"
#include "e2e/vterm_session.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ptyterm::Session;

TEST(TerminalColours, TitleAndMenuLightGreyOnBlueThroughAnEmulator) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir.path() + "/VAULTREC.DAT", "\"Test Card\",\"1234\",\"12/99\",\"1 Main St\",\"Town\"\r\n");
    Session s(ptyterm::programIn(dir.path()));
    const auto quiet = 150ms;
    const auto shows = [&](std::u32string_view text) { return [&s, text] { return s.contains(text); }; };

    // The title: 67 updates of the reveal, each a few cells.
    ASSERT_TRUE(s.settle([&] { return s.text(22, 26, 26) == U"Press SpaceBar to continue"; }, quiet)) << s.dump();
    EXPECT_EQ(s.text(5, 12, 1), U"╔");
    EXPECT_TRUE(s.alternateScreen());
    EXPECT_TRUE(everyCellGreyOnBlue(s)) << "title";

    // A typed answer: one small update per key.
    s.send(" ");
    ASSERT_TRUE(s.settle(shows(U"Enter Drive and Path for Data File:"), quiet)) << s.dump();
    const std::string path = dir.path() + "/";
    for (char ch : path) {
        s.send(std::string(1, ch));
        ASSERT_TRUE(s.settle(nullptr, 5ms));
    }
    s.send("\r");
    ASSERT_TRUE(s.settle([&] { return s.text(20, 30, 23) == U"Enter selection number:"; }, quiet)) << s.dump();
    EXPECT_EQ(s.text(18, 24, 16), U"6 - Exit program");
    EXPECT_TRUE(everyCellGreyOnBlue(s)) << "menu after the data path";

    // Through a command and back: a listing of one card.
    s.send("1");
    ASSERT_TRUE(s.settle(shows(U"[S]creen or [P]rinter"), quiet)) << s.dump();
    s.send("s");
    ASSERT_TRUE(s.settle(shows(U"Insert DATA disk and press enter"), quiet)) << s.dump();
    s.send("\r");
    ASSERT_TRUE(s.settle(shows(U"Press ENTER to continue."), quiet)) << s.dump();
    EXPECT_TRUE(everyCellGreyOnBlue(s)) << "end of the listing";
    s.send("\r");
    ASSERT_TRUE(s.settle([&] { return s.text(20, 30, 23) == U"Enter selection number:"; }, quiet)) << s.dump();
    EXPECT_TRUE(everyCellGreyOnBlue(s)) << "menu after a command";

    s.send("6");
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_FALSE(s.alternateScreen());
}

}  // namespace
}  // namespace e2e
