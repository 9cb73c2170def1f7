/*
 * Tests how a Console records frames: between beginFrames and showFrames a pause is stored as a
 * copy of the screen with its duration, and showFrames hands the stored frames to the backend in
 * one go. The counting backend shows that nothing is presented or slept before that call. The
 * headless one shows that the recorded pauses are still slept through afterwards, 15 ms twice
 * making 30 ms.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/headless.hpp"

namespace console {
namespace {

using namespace std::chrono_literals;

// Counts what the console asks of it and keeps the frames it is handed.
class Counting : public Backend {
public:
    Key pollKey() override { return {}; }
    Key waitKey(const Screen&) override { return {}; }
    Key waitKeyUntil(const Screen&, std::chrono::steady_clock::time_point) override { return {}; }
    void present(const Screen&, bool) override { ++presents; }
    void sleepFor(std::chrono::milliseconds, const Screen&) override { ++sleeps; }
    void ringBell() override {}
    void showFrames(const std::vector<TimedFrame>& frames) override { kept = frames; }
    int presents = 0;
    int sleeps = 0;
    std::vector<TimedFrame> kept;
};

TEST(ConsoleFrames, EachPauseKeepsItsScreenAndNothingIsShownBeforeTheyAre) {
    Counting backend;
    Console con(backend);
    con.beginFrames(3);
    // More changes than the console lets go by unshown, outside frames.
    for (int i = 0; i < 100; ++i) con.writeText("a");
    con.pause(10ms);
    con.moveCursor(10, 1);
    con.writeText("second");
    con.pause(20ms);
    con.pause(30ms);
    EXPECT_EQ(backend.presents, 0);
    EXPECT_EQ(backend.sleeps, 0);
    EXPECT_TRUE(backend.kept.empty());
    con.showFrames();
    ASSERT_EQ(backend.kept.size(), 3u);
    EXPECT_EQ(backend.kept[0].pause, 10ms);
    EXPECT_EQ(backend.kept[1].pause, 20ms);
    EXPECT_EQ(backend.kept[2].pause, 30ms);
    // The hundred single characters fill row 1 with 80 and leave 20 on row 2. Row 10 must still be
    // blank in this frame, because "second" was written only after its pause.
    EXPECT_EQ(backend.kept[0].screen.rowText(2).substr(0, 20), std::string(20, 'a'));
    EXPECT_EQ(backend.kept[0].screen.rowText(10).substr(0, 6), "      ");
    EXPECT_EQ(backend.kept[1].screen.rowText(10).substr(0, 6), "second");
    // Nothing is written between the second and the third pause, so both frames carry the same
    // generation.
    EXPECT_EQ(backend.kept[2].screen.generation(), backend.kept[1].screen.generation());
    // After them, pauses wait and changes are shown again.
    con.pause(5ms);
    EXPECT_EQ(backend.sleeps, 1);
    for (int i = 0; i < 64; ++i) con.writeText("b");
    EXPECT_EQ(backend.presents, 1);
}

TEST(ConsoleFrames, ABackendThatWorksNothingOutAheadPausesAfterEach) {
    HeadlessBackend keys;
    Console con(keys);
    con.beginFrames(2);
    con.writeText("x");
    con.pause(15ms);
    con.pause(15ms);
    EXPECT_EQ(keys.slept(), 0ms);
    con.showFrames();
    EXPECT_EQ(keys.slept(), 30ms);
}

}  // namespace
}  // namespace console
