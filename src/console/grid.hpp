#pragma once
// The cells of the PC's 80 x 25 text screen: a code page 437 byte and its
// colours in each, and what is done to them a block at a time (rows filled
// with blanks, rows scrolled up, rows compared). It knows no cursor and no
// writing rules: the screen (screen.hpp) decides where text goes and writes
// it here, as tmux's screen-write.c does into grid.c.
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

class Grid {
public:
    // A foreground (0-31) and a background (0-7) in one byte.
    using Attr = std::uint8_t;
    static constexpr Attr attrOf(int fg, int bg) { return static_cast<Attr>(fg | bg << 5); }

    // Every cell a blank, light grey on black.
    Grid() { clear(1, Rows, attrOf(7, 0)); }

    // Rows 1-25, columns 1-80.
    Cell cell(int row, int column) const {
        const std::size_t i = at(row, column);
        return colours(chars_[i], attrs_[i]);
    }
    // One row as text (code page 437 bytes), trailing spaces kept.
    std::string rowText(int row) const;

    void put(int row, int column, std::uint8_t ch, Attr a) {
        chars_[at(row, column)] = ch;
        attrs_[at(row, column)] = a;
    }
    // `text` from `column` on; it must fit in the row.
    void write(int row, int column, std::string_view text, Attr a);
    // Rows top to bottom become blanks of `a`.
    void clear(int top, int bottom, Attr a);
    // Rows top + 1 to bottom move up one row; row bottom becomes blanks of `a`.
    void scrollUp(int top, int bottom, Attr a);

    // Whether a row reads the same in both.
    bool sameRow(const Grid& other, int row) const;
    bool operator==(const Grid& other) const;

private:
    static constexpr std::size_t at(int row, int column) {
        return static_cast<std::size_t>((row - 1) * Cols + column - 1);
    }
    static constexpr Cell colours(std::uint8_t ch, Attr a) {
        return Cell{ch, static_cast<std::uint8_t>(a & 31), static_cast<std::uint8_t>(a >> 5)};
    }
    // Row after row, characters and colours apart, so rows are filled,
    // moved and compared as plain bytes.
    std::array<std::uint8_t, Rows * Cols> chars_;
    std::array<Attr, Rows * Cols> attrs_;
};

}  // namespace console
