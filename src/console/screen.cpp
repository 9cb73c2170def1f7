/*
 * Keeps the cursor, viewport and colours in step with the grid while text is written. Text that
 * fits in the rest of the row goes straight to the grid; other text, tabs and runs of spaces go
 * through a Pen to the shared line rules, which call back into put and advanceLine. Those private
 * steps leave the generation alone, and the public call that used them steps it once at its end.
 * Numbers are turned into text first and then take the same path.
 */
#include "console/screen.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console/line_writer.hpp"
#include "dos/error.hpp"

namespace console {

void Screen::selectTextMode() {
    top_ = 1;
    bottom_ = 24;
    grid_.clear(1, Rows, attr_);
    row_ = 1;
    col_ = 1;
    touch();
}

void Screen::setColors(int foreground, int background) {
    // Both values are checked before either is stored, so a refused call leaves the old colours in
    // force.
    if (foreground < 0 || foreground > 31 || background < 0 || background > 7)
        throw dos::DosError(dos::IllegalFunctionCall);
    fg_ = static_cast<std::uint8_t>(foreground);
    bg_ = static_cast<std::uint8_t>(background);
    attr_ = Grid::attrOf(foreground, background);
}

void Screen::clearScreen() {
    grid_.clear(top_, bottom_, attr_);
    // A viewport that reaches row 25 has had that row cleared already.
    if (bottom_ < Rows) grid_.clear(Rows, Rows, attr_);
    row_ = top_;
    col_ = 1;
    touch();
}

void Screen::clearViewport() {
    grid_.clear(top_, bottom_, attr_);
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
    // Cols + 1 is kept as a valid column, so the wrap still pending after a full row survives.
    col_ = column < 1 ? 1 : column > Cols + 1 ? Cols + 1 : column;
    touch();
}

void Screen::putChar(std::uint8_t ch) {
    put(ch);
    touch();
}

void Screen::put(std::uint8_t ch) {
    if (col_ > Cols) advanceLine();
    grid_.put(row_, col_, ch, attr_);
    ++col_;
}

void Screen::writeText(std::string_view text) {
    // Empty text changes nothing and steps no generation, whereas writeLine with empty text still
    // ends the line.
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
        grid_.write(row_, col_, text, attr_);
        // Six characters at column 75 leave col_ at 81, and the wrap waits for the next character.
        col_ += static_cast<int>(text.size());
    } else {
        Pen pen{*this};
        lines::writeText(pen, text);
    }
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
        // The rows move up and row_ stays at bottom_, so writing goes on in the freed row.
        grid_.scrollUp(top_, bottom_, attr_);
        ++scrolls_;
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

// The PRINT form of a single-precision number: 7 significant digits, plain
// notation while it shows the value with no more than 7 digits at most one
// place further from the point, E notation otherwise.
std::string formatNumber(double x) {
    if (std::isnan(x)) x = 0;
    if (x > FLT_MAX) x = FLT_MAX;
    if (x < -FLT_MAX) x = -FLT_MAX;
    // A double too small for a float becomes zero here and prints as " 0 ".
    float f = static_cast<float>(x);
    if (f == 0) return " 0 ";

    std::string out = f < 0 ? "-" : " ";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", std::fabs(static_cast<double>(f)));
    // buf is "d.dddddde+XX": first digit, six more, the exponent.
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 6);
    // The exponent's sign is at index 9, after "d.dddddde".
    int exp10 = std::atoi(buf + 9);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int n = static_cast<int>(digits.size());

    // n - exp10 - 1 is the count of decimal places, at most 7 in plain form: 1E-7 gives
    // ".0000001", but 1.5E-7 would need 8 and prints as "1.5E-07".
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
            // Trailing zeros stripped earlier come back: 1200 has digits "12" and before 4, so two
            // are added.
            out.append(before - n, '0');
        } else if (before > 0) {
            out.append(digits, 0, before);
            out += '.';
            out.append(digits, before);
        } else {
            out += '.';
            // For 0.05, before is -1, so one zero goes between the point and the 5.
            out.append(-before, '0');
            out += digits;
        }
    }
    out += ' ';
    return out;
}

}  // namespace console
