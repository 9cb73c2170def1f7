#pragma once
// UTF-8 as code points, for the two terminal drivers (tmux and the emulator
// on a pseudo-terminal), which are built into different programs.
#include <string>
#include <string_view>

namespace e2e {

// Each lead byte with as many continuation bytes as it announces (fewer at
// the end of the text); nothing is checked, the drivers read well-formed text.
// Written through a pointer into room made first: the tests read whole
// screens this way many times a second, in the sanitizer build, where each
// call of the string's own is costly.
inline std::u32string decodeUtf8(std::string_view s) {
    std::u32string out(s.size(), U'\0');
    char32_t* to = out.data();
    const char* from = s.data();
    const char* const end = from + s.size();
    while (from < end) {
        const auto b = static_cast<unsigned char>(*from++);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (; extra > 0 && from < end; --extra) c = (c << 6) | (static_cast<unsigned char>(*from++) & 0x3F);
        *to++ = c;
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

}  // namespace e2e
