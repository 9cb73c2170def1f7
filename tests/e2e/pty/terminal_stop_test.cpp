// Ctrl-Z through a real pseudo-terminal read by a terminal emulator. The
// program here leads a session of its own, so the stop itself is refused by
// the system (an orphaned process group does not stop) and the program goes
// on at once: what is checked is the way back, the screen drawn again whole
// in its own colours, and the keys after it.
#include <gtest/gtest.h>

#include <string>

#include "common/files.hpp"
#include "e2e/grey_on_blue.hpp"
#include "e2e/program_in_pty.hpp"
#include "e2e/vterm_session.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST(TerminalStop, CtrlZComesBackToTheWholeScreenInItsColours) {
    testing_support::TempDir dir;
    ptyterm::Session s(ptyterm::programIn(dir.path()));
    const auto quiet = 150ms;

    ASSERT_TRUE(s.settle([&] { return s.text(22, 26, 26) == U"Press SpaceBar to continue"; }, quiet)) << s.dump();
    s.send(" ");
    ASSERT_TRUE(s.settle([&] { return s.contains(U"Enter Drive and Path for Data File:"); }, quiet)) << s.dump();
    s.send("ab");
    ASSERT_TRUE(s.settle(nullptr, quiet));

    const long long before = s.bytesReceived();
    s.send("\x1a");
    ASSERT_TRUE(s.settle(nullptr, quiet));
    EXPECT_GT(s.bytesReceived(), before) << "the screen is drawn again";
    EXPECT_TRUE(s.alternateScreen());
    EXPECT_TRUE(s.contains(U"Enter Drive and Path for Data File:ab")) << s.dump();
    EXPECT_TRUE(everyCellGreyOnBlue(s));

    // The answer goes on where it stood.
    s.send("c\x08\r");
    ASSERT_TRUE(s.settle([&] { return s.text(20, 30, 23) == U"Enter selection number:"; }, quiet)) << s.dump();
    EXPECT_TRUE(everyCellGreyOnBlue(s));
    s.send("6");
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_FALSE(s.alternateScreen());
}

}  // namespace
}  // namespace e2e
