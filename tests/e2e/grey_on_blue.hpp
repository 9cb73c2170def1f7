#pragma once
// The program's colours as a terminal emulator shows them, for the tests that
// read its screen through a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "vterm_session.hpp"

namespace e2e {

// Light grey on blue in every cell, each a palette colour the program set,
// not the terminal's own default (a user's default background is seldom
// blue), and no attribute on top.
inline ::testing::AssertionResult everyCellGreyOnBlue(const ptyterm::Session& s) {
    // The terminal's palette numbers (ANSI order, not the PC's).
    constexpr int LightGrey = 7;
    constexpr int Blue = 4;
    for (int r = 1; r <= s.rows(); ++r) {
        for (int c = 1; c <= s.cols(); ++c) {
            const ptyterm::Cell cell = s.cell(r, c);
            if (cell.fg != LightGrey || cell.bg != Blue || cell.bold || cell.blink || cell.reverse || cell.underline)
                return ::testing::AssertionFailure()
                       << "cell " << r << "," << c << " '" << ptyterm::toUtf8(std::u32string(1, cell.ch))
                       << "' is fg " << cell.fg << " bg " << cell.bg << (cell.bold ? " bold" : "")
                       << (cell.blink ? " blink" : "") << (cell.reverse ? " reverse" : "")
                       << (cell.underline ? " underline" : "") << "\n"
                       << s.dump();
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace e2e
