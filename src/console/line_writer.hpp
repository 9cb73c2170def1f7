#pragma once
// The 80-column writing rules of the PC's BASIC, for any target that counts
// columns from 1 and can take a character and a line end: the printer's line
// (PrintLine) and, if it likes, the screen. Column 81 means the last character
// filled column 80; the next character first ends the line.
#include <string_view>

namespace console::lines {

inline constexpr int Width = 80;

// A text longer than the rest of the line starts on the next line, unless
// the line is still empty; past column 80 it goes on in the next line.
template <class Target>
void writeText(Target& t, std::string_view text) {
    if (text.empty()) return;
    if (t.column() != 1 && static_cast<int>(text.size()) > Width + 1 - t.column()) t.lineEnd();
    for (char c : text) t.putChar(static_cast<unsigned char>(c));
}

// Spaces up to `column` (1 to 80; outside, the nearer end); from past it,
// a line end first.
template <class Target>
void tabTo(Target& t, int column) {
    if (column < 1) column = 1;
    if (column > Width) column = Width;
    if (t.column() > column) t.lineEnd();
    while (t.column() < column) t.putChar(' ');
}

template <class Target>
void writeSpaces(Target& t, int n) {
    for (int i = 0; i < n; ++i) t.putChar(' ');
}

}  // namespace console::lines
