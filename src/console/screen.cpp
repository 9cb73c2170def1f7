#include "console/screen.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/line_writer.hpp"
#include "dos/error.hpp"

namespace console {

Screen::Screen() {
    for (auto& row : chars_) row.fill(' ');
    for (auto& row : attrs_) row.fill(attr_);
    setViewportRows();
}

void Screen::selectTextMode() {
    top_ = 1;
    bottom_ = 24;
    setViewportRows();
    clearRows(AllRows);
    row_ = 1;
    col_ = 1;
    touch();
}

void Screen::setColors(int foreground, int background) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 7)
        throw dos::DosError(dos::IllegalFunctionCall);
    if (foreground == fg_ && background == bg_) return;
    fg_ = static_cast<std::uint8_t>(foreground);
    bg_ = static_cast<std::uint8_t>(background);
    attr_ = attrOf(foreground, background);
    // A blank row of the old colours is no longer what clearing would leave.
    blankRows_ = 0;
}

void Screen::clearScreen() {
    clearRows(viewportRows_ | bit(Rows));
    row_ = top_;
    col_ = 1;
    touch();
}

void Screen::clearViewport() {
    clearRows(viewportRows_);
    row_ = top_;
    col_ = 1;
    touch();
}

void Screen::setViewport(int top, int bottom) {
    if (top < 1 || bottom > Rows || top > bottom) throw dos::DosError(dos::IllegalFunctionCall);
    top_ = top;
    bottom_ = bottom;
    setViewportRows();
    row_ = top;
    col_ = 1;
    touch();
}

void Screen::setViewportRows() { viewportRows_ = (~0u >> (32 - (bottom_ - top_ + 1))) << (top_ - 1); }

void Screen::moveCursor(int row, int column) {
    bool rowOk = (row >= top_ && row <= bottom_) || row == Rows;
    if (!rowOk || column < 1 || column > Cols) throw dos::DosError(dos::IllegalFunctionCall);
    row_ = row;
    col_ = column;
    touch();
}

void Screen::setCursor(int row, int column) {
    row_ = row < 1 ? 1 : row > Rows ? Rows : row;
    col_ = column < 1 ? 1 : column > Cols + 1 ? Cols + 1 : column;
    touch();
}

void Screen::putChar(std::uint8_t ch) {
    put(ch);
    touch();
}

void Screen::put(std::uint8_t ch) {
    if (col_ > Cols) advanceLine();
    const int r = row_ - 1;
    const int c = col_ - 1;
    if (pending_ & bit(row_)) settle(row_);
    chars_[r][c] = ch;
    attrs_[r][c] = attr_;
    RowState& state = rowState_[r];
    state.inkFrom = std::min(state.inkFrom, static_cast<std::uint8_t>(c));
    state.inkTo = std::max(state.inkTo, static_cast<std::uint8_t>(c + 1));
    blankRows_ &= ~bit(row_);
    ++col_;
}

void Screen::writeText(std::string_view text) {
    if (text.empty()) return;
    write(text);
    touch();
}

void Screen::writeLine(std::string_view text) {
    write(text);
    advanceLine();
    touch();
}

void Screen::write(std::string_view text) {
    // A text that fits in the rest of the cursor's row goes there whole: the
    // rules then neither end the line first nor wrap.
    if (col_ <= Cols && text.size() <= static_cast<std::size_t>(Cols + 1 - col_)) {
        if (!text.empty()) writeInRow(text);
    } else {
        writeByRules(text);
    }
}

// Out of line, like copyInRow: the usual path of writeText and writeLine
// then saves no registers.
[[gnu::noinline]] void Screen::writeByRules(std::string_view text) {
    Pen pen{*this};
    lines::writeText(pen, text);
}

namespace {

std::uint64_t eightAt(const void* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

}  // namespace

// Whether the cursor's row is pending and its cells, apart from blanks of
// the colours it was cleared with, hold only what lies in these columns:
// then writing there exactly what they hold makes the cleared row.
bool Screen::inkWithin(int from, int to) const {
    const RowState& state = rowState_[row_ - 1];
    return (pending_ & bit(row_)) && state.base == state.blank && state.inkFrom >= from && state.inkTo <= to;
}

void Screen::writeInRow(std::string_view text) {
    // The working text shown for every byte of a file comes back here each
    // time, so its usual case (8 to 16 characters, compared as two
    // overlapping words of eight) is kept free of calls.
    const int from = col_ - 1;
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16 && inkWithin(from, from + static_cast<int>(n))) {
        const std::uint8_t* chars = &chars_[row_ - 1][from];
        const Attr* attrs = &attrs_[row_ - 1][from];
        const std::uint64_t all = attr_ * 0x0101010101010101u;
        const std::size_t last = n - 8;
        if (((eightAt(chars) ^ eightAt(text.data())) | (eightAt(attrs) ^ all) |
             (eightAt(chars + last) ^ eightAt(text.data() + last)) | (eightAt(attrs + last) ^ all)) == 0) {
            pending_ &= ~bit(row_);
            endRun(from, from + static_cast<int>(n));
            return;
        }
    }
    copyInRow(text);
}

