/*
 * Plays back a queue of scripted keys: the typing calls append to it, polling and waiting take
 * from its front, and showing or sleeping only adds to totals.
 */
#include "console/headless.hpp"

namespace console {

void HeadlessBackend::type(std::string_view text) {
    for (char c : text) script_.push_back({Key(1, c), false});
}

void HeadlessBackend::typeLater(std::string_view text) {
    for (char c : text) script_.push_back({Key(1, c), true});
}

void HeadlessBackend::press(const Key& key) { script_.push_back({key, false}); }

void HeadlessBackend::idle() { script_.push_back({Key{}, true}); }

Key HeadlessBackend::pollKey() {
    // A later entry at the front also hides the plain keys queued behind it.
    if (script_.empty() || script_.front().later) return {};
    Key k = script_.front().key;
    script_.pop_front();
    return k;
}

Key HeadlessBackend::waitKey(const Screen&) {
    while (!script_.empty() && script_.front().key.empty()) script_.pop_front();
    if (script_.empty()) throw ScriptEnded{};
    Key k = script_.front().key;
    script_.pop_front();
    return k;
}

Key HeadlessBackend::waitKeyUntil(const Screen& screen, std::chrono::steady_clock::time_point) {
    // Only an idle mark at the front times out; otherwise the deadline is ignored and the next key
    // returns at once.
    if (!script_.empty() && script_.front().key.empty()) {
        script_.pop_front();
        return {};
    }
    return waitKey(screen);
}

void HeadlessBackend::present(const Screen&, bool) { ++presents_; }

void HeadlessBackend::sleepFor(std::chrono::milliseconds ms, const Screen&) { slept_ += ms; }

}  // namespace console
