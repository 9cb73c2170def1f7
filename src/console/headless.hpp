#pragma once
// The console backend of the tests: keys come from a script, the screen is
// read from the model. When the script has no key left for a program that
// waits, waitKey throws ScriptEnded and the scenario is over.
#include <chrono>
#include <deque>
#include <string_view>

#include "console/backend.hpp"

namespace console {

class HeadlessBackend : public Backend {
public:
    // Each byte of `text` is one key; "\r" is Enter, "\x1b" Escape.
    void type(std::string_view text);
    void press(const Key& key);
    // Keys that arrive only once the program waits for a key: pollKey does
    // not see them before (as keys typed after a prompt has appeared).
    void typeLater(std::string_view text);
    // The person walks away: the next wait with a deadline reaches it with
    // no key (a wait without one takes the keys after it).
    void idle();
    std::size_t keysLeft() const { return script_.size(); }

    Key pollKey() override;
    Key waitKey(const Screen& screen) override;
    Key waitKeyUntil(const Screen& screen, std::chrono::steady_clock::time_point deadline) override;
    void present(const Screen& screen, bool force) override;
    void sleepFor(std::chrono::milliseconds ms, const Screen& screen) override;
    void ringBell() override { ++bells_; }

    // What the program asked of the terminal, for tests of its pacing.
    unsigned presents() const { return presents_; }
    std::chrono::milliseconds slept() const { return slept_; }
    unsigned bells() const { return bells_; }

private:
    struct Scripted {
        Key key;  // "" for idle()
        bool later;
    };
    std::deque<Scripted> script_;
    unsigned presents_ = 0;
    unsigned bells_ = 0;
    std::chrono::milliseconds slept_{0};
};

}  // namespace console
