#pragma once
// The double-line frames of code page 437 drawn on the screen.
#include <initializer_list>
#include <string_view>

#include "console/console.hpp"

namespace console {

namespace glyph {
inline constexpr char TopLeft = '\xC9';      // 201
inline constexpr char Horizontal = '\xCD';   // 205
inline constexpr char TopRight = '\xBB';     // 187
inline constexpr char Vertical = '\xBA';     // 186
inline constexpr char BottomLeft = '\xC8';   // 200
inline constexpr char BottomRight = '\xBC';  // 188
}  // namespace glyph

// A frame placed row by row: the top line at (top, left), one row per inner
// text (written as given and padded with spaces to innerWidth), the bottom
// line. Nothing outside the frame's columns is touched. Each row ends with a
// line end, so the cursor ends at column 1 below the frame.
void drawFrame(Console& con, int top, int left, int innerWidth,
               std::initializer_list<std::string_view> inner);

// A tall frame whose inside is blanked as its sides are drawn: the top line
// at (top, left), then for each inner row tabTo(left), side, tabTo(right),
// side, then the bottom line from tabTo(left). Spaces of tabTo also blank the
// columns left of the frame.
void drawBlankedFrame(Console& con, int top, int left, int bottom, int right);

}  // namespace console
