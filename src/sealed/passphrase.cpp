/*
 * Walks a passphrase one UTF-8 character at a time, reporting the first fault met, and counts its
 * characters.
 */
#include "sealed/sealed.hpp"

#include "utf8/utf8.hpp"

namespace sealed {

PassphraseFault checkPassphrase(std::string_view text) {
    if (text.empty()) return PassphraseFault::Empty;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text.substr(i));
        if (d.status != utf8::Status::Character) return PassphraseFault::NotUtf8;
        const char32_t c = d.character;
        // Tab and line ends fall here too, as do DEL and U+0080 to U+009F; U+00A0, the no-break
        // space, passes.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return PassphraseFault::ControlCharacter;
        i += d.length;
    }
    return PassphraseFault::None;
}

std::size_t passphraseCharacters(std::string_view text) { return utf8::characters(text); }

}  // namespace sealed
