#pragma once
// UTF-8 read a character at a time: the one decoder of the program, for the
// keys typed, the text shown on the screen and the passphrase rule. Only
// the well-formed sequences of the Unicode standard are characters: no
// overlong form, no surrogate (U+D800 to U+DFFF), nothing past U+10FFFF.
#include <cstddef>
#include <string_view>

namespace utf8 {

enum class Status {
    Character,   // a whole character
    NotUtf8,     // bytes no character begins with
    CutShort,    // the start of a character, the rest not there (yet)
};

struct Decoded {
    Status status;
    // The character, for a whole one; 0 otherwise.
    char32_t character = 0;
    // The bytes it takes: a whole character's; what is not UTF-8, the lead
    // byte and the continuation bytes that still fitted it (one replacement
    // for each such piece, as Unicode recommends); for a character cut
    // short, all the bytes given.
    std::size_t length = 0;
};

// The first character of `bytes`; CutShort with length 0 when it is empty.
Decoded decode(std::string_view bytes) noexcept;

// Text the program already holds as UTF-8 (typed, checked, or its own) is
// counted and cut by the bytes that begin a character, without decoding it.

// Whether `byte` carries on a character rather than beginning one.
constexpr bool continues(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The characters of `text`: the bytes that begin one.
std::size_t characters(std::string_view text) noexcept;

// The length `text` keeps when its last character is taken back: where
// that character begins, and 0 when no byte of it begins one.
std::size_t lengthWithoutLast(std::string_view text) noexcept;

}  // namespace utf8
