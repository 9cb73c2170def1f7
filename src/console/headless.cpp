#include "console/headless.hpp"

namespace console {

void HeadlessBackend::type(std::string_view text) {
    for (char c : text) script_.push_back(Key(1, c));
}

void HeadlessBackend::press(const Key& key) { script_.push_back(key); }

Key HeadlessBackend::pollKey() {
    if (script_.empty()) return {};
    Key k = script_.front();
    script_.pop_front();
    return k;
}

Key HeadlessBackend::waitKey(const Screen&) {
    ++waits_;
    if (script_.empty()) throw ScriptEnded{};
    return pollKey();
}

void HeadlessBackend::present(const Screen&, bool) { ++presents_; }

void HeadlessBackend::sleepFor(std::chrono::milliseconds ms, const Screen&) { slept_ += ms; }

}  // namespace console
