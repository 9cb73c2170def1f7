#pragma once
// UTF-8 as code points, for the two terminal drivers (tmux and the emulator
// on a pseudo-terminal), which are built into different programs.
#include <string>
#include <string_view>

namespace e2e {

// Each lead byte with as many continuation bytes as it announces (fewer at
// the end of the text); nothing is checked, the drivers read well-formed text.
inline std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        ++i;
        for (; extra > 0 && i < s.size(); --extra, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        out += c;
    }
    return out;
}

}  // namespace e2e
