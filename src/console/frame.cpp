/*
 * Draws boxes of line characters through Console, each as a top rule, side rows and a bottom rule.
 * One way sets the cursor for each row and fills it from given texts; the other sets it once, then
 * relies on line ends and tabs.
 */
#include "console/frame.hpp"

#include <string>

namespace console {

namespace {

void writeRule(Console& con, char left, int width, char right) {
    con.writeText(std::string(1, left));
    // A negative width counts as zero, leaving the corners side by side; cast to size_t unclamped,
    // it would ask for a huge string.
    con.writeText(std::string(static_cast<std::size_t>(width > 0 ? width : 0), glyph::Horizontal));
    con.writeLine(std::string(1, right));
}

}  // namespace

void drawFrame(Console& con, int top, int left, int innerWidth,
               std::initializer_list<std::string_view> inner) {
    con.moveCursor(top, left);
    writeRule(con, glyph::TopLeft, innerWidth, glyph::TopRight);
    int row = top + 1;
    for (std::string_view text : inner) {
        con.moveCursor(row++, left);
        con.writeText(std::string(1, glyph::Vertical));
        std::string padded(text);
        // Only shorter texts are padded; a longer one is not cut and pushes the right side
        // outward.
        if (static_cast<int>(padded.size()) < innerWidth) padded.resize(innerWidth, ' ');
        con.writeText(padded);
        con.writeLine(std::string(1, glyph::Vertical));
    }
    con.moveCursor(row, left);
    writeRule(con, glyph::BottomLeft, innerWidth, glyph::BottomRight);
}

void drawBlankedFrame(Console& con, int top, int left, int bottom, int right) {
    // Columns strictly between the sides: left 1 and right 80 give 78.
    int width = right - left - 1;
    con.moveCursor(top, left);
    writeRule(con, glyph::TopLeft, width, glyph::TopRight);
    for (int row = top + 1; row < bottom; ++row) {
        con.tabTo(left);
        con.writeText(std::string(1, glyph::Vertical));
        con.tabTo(right);
        con.writeLine(std::string(1, glyph::Vertical));
    }
    con.tabTo(left);
    writeRule(con, glyph::BottomLeft, width, glyph::BottomRight);
}

}  // namespace console
