#pragma once
// What shows the screen and delivers the keys: the real terminal, or the
// headless stand-in of the tests. The program never talks to one directly;
// it goes through Console.
#include <chrono>
#include <vector>

#include "console/keys.hpp"
#include "console/screen.hpp"

namespace console {

// One step of a screen shown a little at a time: the screen as it is, and
// how long it stays before the next.
struct TimedFrame {
    Screen screen;
    std::chrono::milliseconds pause;
};

class Backend {
public:
    virtual ~Backend() = default;

    // The next waiting key, or "" when none waits. Never blocks.
    virtual Key pollKey() = 0;
    // Shows `screen`, then blocks until a key arrives and returns it. Uses no
    // CPU while it waits.
    virtual Key waitKey(const Screen& screen) = 0;
    // As waitKey, but gives up at `deadline`: "" when no key came by then.
    // Still no CPU while it waits.
    virtual Key waitKeyUntil(const Screen& screen, std::chrono::steady_clock::time_point deadline) = 0;
    // Shows `screen`. Unless `force`, at a bounded rate: a call that comes too
    // soon after the last update is deferred to a later call.
    virtual void present(const Screen& screen, bool force) = 0;
    // A short real pause (keys typed meanwhile keep waiting).
    virtual void sleepFor(std::chrono::milliseconds ms, const Screen& screen) = 0;
    // Shows each frame in turn for its pause, as sleepFor on each would. A
    // backend may work out every update before it shows the first.
    virtual void showFrames(const std::vector<TimedFrame>& frames) {
        for (const TimedFrame& f : frames) sleepFor(f.pause, f.screen);
    }
    // Rings the terminal's bell: a key was not taken. Rung with the next
    // update, once however many keys were refused since.
    virtual void ringBell() = 0;
    // Keys typed from now on are secret text (KeyDecoder::setSecretText).
    // Scripted keys come as they are given, so by default nothing changes.
    virtual void setSecretText(bool) {}
};

// Thrown by the headless backend when its script has no key left for a
// program that waits: the scenario is over.
struct ScriptEnded {};

}  // namespace console
