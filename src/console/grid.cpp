/*
 * Works on whole runs of cells in two parallel byte arrays, characters and colours. Each change is
 * made to both at the same index, so they stay in step. Rows lie end to end, which lets one call
 * cover several.
 */
#include "console/grid.hpp"

#include <cstring>

namespace console {

std::string Grid::rowText(int row) const {
    const auto* from = &chars_[at(row, 1)];
    return std::string(from, from + Cols);
}

void Grid::write(int row, int column, std::string_view text, Attr a) {
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (text.empty()) return;
    std::memcpy(&chars_[at(row, column)], text.data(), text.size());
    std::memset(&attrs_[at(row, column)], a, text.size());
}

void Grid::clear(int top, int bottom, Attr a) {
    const std::size_t n = static_cast<std::size_t>(bottom - top + 1) * Cols;
    std::memset(&chars_[at(top, 1)], ' ', n);
    std::memset(&attrs_[at(top, 1)], a, n);
}

void Grid::scrollUp(int top, int bottom, Attr a) {
    const std::size_t n = static_cast<std::size_t>(bottom - top) * Cols;
    // Source and target overlap, hence memmove; rows 1 to 25 move 24 * 80 = 1920 bytes.
    std::memmove(&chars_[at(top, 1)], &chars_[at(top + 1, 1)], n);
    std::memmove(&attrs_[at(top, 1)], &attrs_[at(top + 1, 1)], n);
    clear(bottom, bottom, a);
}

bool Grid::sameRow(const Grid& other, int row) const {
    const std::size_t i = at(row, 1);
    return std::memcmp(&chars_[i], &other.chars_[i], Cols) == 0 && std::memcmp(&attrs_[i], &other.attrs_[i], Cols) == 0;
}

bool Grid::operator==(const Grid& other) const { return chars_ == other.chars_ && attrs_ == other.attrs_; }

}  // namespace console
