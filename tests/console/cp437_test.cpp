/*
 * Checks the mapping between code page 437 bytes and Unicode, and the UTF-8 encoder used with it.
 * Going from byte to glyph gives an answer for all 256 codes, while going from a character to a
 * byte is narrower and returns nullopt for what cannot be typed. The tests therefore use a table
 * of known glyphs, a round trip over the codes, and separate lists for refused characters and
 * lookalikes.
 */
#include "console/cp437.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <locale.h>
#include <set>
#include <string>

namespace console {
namespace {

TEST(Cp437, GlyphsOfKnownCodes) {
    struct {
        int code;
        char32_t glyph;
    } const cases[] = {
        {0, U' '},    {1, U'☺'},   {2, U'☻'},   {3, U'♥'},   {7, U'•'},   {8, U'◘'},   {10, U'◙'},
        {13, U'♪'},   {15, U'☼'},  {16, U'►'},  {19, U'‼'},  {20, U'¶'},  {21, U'§'},  {27, U'←'},
        {28, U'∟'},   {31, U'▼'},  {32, U' '},  {65, U'A'},  {126, U'~'}, {127, U'⌂'}, {128, U'Ç'},
        {130, U'é'},  {156, U'£'}, {158, U'₧'}, {176, U'░'}, {179, U'│'}, {186, U'║'}, {187, U'╗'},
        {188, U'╝'},  {196, U'─'}, {200, U'╚'}, {201, U'╔'}, {205, U'═'}, {219, U'█'}, {224, U'α'},
        {225, U'ß'},  {227, U'π'}, {236, U'∞'}, {241, U'±'}, {248, U'°'}, {250, U'·'}, {251, U'√'},
        {253, U'²'},  {254, U'■'}, {255, U'\u00A0'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(c.code)), c.glyph) << "code " << c.code;
}

// Every code shows as a glyph of its own (only 0 and 32 share the blank), so
// nothing on the screen is ambiguous and typing it back gives the same byte.
TEST(Cp437, EveryPrintableCodeRoundTrips) {
    // insert().second turns false when an earlier code already gave the same glyph.
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        const char32_t g = cp437ToUnicode(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(seen.insert(g).second) << "code " << code << " repeats a glyph";
        // Codes 1 to 31 and 127 have glyphs but no way back: 1 shows as ☺, yet typing ☺ gives
        // nullopt, as the next test expects.
        if ((code >= 32 && code <= 126) || code >= 128) {
            EXPECT_EQ(unicodeToCp437(g), std::optional<std::uint8_t>(code)) << "code " << code;
        }
    }
}

TEST(Cp437, TypedCharactersWithoutACode) {
    // U+0085 is a control character here, not the byte 0x85, which is a printable code of its own.
    for (char32_t c : {U'\0', U'\r', U'\x1b', U'\x7f', U'\x85', U'€', U'ł', U'😀', U'☺', U'⌂'})
        EXPECT_EQ(unicodeToCp437(c), std::nullopt) << "U+" << std::hex << static_cast<unsigned>(c);
}

TEST(Cp437, LookalikesTypedForAGlyph) {
    // 225 shows as ß, so a typed β does not come back as β.
    EXPECT_EQ(unicodeToCp437(U'β'), std::optional<std::uint8_t>(225));
    EXPECT_EQ(unicodeToCp437(U'μ'), std::optional<std::uint8_t>(230));
    EXPECT_EQ(unicodeToCp437(U'Ω'), std::optional<std::uint8_t>(234));
}

// The terminal draws one glyph per cell; a glyph the locale counts as wide or
// zero-width would shift the rest of the row.
TEST(Cp437, EveryGlyphIsOneColumnWide) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    locale_t old = uselocale(utf8);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp437ToUnicode(static_cast<std::uint8_t>(code)))), 1)
            << "code " << code;
    // uselocale() changes the calling thread's locale, and a locale must not be freed while in
    // use, so the old one goes back first.
    uselocale(old);
    freelocale(utf8);
}

TEST(Cp437, AppendUtf8) {
    struct {
        char32_t c;
        // A std::string, because the U+0000 case must hold one zero byte, where a C string would
        // end.
        std::string bytes;
    } const cases[] = {
        {U'A', "A"},
        {U'\0', std::string(1, '\0')},
        {U'é', "\xc3\xa9"},
        {U'\u07FF', "\xdf\xbf"},
        {U'═', "\xe2\x95\x90"},
        {U'\uFFFF', "\xef\xbf\xbf"},
        {U'😀', "\xf0\x9f\x98\x80"},
        {U'\U0010FFFF', "\xf4\x8f\xbf\xbf"},
        {static_cast<char32_t>(0xD800), "\xef\xbf\xbd"},
        {static_cast<char32_t>(0x110000), "\xef\xbf\xbd"},
    };
    // Apart from the plain cases, the table takes the last character of the two-, three- and
    // four-byte lengths. A surrogate and a value past U+10FFFF come out as U+FFFD, ef bf bd.
    for (const auto& c : cases) {
        // The leading x shows that the bytes are appended and the text before them stays.
        std::string out = "x";
        appendUtf8(out, c.c);
        EXPECT_EQ(out, "x" + c.bytes) << "U+" << std::hex << static_cast<unsigned>(c.c);
    }
}

}  // namespace
}  // namespace console
