#pragma once
// The real terminal: shows the screen model through the encoder, every
// byte of it from the terminal's description (terminfo), and reads the keys
// itself from the input descriptor.
//
// While it lives it owns the terminal: the alternate screen, keys unbuffered
// and unechoed (Ctrl-C still a signal). It gives the terminal back on every
// way out: restore() or the destructor, and a signal handler for Ctrl-C,
// SIGTERM, SIGHUP, the crash signals and every other signal that would end
// the process, which also removes a half-written temporary file before the
// process ends. One Terminal at a time.
#include <chrono>
#include <memory>

#include "console/backend.hpp"

namespace terminal {

class Terminal : public console::Backend {
public:
    // Throws std::runtime_error when the terminal cannot be used (no such
    // terminal type, or input or output not a terminal).
    explicit Terminal(int inFd = 0, int outFd = 1);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    console::Key pollKey() override;
    console::Key waitKey(const console::Screen& screen) override;
    console::Key waitKeyUntil(const console::Screen& screen, std::chrono::steady_clock::time_point deadline) override;
    void present(const console::Screen& screen, bool force) override;
    void sleepFor(std::chrono::milliseconds ms, const console::Screen& screen) override;
    // Every update after the first is worked out before the first is shown,
    // in one go rather than once after each wait; a resize or a stop on the
    // way has the rest shown one by one, as sleepFor would.
    void showFrames(const std::vector<console::TimedFrame>& frames) override;
    void ringBell() override;
    void setSecretText(bool on) override;

    // Leaves the alternate screen and puts the terminal's modes back as they
    // were. Safe to call twice; nothing may be shown afterwards.
    void restore();

    // Shortest time between two updates of a long run of output.
    static constexpr std::chrono::milliseconds PresentInterval{33};

private:
    // Takes in keys and resizes until `end`; a resize has `screen` drawn
    // again.
    void waitUntil(std::chrono::steady_clock::time_point end, const console::Screen& screen);
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace terminal
