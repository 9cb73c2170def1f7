#pragma once
// The exact model of the PC's 80 x 25 colour text screen: the cursor, the
// text viewport and the colours, with the writing rules of the PC's BASIC,
// over a grid of cells (grid.hpp) that holds what each cell shows. It never
// waits and knows nothing of the terminal that shows it.
//
// Line ends after a full line: writing into column 80 leaves the cursor
// "past the edge" (column 81) rather than on the next row. The next character
// first moves to column 1 of the next row; a line end moves there and nothing
// more. So a text that exactly fills a line followed by a line end takes one
// row, not two (a listing line with a six-character date at column 75 stays on
// one row).
#include <cstdint>
#include <string>
#include <string_view>

#include "console/grid.hpp"

namespace console {

class Screen {
public:
    void selectTextMode();                   // 80 x 25, viewport 1-24, cleared
    void setColors(int foreground, int background);
    void clearScreen();                      // viewport rows and row 25
    void clearViewport();                    // viewport rows only
    void setViewport(int top, int bottom);   // 1 <= top <= bottom <= 25, else 5
    void moveCursor(int row, int column);    // row in viewport or 25; col 1-80

    void writeText(std::string_view text);
    void writeLine(std::string_view text = {});
    void tabTo(int column);
    void writeSpaces(int n);
    void writeNumber(double x);
    void lineEnd();
    // One character at the cursor, wrapping first when past the edge. Every
    // byte shows as its glyph; no byte moves the cursor by itself.
    void putChar(std::uint8_t ch);
    // Puts the cursor anywhere on the screen without the rules of
    // moveCursor, column 81 (past the edge) included: for the line editor,
    // which knows where its own line stands.
    void setCursor(int row, int column);

    // Reading the model.
    Cell cell(int row, int column) const { return grid_.cell(row, column); }
    const Grid& grid() const { return grid_; }
    int cursorRow() const { return row_; }
    int cursorColumn() const { return col_ > Cols ? Cols : col_; }
    // 1-81; 81 means the last character filled column 80.
    int column() const { return col_; }
    int viewportTop() const { return top_; }
    int viewportBottom() const { return bottom_; }
    int foreground() const { return fg_; }
    int background() const { return bg_; }
    // One row as text (code page 437 bytes), trailing spaces kept.
    std::string rowText(int row) const { return grid_.rowText(row); }
    // Counts every change; the terminal compares it to know what to show.
    std::uint64_t generation() const { return generation_; }
    // Counts the scrolls of the viewport, so a writer can follow text it
    // placed earlier as it moves up.
    std::uint64_t scrolls() const { return scrolls_; }

private:
    // The writing rules of line_writer.hpp, given the screen's cells without
    // a generation step per character: the call that uses it steps once.
    struct Pen {
        Screen& s;
        int column() const { return s.col_; }
        void lineEnd() { s.advanceLine(); }
        void putChar(std::uint8_t ch) { s.put(ch); }
    };

    void write(std::string_view text);
    void put(std::uint8_t ch);
    void advanceLine();
    void touch() { ++generation_; }

    Grid grid_;
    int row_ = 1;
    int col_ = 1;
    int top_ = 1;
    int bottom_ = 24;
    std::uint8_t fg_ = 7;
    std::uint8_t bg_ = 0;
    Grid::Attr attr_ = Grid::attrOf(7, 0);
    std::uint64_t generation_ = 0;
    std::uint64_t scrolls_ = 0;
};

// writeNumber's text: "-" or " ", up to 7 significant digits, one space.
std::string formatNumber(double x);

}  // namespace console
