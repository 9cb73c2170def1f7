#pragma once
// The exact model of the PC's 80 x 25 colour text screen: cells of a code
// page 437 byte and its colours, the cursor and the text viewport, with the
// writing rules of the PC's BASIC. It never waits and knows nothing of the
// terminal that shows it.
//
// Line ends after a full line: writing into column 80 leaves the cursor
// "past the edge" (column 81) rather than on the next row. The next character
// first moves to column 1 of the next row; a line end moves there and nothing
// more. So a text that exactly fills a line followed by a line end takes one
// row, not two (a listing line with a six-character date at column 75 stays on
// one row).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

inline constexpr int Rows = 25;
inline constexpr int Cols = 80;

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t fg = 7;
    std::uint8_t bg = 0;
    bool operator==(const Cell&) const = default;
};

class Screen {
public:
    Screen();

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
    Cell cell(int row, int column) const {
        const int r = row - 1;
        if (pending_ >> r & 1u) return colours(' ', rowState_[r].blank);
        return colours(chars_[r][column - 1], attrs_[r][column - 1]);
    }
    int cursorRow() const { return row_; }
    int cursorColumn() const { return col_ > Cols ? Cols : col_; }
    // 1-81; 81 means the last character filled column 80.
    int column() const { return col_; }
    int viewportTop() const { return top_; }
    int viewportBottom() const { return bottom_; }
    int foreground() const { return fg_; }
    int background() const { return bg_; }
    // One row as text (code page 437 bytes), trailing spaces kept.
    std::string rowText(int row) const;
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

    // A foreground (0-31) and a background (0-7) fit one byte.
    using Attr = std::uint8_t;
    static constexpr Attr attrOf(int fg, int bg) { return static_cast<Attr>(fg | bg << 5); }
    static constexpr Cell colours(std::uint8_t ch, Attr a) {
        return Cell{ch, static_cast<std::uint8_t>(a & 31), static_cast<std::uint8_t>(a >> 5)};
    }
    static constexpr std::uint32_t bit(int row) { return 1u << (row - 1); }
    static constexpr std::uint32_t AllRows = ~0u >> (32 - Rows);

    // What a row's cells hold: blanks of `base` everywhere outside the
    // columns inkFrom + 1 to inkTo (none when inkFrom >= inkTo); and, while
    // the row is pending, the colours of the blanks it reads as.
    struct RowState {
        Attr blank = attrOf(7, 0);
        Attr base = attrOf(7, 0);
        std::uint8_t inkFrom = Cols;
        std::uint8_t inkTo = 0;
    };

    void write(std::string_view text);
    void writeByRules(std::string_view text);
    void writeInRow(std::string_view text);
    void copyInRow(std::string_view text);
    bool inkWithin(int from, int to) const;
    void endRun(int from, int to);
    void put(std::uint8_t ch);
    void advanceLine();
    void setViewportRows();
    void clearRows(std::uint32_t rows);
    void settle(int row);
    void blankRow(int row);
    void scrollUp();
    void touch() { ++generation_; }

    // Characters and colours apart, so a row's text is compared and copied
    // as plain bytes.
    std::array<std::array<std::uint8_t, Cols>, Rows> chars_;
    std::array<std::array<Attr, Cols>, Rows> attrs_;
    std::array<RowState, Rows> rowState_{};
    // A cleared row is only marked pending: its cells keep what they held
    // and it reads as blanks until it is written again. Clearing the screen
    // and writing the same line over and over (a working text shown for
    // every byte of a file) then fills no rows: a write that puts back
    // exactly what the row held before the clear just drops the mark.
    std::uint32_t pending_ = 0;
    // Rows that read as blanks of the current colours, so clearing can pass them.
    std::uint32_t blankRows_ = AllRows;
    std::uint32_t viewportRows_ = 0;
    int row_ = 1;
    int col_ = 1;
    int top_ = 1;
    int bottom_ = 24;
    std::uint8_t fg_ = 7;
    std::uint8_t bg_ = 0;
    Attr attr_ = attrOf(7, 0);
    std::uint64_t generation_ = 0;
    std::uint64_t scrolls_ = 0;
};

// writeNumber's text: "-" or " ", up to 7 significant digits, one space.
std::string formatNumber(double x);

}  // namespace console
