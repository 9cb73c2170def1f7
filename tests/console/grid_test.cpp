/*
 * Checks the grid of character cells behind the screen: writing, clearing, scrolling and comparing
 * rows. Rows and columns count from 1, and a cell holds a character with its foreground and
 * background. Many checks look at the colours as well as the text, since a blank row reads the
 * same in any colour.
 */
#include "console/grid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace console {
namespace {

constexpr Grid::Attr GreyOnBlue = Grid::attrOf(7, 1);
constexpr Grid::Attr WhiteOnRed = Grid::attrOf(15, 4);

// rowText() gives all 80 columns, so trailing blanks are cut and a blank row becomes "".
std::string trimmed(const Grid& g, int row) {
    std::string t = g.rowText(row);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

TEST(Grid, StartsAsBlanksOfLightGreyOnBlack) {
    const Grid g;
    for (int r = 1; r <= Rows; ++r)
        for (int c = 1; c <= Cols; ++c) ASSERT_EQ(g.cell(r, c), (Cell{' ', 7, 0}));
}

TEST(Grid, ClearedRowsReadAsBlanksOfTheirColoursUntilWritten) {
    Grid g;
    g.write(3, 5, "abc", GreyOnBlue);
    g.write(4, 1, "row four", GreyOnBlue);
    g.clear(3, 3, WhiteOnRed);
    EXPECT_EQ(trimmed(g, 3), "");
    EXPECT_EQ(g.cell(3, 5), (Cell{' ', 15, 4}));
    EXPECT_EQ(trimmed(g, 4), "row four");
    // A write into a cleared row keeps the rest of it blank.
    g.put(3, 10, 'x', GreyOnBlue);
    EXPECT_EQ(g.rowText(3), std::string(9, ' ') + "x" + std::string(70, ' '));
    // This cell keeps the colours of the clear, not those of the old "abc" or of the new x.
    EXPECT_EQ(g.cell(3, 5), (Cell{' ', 15, 4}));
    EXPECT_EQ(g.cell(3, 10), (Cell{'x', 7, 1}));
}

TEST(Grid, ScrollMovesRowsAndTheirClearsWithinTheRegionOnly) {
    Grid g;
    for (int r = 1; r <= Rows; ++r) g.write(r, 1, "row " + std::to_string(r), GreyOnBlue);
    g.clear(6, 6, WhiteOnRed);
    // Both ends are included: rows 4 to 24 move up one, row 3's text is lost, and row 24 becomes
    // blanks in the given colours.
    g.scrollUp(3, 24, GreyOnBlue);
    EXPECT_EQ(trimmed(g, 2), "row 2");
    EXPECT_EQ(trimmed(g, 3), "row 4");
    EXPECT_EQ(trimmed(g, 4), "row 5");
    EXPECT_EQ(trimmed(g, 5), "");  // row 6's clear moved up with it
    EXPECT_EQ(g.cell(5, 1), (Cell{' ', 15, 4}));
    EXPECT_EQ(trimmed(g, 6), "row 7");
    EXPECT_EQ(trimmed(g, 23), "row 24");
    EXPECT_EQ(trimmed(g, 24), "");
    EXPECT_EQ(g.cell(24, 1), (Cell{' ', 7, 1}));
    EXPECT_EQ(trimmed(g, 25), "row 25");
}

TEST(Grid, AOneRowRegionScrollsIntoBlanks) {
    Grid g;
    g.write(25, 1, "status", GreyOnBlue);
    g.write(24, 1, "above", GreyOnBlue);
    // With top and bottom the same there is no row to move up, so the row is just blanked.
    g.scrollUp(25, 25, WhiteOnRed);
    EXPECT_EQ(trimmed(g, 25), "");
    EXPECT_EQ(g.cell(25, 1), (Cell{' ', 15, 4}));
    EXPECT_EQ(trimmed(g, 24), "above");
}

TEST(Grid, RowsCompareByWhatTheyRead) {
    Grid a;
    Grid b;
    a.write(2, 1, "text", GreyOnBlue);
    b.write(2, 1, "text", GreyOnBlue);
    EXPECT_TRUE(a.sameRow(b, 2));
    // A cleared row equals a row filled with the same blanks.
    a.clear(2, 2, GreyOnBlue);
    b.write(2, 1, std::string(Cols, ' '), GreyOnBlue);
    EXPECT_TRUE(a.sameRow(b, 2));
    EXPECT_TRUE(a == b);
    // Still a blank, so only the colour of the last column differs, and that is enough to make the
    // rows unequal.
    b.put(2, 80, ' ', WhiteOnRed);
    EXPECT_FALSE(a.sameRow(b, 2));
    EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace console
