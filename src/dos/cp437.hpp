#pragma once
// Code page 437, the character set of the PC text screen, and its way to and
// from the Unicode a Linux terminal speaks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// The glyph the PC shows for a code: 0 is shown as a space, 1-31 and 127 are
// the PC's picture characters (the screen shows them, it does not obey them).
char32_t cp437ToUnicode(std::uint8_t code);

// The code page 437 byte for a typed character, or nothing when the code page
// lacks it. Only printable characters map; control characters are the key
// decoder's business.
std::optional<std::uint8_t> unicodeToCp437(char32_t c);

// Appends `c` to `out` as UTF-8 (an invalid code point becomes U+FFFD).
void appendUtf8(std::string& out, char32_t c);

// Code page 437 text as the characters the screen shows it with, in UTF-8:
// what a typed file name must be to name the file the user sees.
std::string cp437ToUtf8(std::string_view text);

// Code page 437 bytes as the screen draws every one of them, controls as
// their pictures, in UTF-8: text from a file, shown outside the screen
// (stdout, a job's title), that must not give a terminal orders.
std::string glyphsToUtf8(std::string_view cp437);

// The same with the bytes in `kept` left as they are: the controls a
// printer is to obey in a job, where every other one is a field's text.
std::string glyphsToUtf8(std::string_view cp437, std::string_view kept);

// The first line of UTF-8 text that is not blank, as what a device said
// about its failure, for the operator to read beside a prompt (DosError's
// detail): code page 437, control characters as spaces, a character it
// lacks as '?', at most one screen row.
std::string lineForScreen(std::string_view utf8);

// The length of a screen row.
inline constexpr std::size_t RowLength = 80;

// One screen row that names a file: `before`, the file's path and `after`
// (UTF-8 each) as lineForScreen shows them, a path too long for the row
// losing its start ("...") rather than its file name or what follows it.
// With `atRightEnd`, that text ends the row, two columns at least apart
// from the rest, which is laid out by the same rule in the room left.
std::string rowNaming(std::string_view before, std::string_view path, std::string_view after,
                      std::string_view atRightEnd = {});

// A row that names a file, kept in its parts so that it can be laid out
// again beside other text without shortening what is already short.
struct FileRow {
    std::string before;
    std::string path;
    std::string after;
    bool empty() const noexcept { return before.empty() && path.empty() && after.empty(); }
};

}  // namespace dos
