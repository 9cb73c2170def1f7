#pragma once
// Every byte the program draws the terminal with: the screen model's
// changes encoded over the terminal's description, each changed cell once,
// with the cheapest of the terminal's moves, its erases where a row's or the
// screen's rest is blank, and the pen back at light grey on blue at the end
// of each update. Pure: it is handed what the terminal shows and where its
// cursor is, and gives the bytes and where they leave it.
#include <array>
#include <string>
#include <string_view>

#include "console/grid.hpp"
#include "console/screen.hpp"
#include "terminal/capabilities.hpp"

namespace terminal {

// What the terminal draws with: its colours by number (-1: the terminal's
// own), blink, bold (the bright colours of a terminal of eight), and the
// line drawing set.
struct Pen {
    short fg = 7;
    short bg = 4;
    bool blink = false;
    bool bold = false;
    bool acs = false;
    bool operator==(const Pen&) const = default;
};

// Where the terminal's cursor stands, in its rows and columns from 0, and
// its pen. A row or column of -1 is not known; a column of -1 with the row
// known is the wait to wrap after the last column.
struct Place {
    int row = -1;
    int col = -1;
    Pen pen;
};

class Encoder {
public:
    // `narrow`: the locale's character set is not UTF-8: letters go out in
    // its encoding, frames from the terminal's line drawing set. The
    // locale must be set before.
    Encoder(const Description& d, bool narrow);

    // The terminal's size; the 80 x 25 screen stands in its middle.
    void setSize(int rows, int cols);
    bool colour() const { return colour_; }

    // The alternate screen, entered (and the line drawing set enabled).
    std::string enter() const;
    // The whole terminal cleared for a screen to be drawn on, and what it
    // shows then. `everyCell`: every cell must be drawn, since the terminal
    // erases only in its own colours.
    std::string wipe(Place& at, console::Grid& shows, bool& everyCell) const;
    // The bytes from what the terminal shows (`before`, from `at`) to
    // `screen`; `at` becomes where they leave the terminal.
    std::string update(const console::Screen& screen, const console::Grid& before, Place& at,
                       bool everyCell = false) const;
    // The notice for a terminal too small: `text` in the terminal's own
    // white on black, broken between words.
    std::string notice(std::string_view text) const;
    // The screen left: the pen as the terminal had it, and the terminal's
    // own screen back (cleared first where it has no alternate one, so no
    // card stays on it).
    std::string leave() const;
    bool alternateScreen() const { return !d_.smcup.empty() && !d_.rmcup.empty(); }

private:
    const Description& d_;
    bool colour_ = false;
    bool bright_ = false;  // sixteen colours and more: no bold for the bright ones
    int rows_ = console::Rows;
    int cols_ = console::Cols;
    int top_ = 0;
    int left_ = 0;
    // Each code page 437 byte as sent, and whether in the line drawing set.
    std::array<std::string, 256> cellBytes_{};
    std::array<bool, 256> cellInAcs_{};

    Pen penFor(const console::Cell& cell) const;
    void setPen(std::string& bytes, Pen& from, const Pen& to) const;
    void move(std::string& bytes, const Place& at, int toRow, int toCol, const console::Screen& screen,
              const console::Grid& onTerminal) const;
    std::string encode(const console::Screen& screen, const console::Grid& from, bool eraseBelowFirst, Place& at,
                       bool everyCell) const;
    // The terminal's last cell, on a terminal that moves on at once after
    // its last column: written there, it would scroll the terminal.
    void pushIntoCorner(std::string& sent, Place& at, const console::Screen& screen, console::Grid& onTerminal, int r,
                        int c) const;
    bool eraseCouldBeShorter(const console::Screen& screen, const console::Grid& from, std::size_t without) const;
};

}  // namespace terminal