// Any text that fits in the cursor's row: the same check for a write that
// puts back what a pending row held, else the row settled and written.
[[gnu::noinline]] void Screen::copyInRow(std::string_view text) {
    const int r = row_ - 1;
    const int from = col_ - 1;
    const int to = from + static_cast<int>(text.size());
    std::uint8_t* chars = &chars_[r][from];
    Attr* attrs = &attrs_[r][from];
    if (inkWithin(from, to)) {
        unsigned differs = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            differs |= static_cast<unsigned>((chars[i] ^ static_cast<std::uint8_t>(text[i])) | (attrs[i] ^ attr_));
        if (differs == 0) {
            pending_ &= ~bit(row_);
            endRun(from, to);
            return;
        }
    }
    if (pending_ & bit(row_)) settle(row_);
    std::memcpy(chars, text.data(), text.size());
    std::memset(attrs, attr_, text.size());
    endRun(from, to);
}

// After columns from + 1 to `to` of the cursor's row were written.
void Screen::endRun(int from, int to) {
    RowState& state = rowState_[row_ - 1];
    state.inkFrom = std::min(state.inkFrom, static_cast<std::uint8_t>(from));
    state.inkTo = std::max(state.inkTo, static_cast<std::uint8_t>(to));
    blankRows_ &= ~bit(row_);
    col_ = to + 1;
}

void Screen::lineEnd() {
    advanceLine();
    touch();
}

void Screen::advanceLine() {
    col_ = 1;
    if (row_ < top_ || row_ > bottom_) {
        // Row 25 outside the viewport: nowhere to go, stay on it.
    } else if (row_ == bottom_) {
        scrollUp();
    } else {
        ++row_;
    }
}

void Screen::tabTo(int column) {
    Pen pen{*this};
    lines::tabTo(pen, column);
    touch();
}

void Screen::writeSpaces(int n) {
    Pen pen{*this};
    lines::writeSpaces(pen, n);
    touch();
}

void Screen::writeNumber(double x) { writeText(formatNumber(x)); }

std::string Screen::rowText(int row) const {
    std::string s(Cols, ' ');
    if (!(pending_ & bit(row))) std::memcpy(s.data(), chars_[row - 1].data(), Cols);
    return s;
}

void Screen::clearRows(std::uint32_t rows) {
    const std::uint32_t marked = rows & ~blankRows_;
    for (std::uint32_t m = marked; m != 0; m &= m - 1) rowState_[std::countr_zero(m)].blank = attr_;
    pending_ |= marked;
    blankRows_ |= rows;
}

// Makes the cells of a pending row what it reads as, before a write that
// leaves part of it as it is.
void Screen::settle(int row) {
    const int r = row - 1;
    RowState& state = rowState_[r];
    if (state.base != state.blank) {
        chars_[r].fill(' ');
        attrs_[r].fill(state.blank);
    } else if (state.inkFrom < state.inkTo) {
        std::fill(chars_[r].begin() + state.inkFrom, chars_[r].begin() + state.inkTo, ' ');
        std::fill(attrs_[r].begin() + state.inkFrom, attrs_[r].begin() + state.inkTo, state.blank);
    }
    state = RowState{state.blank, state.blank, Cols, 0};
    pending_ &= ~bit(row);
}

void Screen::blankRow(int row) {
    const int r = row - 1;
    chars_[r].fill(' ');
    attrs_[r].fill(attr_);
    rowState_[r] = RowState{attr_, attr_, Cols, 0};
    pending_ &= ~bit(row);
    blankRows_ |= bit(row);
}

void Screen::scrollUp() {
    for (int r = top_; r < bottom_; ++r) {
        chars_[r - 1] = chars_[r];
        attrs_[r - 1] = attrs_[r];
        rowState_[r - 1] = rowState_[r];
    }
    const auto up = [this](std::uint32_t rows) {
        return (rows & ~viewportRows_) | ((rows >> 1) & viewportRows_);
    };
    pending_ = up(pending_);
    blankRows_ = up(blankRows_);
    blankRow(bottom_);
    ++scrolls_;
}

// The PRINT form of a single-precision number: 7 significant digits, plain
// notation while it shows the value with no more than 7 digits at most one
// place further from the point, E notation otherwise.
std::string formatNumber(double x) {
    if (std::isnan(x)) x = 0;
    if (x > FLT_MAX) x = FLT_MAX;
    if (x < -FLT_MAX) x = -FLT_MAX;
    float f = static_cast<float>(x);
    if (f == 0) return " 0 ";

    std::string out = f < 0 ? "-" : " ";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", std::fabs(static_cast<double>(f)));
    // buf is "d.dddddde+XX": first digit, six more, the exponent.
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 6);
    int exp10 = std::atoi(buf + 9);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int n = static_cast<int>(digits.size());

    if (exp10 > 6 || n - exp10 > 8) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        int e = std::abs(exp10);  // at most 45 for a float
        out += 'E';
        out += exp10 < 0 ? '-' : '+';
        out += static_cast<char>('0' + e / 10);
        out += static_cast<char>('0' + e % 10);
    } else {
        int before = exp10 + 1;
        if (before >= n) {
            out += digits;
            out.append(before - n, '0');
        } else if (before > 0) {
            out.append(digits, 0, before);
            out += '.';
            out.append(digits, before);
        } else {
            out += '.';
            out.append(-before, '0');
            out += digits;
        }
    }
    out += ' ';
    return out;
}

}  // namespace console
