/*
 * Tests the text screen of 25 rows and 80 columns: where text, tabs and numbers land, when the
 * viewport scrolls, what each clear touches and which positions are refused. A test drives a fresh
 * Screen through its cursor and write calls, then compares the cursor or whole rows with what is
 * expected, often from a table of cases. The later tests compare characters and colours together,
 * because a cleared row may still hold its old cells: a row is written, cleared and written again,
 * and must read as if it had really been blanked. Rows and columns count from 1.
 */
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/screen_rows.hpp"
#include "dos/error.hpp"

namespace console {
namespace {

using testing_support::expectRows;

// Only trailing spaces go, so index 0 is still column 1 and a blank row gives an empty string.
// Colours are not compared here; lookOf does that.
std::string trimmed(const Screen& s, int row) {
    std::string t = s.rowText(row);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// The character at 1-based position p is the last digit of p, so digits(12) is "123456789012". A
// text always starts with '1', which lets a test see where it began and which part of it landed in
// a cell.
std::string digits(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += static_cast<char>('0' + (i + 1) % 10);
    return t;
}

// Column 81 stands for a cursor past the edge after a line was filled exactly. Only writing gets
// it there, since moveCursor refuses 81.
void expectCursor(const Screen& s, int row, int column) {
    EXPECT_EQ(s.cursorRow(), row);
    EXPECT_EQ(s.column(), column);
}

// A text longer than the rest of the line is not split there but starts on the next one. From
// column 5 there are 76 cells left, so 100 characters move to row 11, fill its 80 cells and put 20
// on row 12, leaving the cursor at column 21. From column 1 a line end would gain nothing, so 85
// characters stay and wrap.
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
        // When the text moved down whole, none of it may be left behind on row 10.
        if (c.firstRow == 11) {
            EXPECT_EQ(trimmed(s, 10), "");
        }
    }
}

// Filling a line only leaves the cursor past the edge; the move down waits for the next character
// or line end. If it came at once, the line end would add a second one and leave row 2 empty.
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

// Carriage return, line feed, form feed, bell, tab and escape each take one cell and move the
// cursor by one, so six bytes end at column 7 of the same row.
TEST(ScreenWrite, EveryByteIsAGlyph) {
    Screen s;
    s.writeText(std::string("\r\n\x0c\x07\t\x1b", 6));
    for (int c = 1; c <= 6; ++c) EXPECT_NE(s.cell(1, c).ch, ' ');
    expectCursor(s, 1, 7);
}

// With viewport 3 to 24, rows 4 to 24 move up by one, row 24 goes blank and rows 1, 2 and 25 stay.
// The x written at column 10 of the bottom row travels with it, after "row24" and four spaces. In
// the one-row viewport 10 to 10 the row has nowhere to go and is simply blanked.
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
        expectRows([&](int r) { return trimmed(s, r); }, [&](int r) -> std::string {
            if (r < c.top || r > c.bottom) return "row" + std::to_string(r);
            if (r < c.bottom - 1) return "row" + std::to_string(r + 1);
            if (r == c.bottom - 1) return "row" + std::to_string(c.bottom) + "    x";
            return "";
        });
    }
}

TEST(ScreenScroll, WrappingPastTheLastRowScrolls) {
    Screen s;
    s.setViewport(3, 24);
    s.moveCursor(24, 1);
    // The first 80 characters fill row 24, the wrap scrolls them to row 23, and the remaining five
    // land on the new row 24.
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
    // The d replaces column 1 only, so 76 untouched spaces lie between it and the abc at columns
    // 78 to 80.
    EXPECT_EQ(trimmed(s, 25), "d" + std::string(76, ' ') + "abc");
    s.lineEnd();
    expectCursor(s, 25, 1);
    EXPECT_EQ(trimmed(s, 24), "keep");
    EXPECT_EQ(s.scrolls(), 0u);
}

