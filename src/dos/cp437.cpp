#include "dos/cp437.hpp"

#include <algorithm>
#include <array>

#include "utf8/utf8.hpp"

namespace dos {

namespace {

// The glyphs of the IBM PC's character ROM, in code order. Code 0 shows as a
// blank, as it does on the PC screen.
constexpr std::array<char32_t, 256> Glyphs = {
    // 0-31: the picture characters
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 32-126: ASCII, 127: the house
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 128-175: accented letters, currency, punctuation
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 176-223: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 224-255: Greek and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Characters people type for a code page 437 glyph that is, strictly, a
// different Unicode character (German sharp s for beta, micro for mu, ...).
struct Alias {
    char32_t from;
    std::uint8_t to;
};
constexpr std::array<Alias, 5> Aliases = {{
    {0x03B2, 225},  // Greek beta, drawn as sharp s
    {0x03BC, 230},  // Greek mu, drawn as micro sign
    {0x2126, 234},  // ohm sign
    {0x2208, 238},  // element of, drawn as epsilon
    {0x2205, 237},  // empty set, drawn as phi
}};

}  // namespace

char32_t cp437ToUnicode(std::uint8_t code) { return Glyphs[code]; }

std::optional<std::uint8_t> unicodeToCp437(char32_t c) {
    if (c >= 0x20 && c <= 0x7E) return static_cast<std::uint8_t>(c);
    if (c < 0xA0) return std::nullopt;  // control characters, DEL, C1
    for (int code = 128; code < 256; ++code)
        if (Glyphs[code] == c) return static_cast<std::uint8_t>(code);
    for (const Alias& a : Aliases)
        if (a.from == c) return a.to;
    return std::nullopt;
}

std::string cp437ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto code = static_cast<std::uint8_t>(c);
        // ASCII is itself; only the codes above it are drawn with other
        // characters (the controls never reach a typed answer).
        if (code < 0x80)
            out += c;
        else
            appendUtf8(out, cp437ToUnicode(code));
    }
    return out;
}

std::string glyphsToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) appendUtf8(out, cp437ToUnicode(static_cast<std::uint8_t>(c)));
    return out;
}

std::string glyphsToUtf8(std::string_view cp437, std::string_view kept) {
    std::string out;
    out.reserve(cp437.size() + cp437.size() / 4);
    for (char c : cp437) {
        if (kept.find(c) != std::string_view::npos)
            out.push_back(c);
        else
            appendUtf8(out, cp437ToUnicode(static_cast<std::uint8_t>(c)));
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// UTF-8 as the screen shows it: code page 437, control characters as
// spaces, a character it lacks (or a byte that is no UTF-8) as '?'.
std::string screenChars(std::string_view line, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < line.size() && out.size() < most;) {
        const utf8::Decoded d = utf8::decode(line.substr(i));
        i += d.length;
        if (d.status != utf8::Status::Character) {  // not UTF-8: shown as unknown
            out.push_back('?');
            continue;
        }
        const char32_t cp = d.character;
        if (cp < 32 || cp == 127) {
            out.push_back(' ');
        } else if (auto code = unicodeToCp437(cp)) {
            out.push_back(static_cast<char>(*code));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

void trimEnd(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

std::string lineForScreen(std::string_view said) {
    std::size_t start = 0;
    std::string_view line;
    while (start < said.size()) {
        std::size_t end = said.find('\n', start);
        if (end == std::string_view::npos) end = said.size();
        line = said.substr(start, end - start);
        if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) break;
        line = {};
        start = end + 1;
    }
    std::string out = screenChars(line, RowLength);
    trimEnd(out);
    return out;
}

std::string rowNaming(std::string_view before, std::string_view path, std::string_view after,
                      std::string_view atRightEnd) {
    const std::string end = screenChars(atRightEnd, RowLength);
    const std::size_t width = end.empty() ? RowLength : RowLength - std::min(RowLength, end.size() + 2);
    const std::string b = screenChars(before, width);
    const std::string a = screenChars(after, std::string::npos);
    std::string p = screenChars(path, std::string::npos);
    // The path gives way to the reason, down to "..." and the file's own
    // name; a reason too long even for that is cut at its end, and still
    // leaves the name's last part readable.
    const std::size_t slash = p.find_last_of('/');
    const std::size_t fileName = slash == std::string::npos ? p.size() : p.size() - slash - 1;
    const std::size_t least = std::min<std::size_t>(20, 3 + fileName);
    const std::size_t room = b.size() + a.size() + least <= width ? width - b.size() - a.size() : std::min<std::size_t>(20, width);
    if (p.size() > room) p = room > 3 ? "..." + p.substr(p.size() - (room - 3)) : std::string();
    std::string out = b + p + a;
    if (out.size() > width) out.resize(width);
    if (end.empty()) {
        trimEnd(out);
        return out;
    }
    out.resize(RowLength - end.size(), ' ');
    return out + end;
}

}  // namespace dos
