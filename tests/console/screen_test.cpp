#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dos/error.hpp"

namespace console {
namespace {

std::string trimmed(const Screen& s, int row) {
    std::string t = s.rowText(row);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

std::string digits(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += static_cast<char>('0' + (i + 1) % 10);
    return t;
}

void expectCursor(const Screen& s, int row, int column) {
    EXPECT_EQ(s.cursorRow(), row);
    EXPECT_EQ(s.column(), column);
}

TEST(ScreenWrite, TextThatDoesNotFitStartsOnTheNextLine) {
    struct Case {
        int col;
        int length;
        int firstRow, firstCol;  // where the text's first character lands
        int endRow, endCol;      // cursor afterwards (81 = past the edge)
    } cases[] = {
        {75, 6, 10, 75, 10, 81},    // exactly fills the line
        {75, 7, 11, 1, 11, 8},      // one too many: whole text on the next line
        {1, 80, 10, 1, 10, 81},
        {1, 85, 10, 1, 11, 6},      // from column 1 it wraps where it stands
        {5, 100, 11, 1, 12, 21},    // a line end first, then the wrap
        {80, 1, 10, 80, 10, 81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("col " + std::to_string(c.col) + " length " + std::to_string(c.length));
        Screen s;
        s.moveCursor(10, c.col);
        s.writeText(digits(c.length));
        EXPECT_EQ(s.cell(c.firstRow, c.firstCol).ch, '1');
        expectCursor(s, c.endRow, c.endCol);
        if (c.firstRow == 11) {
            EXPECT_EQ(trimmed(s, 10), "");
        }
    }
}

TEST(ScreenWrite, LineEndAfterAFullLineMovesOneRow) {
    Screen s;
    s.writeLine(digits(80));
    expectCursor(s, 2, 1);
    EXPECT_EQ(trimmed(s, 2), "");

    s.moveCursor(5, 75);
    s.writeLine("1/84xx");
    EXPECT_EQ(trimmed(s, 5).substr(74), "1/84xx");
    expectCursor(s, 6, 1);

    // Past the edge, the next character goes to the next row, column 1.
    s.moveCursor(8, 80);
    s.writeText("A");
    s.putChar('B');
    EXPECT_EQ(s.cell(8, 80).ch, 'A');
    EXPECT_EQ(s.cell(9, 1).ch, 'B');
    expectCursor(s, 9, 2);
}

TEST(ScreenWrite, EveryByteIsAGlyph) {
    Screen s;
    s.writeText(std::string("\r\n\x0c\x07\t\x1b", 6));
    for (int c = 1; c <= 6; ++c) EXPECT_NE(s.cell(1, c).ch, ' ');
    expectCursor(s, 1, 7);
}

TEST(ScreenScroll, LineEndOnTheLastViewportRowScrollsOnlyTheViewport) {
    struct Case { int top, bottom; } cases[] = {{3, 24}, {1, 25}, {1, 24}, {10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + "-" + std::to_string(c.bottom));
        Screen s;
        s.setViewport(1, 25);
        for (int r = 1; r <= 25; ++r) {
            s.moveCursor(r, 1);
            s.writeText("row" + std::to_string(r));
        }
        s.setViewport(c.top, c.bottom);
        s.moveCursor(c.bottom, 10);
        auto before = s.scrolls();
        s.writeLine("x");
        EXPECT_EQ(s.scrolls(), before + 1);
        expectCursor(s, c.bottom, 1);
        for (int r = 1; r <= 25; ++r) {
            SCOPED_TRACE(r);
            if (r < c.top || r > c.bottom)
                EXPECT_EQ(trimmed(s, r), "row" + std::to_string(r));
            else if (r < c.bottom - 1)
                EXPECT_EQ(trimmed(s, r), "row" + std::to_string(r + 1));
            else if (r == c.bottom - 1)
                EXPECT_EQ(trimmed(s, r), "row" + std::to_string(c.bottom) + "    x");
            else
                EXPECT_EQ(trimmed(s, r), "");
        }
    }
}

TEST(ScreenScroll, WrappingPastTheLastRowScrolls) {
    Screen s;
    s.setViewport(3, 24);
    s.moveCursor(24, 1);
    s.writeText(digits(85));
    EXPECT_EQ(trimmed(s, 23), digits(80));
    EXPECT_EQ(trimmed(s, 24), "12345");
    expectCursor(s, 24, 6);
}

TEST(ScreenScroll, RowTwentyFiveOutsideTheViewportNeverScrolls) {
    Screen s;
    s.moveCursor(24, 1);
    s.writeText("keep");
    s.moveCursor(25, 78);
    s.writeText("abc");  // fits exactly
    s.putChar('d');      // past the edge: back to column 1 of row 25
    EXPECT_EQ(trimmed(s, 25), "d" + std::string(76, ' ') + "abc");
    s.lineEnd();
    expectCursor(s, 25, 1);
    EXPECT_EQ(trimmed(s, 24), "keep");
    EXPECT_EQ(s.scrolls(), 0u);
}

TEST(ScreenTab, SpacesUpToTheColumnOrALineEndFirst) {
    struct Case {
        int from;  // cursor column before (81 = past the edge)
        int to;
        int row, col;
    } cases[] = {
        {1, 36, 5, 36}, {36, 36, 5, 36}, {40, 36, 6, 36}, {10, 0, 6, 1},
        {10, -5, 6, 1}, {1, 1, 5, 1},    {81, 75, 6, 75}, {1, 200, 5, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        Screen s;
        s.moveCursor(5, 1);
        s.writeText(std::string(c.from - 1, 'x'));
        s.tabTo(c.to);
        expectCursor(s, c.row, c.col);
        // The columns crossed were written as spaces over whatever stood there.
        if (c.row == 6) {
            EXPECT_EQ(s.rowText(6).substr(0, c.col - 1), std::string(c.col - 1, ' '));
        }
    }
}

TEST(ScreenTab, SpacesBlankWhatTheyCross) {
    Screen s;
    s.moveCursor(7, 1);
    s.writeText(digits(20));
    s.moveCursor(7, 3);
    s.tabTo(8);
    EXPECT_EQ(trimmed(s, 7), "12     890" + digits(20).substr(10));
    s.writeSpaces(3);
    expectCursor(s, 7, 11);
}

TEST(ScreenNumber, PrintFormOfSinglePrecision) {
    struct Case { double x; const char* text; } cases[] = {
        {5, " 5 "},
        {-2.5, "-2.5 "},
        {0.5, " .5 "},
        {0, " 0 "},
        {-0.0, " 0 "},
        {1234567, " 1234567 "},
        {9999999, " 9999999 "},
        {1e7, " 1E+07 "},
        {12345678, " 1.234568E+07 "},
        {-12345678, "-1.234568E+07 "},
        {1.0 / 3, " .3333333 "},
        {2.0 / 3, " .6666667 "},
        {0.001, " .001 "},
        {1.0 / 300, " 3.333333E-03 "},
        {1e-7, " .0000001 "},
        {1e-8, " 1E-08 "},
        {123.456, " 123.456 "},
        {32767, " 32767 "},
        {-32768, "-32768 "},
        {3e38, " 3E+38 "},
        {1e300, " 3.402823E+38 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(formatNumber(c.x), c.text);
    }
    Screen s;
    s.moveCursor(3, 77);
    s.writeNumber(-2.5);  // five characters do not fit in four columns
    EXPECT_EQ(trimmed(s, 4), "-2.5");
}

TEST(ScreenClear, ClearsFollowTheViewport) {
    auto filled = [] {
        Screen s;
        s.setViewport(1, 25);
        for (int r = 1; r <= 25; ++r) {
            s.moveCursor(r, 1);
            s.writeText("r" + std::to_string(r));
        }
        s.setViewport(3, 24);
        return s;
    };
    Screen a = filled();
    a.moveCursor(10, 10);
    a.clearScreen();
    expectCursor(a, 3, 1);
    EXPECT_EQ(trimmed(a, 1), "r1");
    EXPECT_EQ(trimmed(a, 2), "r2");
    for (int r = 3; r <= 25; ++r) EXPECT_EQ(trimmed(a, r), "") << r;

    Screen b = filled();
    b.clearViewport();
    expectCursor(b, 3, 1);
    EXPECT_EQ(trimmed(b, 2), "r2");
    EXPECT_EQ(trimmed(b, 24), "");
    EXPECT_EQ(trimmed(b, 25), "r25");

    // Row 25 inside the viewport is cleared as a viewport row.
    Screen c = filled();
    c.setViewport(5, 25);
    c.clearViewport();
    EXPECT_EQ(trimmed(c, 25), "");
    EXPECT_EQ(trimmed(c, 4), "r4");
}

TEST(ScreenClear, SelectTextModeResetsViewportAndCursor) {
    Screen s;
    s.setViewport(3, 10);
    s.moveCursor(25, 5);
    s.writeText("x");
    s.selectTextMode();
    EXPECT_EQ(s.viewportTop(), 1);
    EXPECT_EQ(s.viewportBottom(), 24);
    expectCursor(s, 1, 1);
    EXPECT_EQ(trimmed(s, 25), "");
}

TEST(ScreenClear, ClearingUsesTheCurrentColours) {
    Screen s;
    s.clearScreen();  // already blank in the old colours
    s.setColors(7, 1);
    s.clearScreen();
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.cell(r, 40), (Cell{' ', 7, 1})) << r;
    s.writeText("A");
    EXPECT_EQ(s.cell(1, 1), (Cell{'A', 7, 1}));
    s.moveCursor(24, 1);
    s.writeLine();  // the row that scrolls in is blank in the current colours
    EXPECT_EQ(s.cell(24, 1), (Cell{' ', 7, 1}));
}

TEST(ScreenErrors, IllegalPositionsFailWithFive) {
    auto five = [](const std::function<void(Screen&)>& op) {
        Screen s;
        s.setViewport(3, 24);
        try {
            op(s);
        } catch (const dos::DosError& e) {
            return e.code() == 5;
        }
        return false;
    };
    EXPECT_TRUE(five([](Screen& s) { s.setViewport(0, 24); }));
    EXPECT_TRUE(five([](Screen& s) { s.setViewport(10, 9); }));
    EXPECT_TRUE(five([](Screen& s) { s.setViewport(1, 26); }));
    EXPECT_TRUE(five([](Screen& s) { s.moveCursor(2, 1); }));  // above the viewport
    EXPECT_TRUE(five([](Screen& s) { s.moveCursor(26, 1); }));
    EXPECT_TRUE(five([](Screen& s) { s.moveCursor(10, 0); }));
    EXPECT_TRUE(five([](Screen& s) { s.moveCursor(10, 81); }));
    EXPECT_TRUE(five([](Screen& s) { s.setColors(32, 1); }));
    EXPECT_TRUE(five([](Screen& s) { s.setColors(7, 8); }));
    EXPECT_FALSE(five([](Screen& s) { s.moveCursor(25, 80); }));
    EXPECT_FALSE(five([](Screen& s) { s.setViewport(25, 25); }));

    Screen s;
    s.setViewport(5, 20);
    expectCursor(s, 5, 1);
    EXPECT_THROW(s.setViewport(0, 3), dos::DosError);
    EXPECT_EQ(s.viewportTop(), 5);  // a refused change leaves the viewport alone
}

TEST(ScreenGeneration, EveryVisibleChangeCounts) {
    Screen s;
    s.writeText("dirty");
    std::function<void(Screen&)> ops[] = {
        [](Screen& x) { x.writeText("a"); },   [](Screen& x) { x.putChar('b'); },
        [](Screen& x) { x.lineEnd(); },        [](Screen& x) { x.tabTo(30); },
        [](Screen& x) { x.writeSpaces(1); },   [](Screen& x) { x.writeNumber(1); },
        [](Screen& x) { x.moveCursor(3, 3); }, [](Screen& x) { x.clearScreen(); },
        [](Screen& x) { x.clearViewport(); },
        [](Screen& x) { x.setViewport(2, 20); }, [](Screen& x) { x.selectTextMode(); },
    };
    for (auto& op : ops) {
        auto g = s.generation();
        op(s);
        EXPECT_NE(s.generation(), g);
    }
}

}  // namespace
}  // namespace console
