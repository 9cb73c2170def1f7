#include "utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

using utf8::Status;

struct Case {
    const char* what;
    std::string_view bytes;
    Status status;
    char32_t character;  // for a whole character
    std::size_t length;
};

constexpr Case Cases[] = {
    // The edges of each length, and of the gap the surrogates leave.
    {"U+0000", {"\x00", 1}, Status::Character, 0x0000, 1},
    {"U+007F", "\x7f", Status::Character, 0x007F, 1},
    {"U+0080", "\xc2\x80", Status::Character, 0x0080, 2},
    {"U+07FF", "\xdf\xbf", Status::Character, 0x07FF, 2},
    {"U+0800", "\xe0\xa0\x80", Status::Character, 0x0800, 3},
    {"U+D7FF", "\xed\x9f\xbf", Status::Character, 0xD7FF, 3},
    {"U+E000", "\xee\x80\x80", Status::Character, 0xE000, 3},
    {"U+FFFF", "\xef\xbf\xbf", Status::Character, 0xFFFF, 3},
    {"U+10000", "\xf0\x90\x80\x80", Status::Character, 0x10000, 4},
    {"U+10FFFF", "\xf4\x8f\xbf\xbf", Status::Character, 0x10FFFF, 4},
    {"only the first character", "\xc3\xa9z", Status::Character, 0x00E9, 2},
    // Overlong forms: each a character a shorter form already gives.
    {"overlong 2-byte slash", "\xc0\xaf", Status::NotUtf8, 0, 1},
    {"overlong 2-byte, the longest", "\xc1\xbf", Status::NotUtf8, 0, 1},
    {"overlong 3-byte nothing", "\xe0\x80\x80", Status::NotUtf8, 0, 1},
    {"overlong 3-byte, the longest", "\xe0\x9f\xbf", Status::NotUtf8, 0, 1},
    {"overlong 4-byte", "\xf0\x80\x80\x80", Status::NotUtf8, 0, 1},
    {"overlong 4-byte, the longest", "\xf0\x8f\xbf\xbf", Status::NotUtf8, 0, 1},
    // Surrogates, which only UTF-16 has.
    {"surrogate U+D800", "\xed\xa0\x80", Status::NotUtf8, 0, 1},
    {"surrogate U+DBFF", "\xed\xaf\xbf", Status::NotUtf8, 0, 1},
    {"surrogate U+DC00", "\xed\xb0\x80", Status::NotUtf8, 0, 1},
    {"surrogate U+DFFF", "\xed\xbf\xbf", Status::NotUtf8, 0, 1},
    // Past the last character.
    {"U+110000", "\xf4\x90\x80\x80", Status::NotUtf8, 0, 1},
    {"lead F5", "\xf5\x80\x80\x80", Status::NotUtf8, 0, 1},
    {"lead FF", "\xff", Status::NotUtf8, 0, 1},
    // Bytes that begin nothing, and sequences broken in the middle: the lead
    // and what still fitted go as one piece, the byte that broke it stays.
    {"continuation byte", "\x80", Status::NotUtf8, 0, 1},
    {"last continuation byte", "\xbf\x80", Status::NotUtf8, 0, 1},
    {"2-byte lead then ASCII", "\xc3z", Status::NotUtf8, 0, 1},
    {"3-byte lead, one good, then ASCII", "\xe2\x82z", Status::NotUtf8, 0, 2},
    {"4-byte lead, two good, then a new lead", "\xf0\x9f\x98\xc3\xa9", Status::NotUtf8, 0, 3},
    // Cut short by the end of the bytes: maybe whole once more arrives.
    {"nothing", "", Status::CutShort, 0, 0},
    {"2-byte lead alone", "\xc3", Status::CutShort, 0, 1},
    {"3-byte, two of three", "\xe2\x82", Status::CutShort, 0, 2},
    {"4-byte, three of four", "\xf0\x9f\x98", Status::CutShort, 0, 3},
    {"a surrogate's lead alone", "\xed", Status::CutShort, 0, 1},
    {"a surrogate cut short", "\xed\xa0", Status::NotUtf8, 0, 1},
    {"an overlong form cut short", "\xe0\x80", Status::NotUtf8, 0, 1},
};

TEST(Utf8, DecodesTheFirstCharacterOrSaysWhyNot) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.what);
        const utf8::Decoded d = utf8::decode(c.bytes);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(static_cast<std::uint32_t>(d.character), static_cast<std::uint32_t>(c.character));
    }
}

// Text already UTF-8, counted and taken back a character at a time: a
// character of any length is one, and bytes that begin none go back with
// the character before them, never leaving half of one behind.
TEST(Utf8, CountsAndTakesBackWholeCharacters) {
    struct {
        const char* what;
        std::string_view text;
        std::size_t characters;
        std::size_t withoutLast;
    } const cases[] = {
        {"nothing", "", 0, 0},
        {"ASCII", "abc", 3, 2},
        {"one ASCII", "a", 1, 0},
        {"2-byte last", "a\xc3\xa9", 2, 1},
        {"3-byte last", "a\xe2\x82\xac", 2, 1},
        {"4-byte last", "a\xf0\x9f\x98\x80", 2, 1},
        {"only a 2-byte", "\xc3\xa9", 1, 0},
        {"a lead cut short", "a\xc3", 2, 1},
        {"continuation bytes only", "\x80\xbf", 0, 0},
        {"a stray continuation byte", "ab\x80", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8::characters(c.text), c.characters);
        EXPECT_EQ(utf8::lengthWithoutLast(c.text), c.withoutLast);
    }
}

}  // namespace
