#pragma once
// UTF-8 as code points, for the two terminal drivers (tmux and the emulator
// on a pseudo-terminal), which are built into different programs.
#include <string>
#include <string_view>

#include "utf8/utf8.hpp"

namespace e2e {

// The screen a driver reads as its characters, by the program's own
// decoder: what is no UTF-8 reads as U+FFFD, as a terminal shows it.
// Written through a pointer into room made first: the tests read whole
// screens this way many times a second, in the sanitizer build, where each
// call of the string's own is costly.
inline std::u32string decodeUtf8(std::string_view s) {
    std::u32string out(s.size(), U'\0');
    char32_t* to = out.data();
    while (!s.empty()) {
        const utf8::Decoded d = utf8::decode(s);
        *to++ = d.status == utf8::Status::Character ? d.character : U'\uFFFD';
        s.remove_prefix(d.length);
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

}  // namespace e2e
