#include "utf8/utf8.hpp"

namespace utf8 {

Decoded decode(std::string_view bytes) noexcept {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (n == 0) return {Status::CutShort, 0, 0};
    const unsigned char lead = b[0];
    if (lead < 0x80) return {Status::Character, lead, 1};
    // The second byte's range is narrower after four leads: that is where
    // overlong forms (E0, F0), surrogates (ED) and what lies past U+10FFFF
    // (F4) would begin.
    std::size_t length = 0;
    char32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {Status::NotUtf8, 0, 1};  // a continuation byte, C0, C1, F5 to FF
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k == n) return {Status::CutShort, 0, n};
        if (b[k] < low || b[k] > high) return {Status::NotUtf8, 0, k};
        c = (c << 6) | (b[k] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {Status::Character, c, length};
}

std::size_t characters(std::string_view text) noexcept {
    std::size_t n = 0;
    for (const char b : text) n += !continues(static_cast<unsigned char>(b));
    return n;
}

std::size_t lengthWithoutLast(std::string_view text) noexcept {
    std::size_t n = text.size();
    while (n > 0 && continues(static_cast<unsigned char>(text[n - 1]))) --n;
    return n > 0 ? n - 1 : 0;
}

}  // namespace utf8
