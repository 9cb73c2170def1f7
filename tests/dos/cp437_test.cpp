#include "dos/cp437.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <locale.h>
#include <set>
#include <string>

#include "utf8/utf8.hpp"

namespace dos {
namespace {

// The one character of a UTF-8 text.
char32_t onlyCharacter(const std::string& s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() == 1) return b(0);
    if (s.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (s.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return 0xFFFD;
}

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
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        const char32_t g = cp437ToUnicode(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(seen.insert(g).second) << "code " << code << " repeats a glyph";
        if ((code >= 32 && code <= 126) || code >= 128) {
            EXPECT_EQ(unicodeToCp437(g), std::optional<std::uint8_t>(code)) << "code " << code;
        }
    }
}

TEST(Cp437, TypedCharactersWithoutACode) {
    for (char32_t c : {U'\0', U'\r', U'\x1b', U'\x7f', U'\x85', U'€', U'ł', U'😀', U'☺', U'⌂'})
        EXPECT_EQ(unicodeToCp437(c), std::nullopt) << "U+" << std::hex << static_cast<unsigned>(c);
}

// A typed answer names a file by the characters the screen showed for it.
TEST(Cp437, TypedTextBackToTheTerminalsCharacters) {
    struct Case {
        const char* cp437;
        const char* utf8;
    } cases[] = {
        {"", ""},
        {"/home/me/cards/", "/home/me/cards/"},
        {"C:\\CARDS\\", "C:\\CARDS\\"},
        {"caf\x82/", "caf\xc3\xa9/"},
        {"\xe1\xe6\xea", "\xc3\x9f\xc2\xb5\xce\xa9"},  // sharp s, micro, omega
        {"\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
        {"\xff", "\xc2\xa0"},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437ToUtf8(c.cp437), c.utf8) << c.cp437;
    // Every code a key can give comes back to that code: no two typed names
    // become one file name.
    for (int code = 0x20; code <= 0xFF; ++code) {
        if (code == 0x7F) continue;
        const std::string name = cp437ToUtf8(std::string(1, static_cast<char>(code)));
        EXPECT_EQ(unicodeToCp437(onlyCharacter(name)), std::optional<std::uint8_t>(code)) << code;
    }
}

TEST(Cp437, LookalikesTypedForAGlyph) {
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
    uselocale(old);
    freelocale(utf8);
}

TEST(Cp437, AppendUtf8) {
    struct {
        char32_t c;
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
    for (const auto& c : cases) {
        std::string out = "x";
        appendUtf8(out, c.c);
        EXPECT_EQ(out, "x" + c.bytes) << "U+" << std::hex << static_cast<unsigned>(c.c);
    }
}

// Every byte drawn as its glyph, the controls too, but for those the caller
// keeps: a print job keeps its line and page ends and nothing else.
TEST(Cp437, GlyphsToUtf8DrawsEveryByteButTheKept) {
    using namespace std::literals;
    const std::string_view controls = "\x00\x01\r\n\f\x1b\x7f"sv;
    struct {
        const char* what;
        std::string_view cp437;
        std::string_view kept;
        std::string utf8;
    } const cases[] = {
        {"controls as pictures", controls, "", " \u263A\u266A\u25D9\u2640\u2190\u2302"},
        {"a job's line and page ends kept", controls, "\r\n\f", " \u263A\r\n\f\u2190\u2302"},
        {"a kept NUL", controls, "\0"sv, "\0\u263A\u266A\u25D9\u2640\u2190\u2302"s},
        {"ASCII is itself", "Visa 4111", "\r\n\f", "Visa 4111"},
        {"the codes above ASCII", "\x80\xb3\xe1\xff", "\r\n\f", "\u00C7\u2502\u00DF\u00A0"},
        {"nothing", "", "\r\n\f", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(glyphsToUtf8(c.cp437, c.kept), c.utf8);
        if (c.kept.empty()) {
            EXPECT_EQ(glyphsToUtf8(c.cp437), c.utf8);
        }
    }
}

// What the encoder writes, the one decoder reads back: every scalar value,
// from its own number of bytes.
TEST(Cp437, EveryScalarValueRoundTripsThroughTheDecoder) {
    int wrong = 0;
    for (char32_t c = 0; c <= 0x10FFFF && wrong < 5; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character: written as U+FFFD
        std::string bytes;
        appendUtf8(bytes, c);
        const utf8::Decoded d = utf8::decode(bytes);
        if (d.status != utf8::Status::Character || d.character != c || d.length != bytes.size()) {
            ++wrong;
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
        }
    }
}

// What a device said, as the screen shows it: a byte that is no UTF-8, or a
// character the code page lacks, is '?', never a character it is not.
TEST(Cp437, LineForScreenShowsWhatIsNoUtf8AsUnknown) {
    const struct {
        const char* what;
        std::string said;
        std::string shown;
    } cases[] = {
        {"letters and a tab", "caf\xc3\xa9\tau lait", "caf\x82 au lait"},
        {"an overlong nothing is no space", "a\xe0\x80\x80" "b", "a???b"},
        {"an overlong slash", "a\xc0\xaf" "b", "a??b"},
        {"a surrogate", "a\xed\xa0\x80" "b", "a???b"},
        {"past U+10FFFF", "a\xf4\x90\x80\x80" "b", "a????b"},
        {"Latin-1", "caf\xe9", "caf?"},
        {"cut short at the end", "ab\xe2\x82", "ab?"},
        {"a character the code page lacks", "5 \xe2\x82\xac", "5 ?"},
        {"the first line not blank", " \n\t\nDisk full\nmore", "Disk full"},
    };
    for (const auto& c : cases) EXPECT_EQ(lineForScreen(c.said), c.shown) << c.what;
}

}  // namespace
}  // namespace dos
