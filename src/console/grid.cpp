#include "console/grid.hpp"

#include <cstring>

namespace console {

std::string Grid::rowText(int row) const {
    if (marked(row)) return std::string(Cols, ' ');
    const auto* from = &chars_[at(row, 1)];
    return std::string(from, from + Cols);
}

void Grid::write(int row, int column, std::string_view text, Attr a) {
    if (text.empty()) return;
    if (marked(row)) fill(row);
    std::memcpy(&chars_[at(row, column)], text.data(), text.size());
    std::memset(&attrs_[at(row, column)], a, text.size());
}

void Grid::clear(int top, int bottom, Attr a) {
    const int n = bottom - top + 1;
    marks_ |= (~0u >> (32 - n)) << (top - 1);
    std::memset(&blank_[static_cast<std::size_t>(top - 1)], a, static_cast<std::size_t>(n));
}

void Grid::fill(int row) {
    std::memset(&chars_[at(row, 1)], ' ', Cols);
    std::memset(&attrs_[at(row, 1)], blank_[static_cast<std::size_t>(row - 1)], Cols);
    marks_ &= ~(1u << (row - 1));
}

void Grid::scrollUp(int top, int bottom, Attr a) {
    const std::size_t n = static_cast<std::size_t>(bottom - top) * Cols;
    std::memmove(&chars_[at(top, 1)], &chars_[at(top + 1, 1)], n);
    std::memmove(&attrs_[at(top, 1)], &attrs_[at(top + 1, 1)], n);
    std::memmove(&blank_[static_cast<std::size_t>(top - 1)], &blank_[static_cast<std::size_t>(top)],
                 static_cast<std::size_t>(bottom - top));
    // The marks of rows top + 1 to bottom move down a bit; the others stay.
    const std::uint32_t region = (~0u >> (32 - (bottom - top + 1))) << (top - 1);
    const std::uint32_t moving = region & ~(1u << (top - 1));
    marks_ = (marks_ & ~region) | ((marks_ & moving) >> 1);
    clear(bottom, bottom, a);
}

bool Grid::sameRow(const Grid& other, int row) const {
    for (int c = 1; c <= Cols; ++c)
        if (!(cell(row, c) == other.cell(row, c))) return false;
    return true;
}

bool Grid::operator==(const Grid& other) const {
    for (int r = 1; r <= Rows; ++r)
        if (!sameRow(other, r)) return false;
    return true;
}

}  // namespace console
