// The key decoder on any bytes, fed in pieces at moving times: every key it
// gives is one the program knows how to read, and once the Escape wait has
// passed nothing stays held back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using console::KeyDecoder;
    // A wait of 32 ms, so that the gaps below fall on both sides of it.
    KeyDecoder d(std::chrono::milliseconds(32));
    KeyDecoder::Clock::time_point now{};
    std::size_t i = 0;
    auto check = [](const console::Key& k) {
        if (k.size() == 1) return;
        if (console::keys::isExtended(k)) return;
        std::abort();
    };
    while (i < size) {
        // A control byte: how many bytes arrive together, and how long after
        // the last piece (0 to 63 ms, around the Escape wait).
        const std::uint8_t ctl = data[i++];
        const std::size_t len = std::min<std::size_t>(1 + (ctl & 0x0F), size - i);
        now += std::chrono::milliseconds((ctl >> 4) * 4);
        d.feed(std::string_view(reinterpret_cast<const char*>(data + i), len), now);
        i += len;
        while (auto k = d.next(now)) check(*k);
    }
    now += d.escapeWait() + std::chrono::milliseconds(1);
    while (auto k = d.next(now)) check(*k);
    if (d.pending()) std::abort();
    return 0;
}