// A column to the left of the cursor is reached by a line end first: from 40 to 36 gives row 6,
// column 36. Targets below 1 count as 1 and targets above 80 as 80, and a tab to the column the
// cursor is already in does nothing.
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
        // Writing one x fewer than the column puts the cursor there, and 80 of them reach the
        // state past the edge that moveCursor cannot set.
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
    // The tab from 3 to 8 blanks columns 3 to 7, so 1 and 2 stay in front and the digits go on
    // with the 8 in column 8.
    EXPECT_EQ(trimmed(s, 7), "12     890" + digits(20).substr(10));
    s.writeSpaces(3);
    expectCursor(s, 7, 11);
}

// The form is a minus or a space, up to seven significant digits without a zero before the point,
// then a space. Whole numbers turn to exponents from 1E+07. Fractions stay plain while seven
// places hold them: .0000001 does, 1E-08 and 3.333333E-03 do not. A value too large for single
// precision is held at the largest one, and minus zero prints as zero.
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
    // The trailing space counts towards the width: columns 77 to 80 would hold "-2.5" alone, yet
    // the number moves to row 4.
    s.writeNumber(-2.5);  // five characters do not fit in four columns
    EXPECT_EQ(trimmed(s, 4), "-2.5");
}

TEST(ScreenClear, ClearsFollowTheViewport) {
    // Labels all 25 rows before narrowing the viewport to 3 to 24, so any row a clear touches
    // wrongly is missing its label afterwards.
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
    // clearScreen blanks the viewport and row 25 below it, but not the rows above; clearViewport
    // further down leaves row 25 alone. Both put the cursor at the viewport's top left.
    a.clearScreen();
    expectCursor(a, 3, 1);
    EXPECT_EQ(trimmed(a, 1), "r1");
    EXPECT_EQ(trimmed(a, 2), "r2");
    expectRows([&](int r) { return trimmed(a, r); }, [](int) { return std::string(); }, 3, 25);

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
    // The first clear leaves every row blank in the old colours. The second must still repaint
    // them, so a row may be passed over only if its colours match as well.
    s.clearScreen();  // already blank in the old colours
    s.setColors(7, 1);
    s.clearScreen();
    expectRows([&](int r) { return s.cell(r, 40); }, [](int) { return Cell{' ', 7, 1}; });
    s.writeText("A");
    EXPECT_EQ(s.cell(1, 1), (Cell{'A', 7, 1}));
    s.moveCursor(24, 1);
    s.writeLine();  // the row that scrolls in is blank in the current colours
    EXPECT_EQ(s.cell(24, 1), (Cell{' ', 7, 1}));
}

TEST(ScreenErrors, IllegalPositionsFailWithFive) {
    // Gives true only for a DosError with code 5. A call that succeeds and one that fails with
    // another code both give false.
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
    // Row 25 can be reached although the viewport ends at 24, while row 2 above the viewport
    // cannot.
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
    // The operations run in turn on one screen, so clearViewport meets rows that clearScreen has
    // just blanked, with the cursor already home, and must still change the generation.
    for (auto& op : ops) {
        auto g = s.generation();
        op(s);
        EXPECT_NE(s.generation(), g);
    }
}

// A cleared row keeps its old cells until it is written again; whatever
// is written then, the row must read as if it had been blanked at the clear.
struct Span {
    int col;
    std::string text;
    int fg = 7, bg = 1;
};

// A row's characters, foregrounds and backgrounds, one character a cell.
struct Look {
    std::string text, fg, bg;
    bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Look& l) {
    return os << "\n  text [" << l.text << "]\n  fg   [" << l.fg << "]\n  bg   [" << l.bg << "]";
}

// Reads through cell(), so a cleared row shows what a caller would see and not what it still
// stores. Colours become one printable character each: foreground 7 is 'H', background 1 is '1'.
Look lookOf(const Screen& s, int row) {
    Look l;
    for (int c = 1; c <= Cols; ++c) {
        const Cell cell = s.cell(row, c);
        l.text += static_cast<char>(cell.ch);
        l.fg += static_cast<char>('A' + cell.fg);
        l.bg += static_cast<char>('0' + cell.bg);
    }
    return l;
}

