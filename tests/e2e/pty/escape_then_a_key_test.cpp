// Escape and the next key typed so quickly that the terminal hands both to
// the program in one read: each is a key of its own, on the screens where
// Escape means something, in a real pseudo-terminal read by a terminal
// emulator.
#include <gtest/gtest.h>

#include <string>

#include "common/files.hpp"
#include "e2e/program_in_pty.hpp"
#include "e2e/vterm_session.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ptyterm::Session;

using ptyterm::Patience;
using ptyterm::Quiet;
using ptyterm::settleOn;

ptyterm::Spawn spawnIn(const std::string& dir) {
    // The escape wait as most users have it, long enough that both bytes of
    // one write are surely inside it.
    return ptyterm::programIn(dir, "xterm-256color", {{"LC_ALL", "C.UTF-8"}, {"ESCDELAY", "1000"}});
}

void toDataPath(Session& s) {
    ASSERT_TRUE(settleOn(s, 22, 26, U"Press SpaceBar to continue")) << s.dump();
    s.send(" ");
    ASSERT_TRUE(settleOn(s, 12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
}

// Escape clears the typed answer, and the letter typed with it is the
// answer's first character.
TEST(EscapeThenAKey, ALetterAfterEscapeAtATypedAnswerIsTyped) {
    testing_support::TempDir dir;
    Session s(spawnIn(dir.path()));
    toDataPath(s);
    s.send("abc");
    ASSERT_TRUE(settleOn(s, 12, 58, U"abc")) << s.dump();
    s.send("\x1bx");
    ASSERT_TRUE(settleOn(s, 12, 58, U"x   ")) << s.dump();
    EXPECT_EQ(s.cursor(), (std::pair{12, 59}));
    s.send("\x03");
    EXPECT_EQ(s.waitExit(Patience), 130) << s.dump();
}

// Escape at a listing pause leaves the listing for the main menu, where the
// digit typed with it chooses: 6 ends the run.
TEST(EscapeThenAKey, ADigitAfterEscapeAtAListingPauseIsAMenuChoice) {
    testing_support::TempDir dir;
    std::string cards;
    for (int i = 1; i <= 11; ++i) cards += testing_support::cardLine("Card " + std::to_string(i), "100" + std::to_string(i), "1/84", "1 Main St", "Dover DE");
    testing_support::writeFile(dir.path() + "/VAULTREC.DAT", cards);

    Session s(spawnIn(dir.path()));
    toDataPath(s);
    s.send(dir.path() + "/\r");
    ASSERT_TRUE(settleOn(s, 20, 30, U"Enter selection number:")) << s.dump();
    s.send("1");
    ASSERT_TRUE(settleOn(s, 12, 21, U" Send output to [S]creen or [P]rinter ")) << s.dump();
    s.send("S");
    ASSERT_TRUE(settleOn(s, 12, 24, U"Insert DATA disk and press enter")) << s.dump();
    s.send("\r");
    ASSERT_TRUE(settleOn(s, 22, 18, U"║ Press ENTER to continue - ESCAPE key to exit ║")) << s.dump();
    EXPECT_EQ(s.text(14, 1, 7), U"Card 10");
    s.send("\x1b" "6");
    EXPECT_EQ(s.waitExit(Patience), 0) << s.dump();
    EXPECT_EQ(testing_support::readFile(dir.path() + "/VAULTREC.DAT"), cards);
}

}  // namespace
}  // namespace e2e
