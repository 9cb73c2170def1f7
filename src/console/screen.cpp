#include "console/screen.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console/line_writer.hpp"
#include "dos/error.hpp"

namespace console {

Screen::Screen() { rowBlank_.fill(true); }

void Screen::selectTextMode() {
    top_ = 1;
    bottom_ = 24;
    for (int r = 1; r <= Rows; ++r)
        if (!rowBlank_[r - 1]) blankRow(r);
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
    // A blank row of the old colours is no longer what clearing would leave.
    rowBlank_.fill(false);
}

void Screen::clearScreen() {
    for (int r = top_; r <= bottom_; ++r)
        if (!rowBlank_[r - 1]) blankRow(r);
    if (bottom_ < Rows && !rowBlank_[Rows - 1]) blankRow(Rows);
    row_ = top_;
    col_ = 1;
    touch();
}

void Screen::clearViewport() {
    for (int r = top_; r <= bottom_; ++r)
        if (!rowBlank_[r - 1]) blankRow(r);
    row_ = top_;
    col_ = 1;
    touch();
}

void Screen::setViewport(int top, int bottom) {
    if (top < 1 || bottom > Rows || top > bottom) throw dos::DosError(dos::IllegalFunctionCall);
    top_ = top;
    bottom_ = bottom;
    row_ = top;
    col_ = 1;
    touch();
}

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
    if (col_ > Cols) lineEnd();
    cells_[row_ - 1][col_ - 1] = Cell{ch, fg_, bg_};
    rowBlank_[row_ - 1] = false;
    ++col_;
    touch();
}

void Screen::writeText(std::string_view text) { lines::writeText(*this, text); }

void Screen::writeLine(std::string_view text) {
    writeText(text);
    lineEnd();
}

void Screen::lineEnd() {
    col_ = 1;
    if (row_ < top_ || row_ > bottom_) {
        // Row 25 outside the viewport: nowhere to go, stay on it.
    } else if (row_ == bottom_) {
        scrollUp();
    } else {
        ++row_;
    }
    touch();
}

void Screen::tabTo(int column) { lines::tabTo(*this, column); }

void Screen::writeSpaces(int n) { lines::writeSpaces(*this, n); }

void Screen::writeNumber(double x) { writeText(formatNumber(x)); }

std::string Screen::rowText(int row) const {
    std::string s(Cols, ' ');
    for (int c = 0; c < Cols; ++c) s[c] = static_cast<char>(cells_[row - 1][c].ch);
    return s;
}

void Screen::blankRow(int row) {
    cells_[row - 1].fill(Cell{' ', fg_, bg_});
    rowBlank_[row - 1] = true;
}

void Screen::scrollUp() {
    for (int r = top_; r < bottom_; ++r) {
        cells_[r - 1] = cells_[r];
        rowBlank_[r - 1] = rowBlank_[r];
    }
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