// Starts from a row of blanks and lays the spans over it in order. A span at column 32 with 16
// characters fills indexes 31 to 46; a span must end within the row, as the indexing is not
// checked.
Look expected(const std::vector<Span>& spans, Cell blank) {
    Look l{std::string(Cols, ' '), std::string(Cols, static_cast<char>('A' + blank.fg)),
           std::string(Cols, static_cast<char>('0' + blank.bg))};
    for (const Span& sp : spans)
        for (std::size_t i = 0; i < sp.text.size(); ++i) {
            l.text[sp.col - 1 + i] = sp.text[i];
            l.fg[sp.col - 1 + i] = static_cast<char>('A' + sp.fg);
            l.bg[sp.col - 1 + i] = static_cast<char>('0' + sp.bg);
        }
    return l;
}

const std::string Working = "*** Encoding ***";

// The text must fit between col and the edge, or it starts on the next row instead, unless col is
// 1.
void writeAt(Screen& s, int row, int col, const std::string& text) {
    s.moveCursor(row, col);
    s.writeText(text);
}

TEST(ScreenClearedRow, ReadsAsWhatTheWriteMakesOfABlankRow) {
    // Thirty characters, so replacing the last one in the final long case changes column 39 and
    // nothing before it.
    const std::string long30 = "Card 12,4000 1234 5678 12,12/2";
    struct Case {
        const char* name;
        std::function<void(Screen&)> before;  // row 12 before the clear, colours 7 on 1
        std::function<void(Screen&)> after;   // after the clear
        int row;
        std::vector<Span> spans;  // what the row reads; blanks of `blank` elsewhere
        // The colours of the second clear, which cells not written afterwards must show.
        Cell blank = {' ', 7, 1};
    } cases[] = {
        {"read at once", nullptr, [](Screen&) {}, 12, {}},
        {"the same text again", nullptr, [](Screen& s) { writeAt(s, 12, 32, Working); }, 12, {{32, Working}}},
        {"one cell differs", nullptr, [](Screen& s) { writeAt(s, 12, 32, "*** Encoding **!"); }, 12,
         {{32, "*** Encoding **!"}}},
        {"first cell differs", nullptr, [](Screen& s) { writeAt(s, 12, 32, "!** Encoding ***"); }, 12,
         {{32, "!** Encoding ***"}}},
        {"same text in other colours", nullptr,
         [](Screen& s) {
             // Set after the clear, so only the text turns to 15 while the blanks around it stay 7
             // on 1.
             s.setColors(15, 1);
             writeAt(s, 12, 32, Working);
         },
         12, {{32, Working, 15, 1}}},
        {"same text a column further", nullptr, [](Screen& s) { writeAt(s, 12, 33, Working); }, 12,
         {{33, Working}}},
        {"shorter text over part of it", nullptr, [](Screen& s) { writeAt(s, 12, 32, "*** Enc"); }, 12,
         {{32, "*** Enc"}}},
        {"wider text, spaces around it", nullptr, [](Screen& s) { writeAt(s, 12, 30, "  " + Working + "  "); },
         12, {{32, Working}}},
        {"one character elsewhere", nullptr, [](Screen& s) { writeAt(s, 12, 1, "x"); }, 12, {{1, "x"}}},
        {"spaces in other colours", nullptr,
         [](Screen& s) {
             s.setColors(7, 4);
             s.moveCursor(12, 40);
             s.writeSpaces(2);
         },
         12, {{40, "  ", 7, 4}}},
        {"a tab across it", nullptr,
         [](Screen& s) {
             // The tab ends within the old text, which stood at columns 32 to 47. Neither the part
             // it crossed nor the part from column 40 on may come back.
             s.moveCursor(12, 1);
             s.tabTo(40);
         },
         12, {}},
        {"old row's first cells in other colours", [](Screen& s) {
             // The old characters equal the new ones and only some foregrounds differ, so
             // comparing characters alone would wrongly bring the old cells back.
             s.setColors(15, 1);
             writeAt(s, 12, 32, "***");
             s.setColors(7, 1);
             s.writeText(" Encoding ***");
         },
         [](Screen& s) { writeAt(s, 12, 32, Working); }, 12, {{32, Working}}},
        {"old row's last cells in other colours", [](Screen& s) {
             writeAt(s, 12, 32, "*** Encoding");
             s.setColors(15, 1);
             s.writeText(" ***");
             s.setColors(7, 1);
         },
         [](Screen& s) { writeAt(s, 12, 32, Working); }, 12, {{32, Working}}},
        {"old row held more elsewhere", [](Screen& s) {
             writeAt(s, 12, 32, Working);
             writeAt(s, 12, 1, "x");
         },
         [](Screen& s) { writeAt(s, 12, 32, Working); }, 12, {{32, Working}}},
        {"cleared in other colours", [](Screen& s) {
             writeAt(s, 12, 32, Working);
             s.setColors(14, 4);
         },
         [](Screen& s) {
             s.setColors(7, 1);
             writeAt(s, 12, 32, Working);
         },
         12, {{32, Working}}, {' ', 14, 4}},
        {"short text again", [](Screen& s) { writeAt(s, 12, 5, "ab"); }, [](Screen& s) { writeAt(s, 12, 5, "ab"); },
         12, {{5, "ab"}}},
        {"short text differs", [](Screen& s) { writeAt(s, 12, 5, "ab"); },
         [](Screen& s) { writeAt(s, 12, 5, "aB"); }, 12, {{5, "aB"}}},
        {"long text again", [&](Screen& s) { writeAt(s, 12, 10, long30); },
         [&](Screen& s) { writeAt(s, 12, 10, long30); }, 12, {{10, long30}}},
        {"long text differs at its end", [&](Screen& s) { writeAt(s, 12, 10, long30); },
         [&](Screen& s) { writeAt(s, 12, 10, long30.substr(0, 29) + "9"); }, 12,
         {{10, long30.substr(0, 29) + "9"}}},
        {"text wrapping into a cleared row", [](Screen& s) { writeAt(s, 13, 1, Working); },
         [](Screen& s) { writeAt(s, 12, 1, digits(85)); }, 13, {{1, "12345"}}},
        {"row 25 written again", [](Screen& s) { writeAt(s, 25, 60, Working); },
         [](Screen& s) { writeAt(s, 25, 61, Working); }, 25, {{61, Working}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        s.setColors(7, 1);
        s.clearScreen();
        // A case without a step of its own starts from Working at column 32 of row 12.
        if (c.before)
            c.before(s);
        else
            writeAt(s, 12, 32, Working);
        s.clearScreen();
        c.after(s);
        EXPECT_EQ(lookOf(s, c.row), expected(c.spans, c.blank));
        // Row 10 is written by no case, so it must be plainly blank in the colours of the clear.
        EXPECT_EQ(lookOf(s, 10), expected({}, c.blank)) << "a row not written";
    }
}

TEST(ScreenClear, ClearsWhateverEachWayOfWritingLeft) {
    // Rows already blank are passed over by a clear: every way of writing
    // into one must make it count as written.
    struct Case {
        const char* name;
        std::function<void(Screen&)> write;
    } cases[] = {
        {"putChar", [](Screen& s) { s.putChar('x'); }},
        {"writeText", [](Screen& s) { s.writeText("x"); }},
        {"spaces in other colours", [](Screen& s) {
             s.setColors(7, 4);
             s.writeSpaces(2);
             // The colours go back before the second clear, which would otherwise paint the rows
             // in background 4 and not the 7 on 1 expected below.
             s.setColors(7, 1);
         }},
        {"a tab in other colours", [](Screen& s) {
             s.setColors(7, 4);
             s.tabTo(5);
             s.setColors(7, 1);
         }},
        {"a text wrapping", [](Screen& s) { s.writeText(digits(85)); }},
        {"a text scrolled up", [](Screen& s) {
             // The scroll takes the x to row 23, so the note that a row was written has to move up
             // with its cells.
             s.moveCursor(24, 1);
             s.writeLine("x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        s.setColors(7, 1);
        s.clearScreen();
        s.moveCursor(12, 1);
        c.write(s);
        s.clearScreen();
        expectRows([&](int r) { return lookOf(s, r); }, [](int) { return expected({}, {' ', 7, 1}); });
    }
}

// What a cleared row still holds must move with it in a scroll, and row 25 must keep its own. The
// rows are then written with texts chosen to match, or not to match, those old cells.
TEST(ScreenClearedRow, RowsCarryTheirStateThroughAScroll) {
    // Each row's text at a column of its own, so no two rows hold the same.
    const auto text = [](int r) { return "row " + std::to_string(r) + " of 25"; };
    const Cell blank{' ', 7, 1};
    Screen s;
    s.setColors(7, 1);
    s.setViewport(1, 25);
    s.clearScreen();
    for (int r = 1; r <= 25; ++r) writeAt(s, r, r, text(r));
    s.setViewport(3, 24);
    s.clearScreen();  // rows 3 to 25 cleared, 1 and 2 kept
    s.moveCursor(24, 1);
    // Row 24 becomes "new" and scrolls to row 23, so the cleared rows 4 to 23 now stand at 3 to
    // 22.
    s.writeLine("new");  // a cleared row written, then the viewport scrolls
    EXPECT_EQ(s.scrolls(), 1u);
    expectRows([&](int r) { return lookOf(s, r); }, [&](int r) {
        if (r <= 2) return expected({{r, text(r)}}, blank);
        if (r == 23) return expected({{1, "new"}}, blank);
        return expected({}, blank);
    });
    // Row 11 now holds what row 12 held before the clear: written back
    // there, it shows there and nowhere else.
    writeAt(s, 11, 12, text(12));
    EXPECT_EQ(lookOf(s, 11), expected({{12, text(12)}}, blank));
    EXPECT_EQ(lookOf(s, 12), expected({}, blank));
    // Row 10 holds what row 11 held: anything else written there leaves
    // none of it.
    writeAt(s, 10, 1, "x");
    EXPECT_EQ(lookOf(s, 10), expected({{1, "x"}}, blank));
    // Row 25, outside the viewport, did not move.
    writeAt(s, 25, 24, text(24));
    EXPECT_EQ(lookOf(s, 25), expected({{24, text(24)}}, blank));
    EXPECT_EQ(lookOf(s, 24), expected({}, blank));
}

TEST(ScreenClearedRow, AScreenCopiedWhileRowsAreClearedReadsTheSame) {
    // The terminal keeps a copy of the screen it last showed to compare with.
    Screen s;
    s.setColors(7, 1);
    writeAt(s, 12, 32, Working);
    s.clearScreen();
    const Screen shown = s;
    // Writing the same text back to s may revive its old cells, but the copy has to go on reading
    // as cleared.
    writeAt(s, 12, 32, Working);
    EXPECT_EQ(trimmed(shown, 12), "");
    EXPECT_EQ(shown.cell(12, 32), (Cell{' ', 7, 1}));
    EXPECT_EQ(s.cell(12, 32), (Cell{'*', 7, 1}));
}

TEST(ScreenGeneration, WritingBackWhatAClearedRowHeldCounts) {
    // Identical to the screen before the clear, but not to the cleared one
    // the terminal may have shown meanwhile.
    Screen s;
    writeAt(s, 12, 32, Working);
    s.clearScreen();
    s.moveCursor(12, 32);
    // Taken after moveCursor, which changes the generation by itself, so the difference below
    // comes from the write.
    auto g = s.generation();
    s.writeLine(Working);
    EXPECT_NE(s.generation(), g);
    EXPECT_EQ(s.cell(12, 32).ch, '*');
}

}  // namespace
}  // namespace console
