#include "sealed/sealed.hpp"

namespace sealed {

PassphraseFault checkPassphrase(std::string_view utf8) {
    if (utf8.empty()) return PassphraseFault::Empty;
    const auto* b = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0, n = utf8.size(); i < n;) {
        const unsigned char lead = b[i];
        std::size_t len = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            len = 1;
            cp = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            len = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            len = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            len = 4;
            cp = lead & 0x07;
        } else {
            return PassphraseFault::NotUtf8;
        }
        if (i + len > n) return PassphraseFault::NotUtf8;
        for (std::size_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return PassphraseFault::NotUtf8;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return PassphraseFault::NotUtf8;
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return PassphraseFault::ControlCharacter;
        i += len;
    }
    return PassphraseFault::None;
}

std::size_t passphraseCharacters(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace sealed
