#include "terminal/encoder.hpp"

#include <climits>
#include <cwchar>
#include <utility>

#include "dos/cp437.hpp"

namespace terminal {

using console::Cell;
using console::Cols;
using console::Grid;
using console::Rows;
using console::Screen;

namespace {

// The terminal's colour number (ANSI order) for a PC colour 0-7.
constexpr short AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

const Cell Blank{' ', 7, 1};
const Grid::Attr BlankAttr = Grid::attrOf(7, 1);

// The line drawing letter for a frame or block character, 0 for none. The
// set has single lines only: double ones are drawn single.
char lineDrawingFor(std::uint8_t c) {
    switch (c) {
        case 0xC9: case 0xDA: case 0xD5: case 0xD6: return 'l';  // top left
        case 0xBB: case 0xBF: case 0xB8: case 0xB7: return 'k';  // top right
        case 0xC8: case 0xC0: case 0xD4: case 0xD3: return 'm';  // bottom left
        case 0xBC: case 0xD9: case 0xBE: case 0xBD: return 'j';  // bottom right
        case 0xCD: case 0xC4: return 'q';                        // across
        case 0xBA: case 0xB3: return 'x';                        // down
        case 0xCC: case 0xC3: case 0xC6: case 0xC7: return 't';  // tee to the right
        case 0xB9: case 0xB4: case 0xB5: case 0xB6: return 'u';  // tee to the left
        case 0xCB: case 0xC2: case 0xD1: case 0xD2: return 'w';  // tee down
        case 0xCA: case 0xC1: case 0xCF: case 0xD0: return 'v';  // tee up
        case 0xCE: case 0xC5: case 0xD7: case 0xD8: return 'n';  // cross
        case 0xB0: case 0xB1: case 0xB2: return 'a';             // shades
        case 0xDB: return '0';                                   // full block
        case 0x04: return '`';                                   // diamond
        case 0xF1: return 'g';                                   // plus or minus
        case 0xF2: return 'z';                                   // greater or equal
        case 0xF3: return 'y';                                   // less or equal
        case 0xE3: return '{';                                   // pi
        case 0xF9: case 0xFA: return '~';                        // centred dot
        default: return 0;
    }
}

// What a letter of the line drawing set is drawn with where the terminal
// has none of its own.
char lineDrawingFallback(char letter) {
    switch (letter) {
        case 'q': return '-';
        case 'x': return '|';
        case 'a': return ':';
        case '0': case 'g': return '#';
        case 'z': return '>';
        case 'y': return '<';
        case '{': return '*';
        case '~': return 'o';
        default: return '+';
    }
}

// How a code page 437 byte is sent: as a character of the locale; where the
// locale's character set is not UTF-8 and lacks it, from the line drawing
// set; else as itself in ASCII, or '?'.
void cellBytesFor(std::uint8_t c, bool narrow, const Description& d, std::string& bytes, bool& acs) {
    const auto w = static_cast<wchar_t>(dos::cp437ToUnicode(c));
    acs = false;
    // A glyph the locale would not draw in exactly one cell would shift the
    // rest of its row.
    char mb[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t n = ::wcwidth(w) == 1 ? std::wcrtomb(mb, w, &state) : static_cast<std::size_t>(-1);
    if (n != static_cast<std::size_t>(-1)) {
        bytes.assign(mb, n);
        return;
    }
    if (narrow) {
        if (const char letter = lineDrawingFor(c)) {
            const char drawn = d.lineDrawing[static_cast<unsigned char>(letter)];
            acs = drawn != 0 && !d.smacs.empty();
            bytes.assign(1, acs ? drawn : lineDrawingFallback(letter));
            return;
        }
    }
    bytes.assign(1, c >= 32 && c < 127 ? static_cast<char>(c) : '?');
}

std::string repeated(const std::string& step, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += step;
    return s;
}

}  // namespace

Encoder::Encoder(const Description& d, bool narrow) : d_(d) {
    colour_ = d.colours >= 8 && d.hasColourByNumber();
    bright_ = d.colours >= 16;
    for (int c = 0; c < 256; ++c) {
        const auto i = static_cast<std::size_t>(c);
        cellBytesFor(static_cast<std::uint8_t>(c), narrow, d, cellBytes_[i], cellInAcs_[i]);
    }
}

void Encoder::setSize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    top_ = (rows - Rows) / 2;
    left_ = (cols - Cols) / 2;
}

std::string Encoder::enter() const { return d_.smcup + d_.enacs; }

std::string Encoder::wipe(Place& at, Grid& shows, bool& everyCell) const {
    std::string bytes = d_.sgr0;
    Pen pen;
    everyCell = false;
    if (colour_ && d_.backgroundErase) {
        bytes += d_.setaf(pen.fg) + d_.setab(pen.bg);
    } else if (colour_) {
        // Erased in the terminal's own colours: every cell is drawn on it,
        // fewer bytes than blanks with a move before every row.
        pen.fg = pen.bg = -1;
        everyCell = true;
    }
    bytes += d_.clear.empty() ? d_.cup(0, 0) + d_.ed : d_.clear;
    at = Place{0, 0, pen};
    shows.clear(1, Rows, BlankAttr);
    return bytes;
}

std::string Encoder::notice(std::string_view text) const {
    std::string bytes = d_.sgr0;
    if (colour_) bytes += d_.setaf(7) + d_.setab(0);
    bytes += d_.clear;
    int row = 0;
    std::string line;
    auto flush = [&] {
        bytes += d_.cup(row++, 0);
        bytes += line.substr(0, static_cast<std::size_t>(cols_));
        line.clear();
    };
    std::size_t start = 0;
    while (start < text.size() && row < rows_) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > cols_) flush();
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
    }
    if (!line.empty() && row < rows_) flush();
    return bytes;
}

std::string Encoder::leave() const { return d_.sgr0 + (alternateScreen() ? std::string() : d_.clear) + d_.rmcup; }

Pen Encoder::penFor(const Cell& cell) const {
    Pen p;
    p.acs = cellInAcs_[cell.ch];
    if (!colour_) return p;
    const int fg = cell.fg & 15;
    const int bg = cell.bg & 15;
    p.blink = (cell.fg & 16) != 0;  // BASIC's foreground 16-31 blink
    p.bold = fg >= 8 && !bright_;
    p.fg = static_cast<short>(AnsiColour[fg & 7] + (bright_ && fg >= 8 ? 8 : 0));
    p.bg = static_cast<short>(AnsiColour[bg & 7] + (bright_ && bg >= 8 ? 8 : 0));
    return p;
}

void Encoder::setPen(std::string& bytes, Pen& from, const Pen& to) const {
    if (from == to) return;
    bool coloursKnown = true;
    if ((from.blink && !to.blink) || (from.bold && !to.bold)) {
        bytes += d_.sgr0;
        from.blink = from.bold = from.acs = false;
        coloursKnown = false;  // the terminal's own colours now
    }
    if (from.acs != to.acs) bytes += to.acs ? d_.smacs : d_.rmacs;
    if (to.blink && !from.blink) bytes += d_.blink;
    if (to.bold && !from.bold) bytes += d_.bold;
    if (colour_) {
        if (!coloursKnown || from.fg != to.fg) bytes += d_.setaf(to.fg);
        if (!coloursKnown || from.bg != to.bg) bytes += d_.setab(to.bg);
    }
    from = to;
}

// The cheapest way from one place to another; a place not known is reached
// by its address.
void Encoder::move(std::string& bytes, const Place& at, int toRow, int toCol, const Screen& screen,
                   const Grid& onTerminal) const {
    if (at.row == toRow && at.col == toCol) return;
    std::string best = d_.cup(toRow, toCol);
    auto consider = [&best](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    auto vertical = [&](int from, int to) -> std::string {
        if (from == to) return std::string();
        std::string v = d_.vpa(to);
        if (v.empty()) v.assign(1000, 'x');
        if (to > from && !d_.cud1.empty() && static_cast<int>(d_.cud1.size()) * (to - from) < static_cast<int>(v.size()))
            v = repeated(d_.cud1, to - from);
        if (to < from && !d_.cuu1.empty() && static_cast<int>(d_.cuu1.size()) * (from - to) < static_cast<int>(v.size()))
            v = repeated(d_.cuu1, from - to);
        return v;
    };
    auto horizontal = [&](int row, int from, int to) -> std::string {
        if (from == to) return std::string();
        std::string h = d_.hpa(to);
        if (h.empty()) h.assign(1000, 'x');
        if (to > from) {
            const std::string& right = d_.cuf(to - from);
            if (!right.empty() && right.size() < h.size()) h = right;
            if (!d_.cuf1.empty() && static_cast<int>(d_.cuf1.size()) * (to - from) < static_cast<int>(h.size()))
                h = repeated(d_.cuf1, to - from);
            // Over cells the terminal already shows, in the pen of now.
            std::string over;
            const int r = row - top_ + 1;
            bool can = r >= 1 && r <= Rows;
            for (int x = from; can && x < to; ++x) {
                const int c = x - left_ + 1;
                if (c < 1 || c > Cols) {
                    can = false;
                    break;
                }
                const Cell want = screen.cell(r, c);
                if (!(want == onTerminal.cell(r, c)) || !(penFor(want) == at.pen)) can = false;
                else over += cellBytes_[want.ch];
                if (over.size() >= h.size()) can = false;
            }
            if (can && over.size() < h.size()) h = over;
        } else if (!d_.cub1.empty() && static_cast<int>(d_.cub1.size()) * (from - to) < static_cast<int>(h.size())) {
            h = repeated(d_.cub1, from - to);
        }
        return h;
    };
    if (at.row >= 0 && at.col >= 0) consider(vertical(at.row, toRow) + horizontal(toRow, at.col, toCol));
    // A carriage return also ends the wait to wrap after the last column
    // (column -1 then, its row still known).
    if (at.row >= 0 && !d_.cr.empty()) consider(d_.cr + vertical(at.row, toRow) + horizontal(toRow, 0, toCol));
    bytes += best;
}

// Drawn one column to the left, then pushed into the corner by a character
// inserted before it; without the insertion it is left as it was.
void Encoder::pushIntoCorner(std::string& sent, Place& at, const Screen& screen, Grid& onTerminal, int r,
                             int c) const {
    if (d_.ich1.empty() || c < 2) return;
    const Cell want = screen.cell(r, c);
    const Cell before = screen.cell(r, c - 1);
    const int row = top_ + r - 1;
    const int col = left_ + c - 2;
    move(sent, at, row, col, screen, onTerminal);
    at.row = row;
    setPen(sent, at.pen, penFor(want));
    sent += cellBytes_[want.ch];
    at.col = col + 1;
    move(sent, at, row, col, screen, onTerminal);
    setPen(sent, at.pen, penFor(before));
    sent += d_.ich1 + cellBytes_[before.ch];
    at.col = col + 1;
    onTerminal.put(r, c, want.ch, Grid::attrOf(want.fg, want.bg));
}

std::string Encoder::encode(const Screen& screen, const Grid& from, bool eraseBelowFirst, Place& at,
                            bool everyCell) const {
    Grid onTerminal = from;
    std::string sent;
    const Pen normal{};
    const bool erase = (!colour_ || d_.backgroundErase) && penFor(Blank) == normal;
    auto go = [&](int r, int c) {
        move(sent, at, top_ + r - 1, left_ + c - 1, screen, onTerminal);
        at.row = top_ + r - 1;
        at.col = left_ + c - 1;
    };
    auto restBlank = [&](int r, int c) {
        for (int cc = c; cc <= Cols; ++cc)
            if (!(screen.cell(r, cc) == Blank)) return false;
        return true;
    };
    // Writing the terminal's last cell would scroll a terminal whose cursor
    // moves on at once after its last column.
    const bool cornerScrolls = d_.autoMargins && !d_.wrapWaits;
    bool first = true;
    for (int r = 1; r <= Rows; ++r) {
        if (!everyCell && screen.grid().sameRow(onTerminal, r)) continue;
        for (int c = 1; c <= Cols; ++c) {
            const Cell want = screen.cell(r, c);
            if (!everyCell && want == onTerminal.cell(r, c)) continue;
            if (first && eraseBelowFirst) {
                // Everything from here on is erased, and what is not blank
                // in it drawn again.
                go(r, c);
                setPen(sent, at.pen, normal);
                sent += d_.ed;
                for (int rr = r; rr <= Rows; ++rr)
                    for (int cc = rr == r ? c : 1; cc <= Cols; ++cc) onTerminal.put(rr, cc, ' ', BlankAttr);
                first = false;
                if (want == Blank) continue;
            }
            first = false;
            if (erase && want == Blank && !d_.el.empty() && restBlank(r, c)) {
                go(r, c);
                setPen(sent, at.pen, normal);
                sent += d_.el;
                for (int cc = c; cc <= Cols; ++cc) onTerminal.put(r, cc, ' ', BlankAttr);
                break;
            }
            if (cornerScrolls && top_ + r == rows_ && left_ + c == cols_) {
                pushIntoCorner(sent, at, screen, onTerminal, r, c);
                continue;
            }
            go(r, c);
            setPen(sent, at.pen, penFor(want));
            sent += cellBytes_[want.ch];
            onTerminal.put(r, c, want.ch, Grid::attrOf(want.fg, want.bg));
            if (++at.col < cols_) continue;
            // After the last column the cursor waits to wrap (its column is
            // not to be counted on until a carriage return), stays, or has
            // moved on to a place best not guessed.
            if (!d_.autoMargins) at.col = cols_ - 1;
            else if (d_.wrapWaits) at.col = -1;
            else at.row = at.col = -1;
        }
    }
    setPen(sent, at.pen, normal);
    const int cr = top_ + screen.cursorRow() - 1;
    const int cc = left_ + screen.cursorColumn() - 1;
    move(sent, at, cr, cc, screen, onTerminal);
    at.row = cr;
    at.col = cc;
    return sent;
}

// An update that erases from its first changed cell to the end of the
// screen sends the erase and then every cell from there on that is not a
// blank: when that alone is no shorter than the update without it, the
// update with the erase is not worked out at all, as in nearly every step
// of a screen drawn a little at a time.
bool Encoder::eraseCouldBeShorter(const Screen& screen, const Grid& from, std::size_t without) const {
    std::size_t least = d_.ed.size();
    bool changed = false;
    for (int r = 1; r <= Rows; ++r) {
        if (!changed && screen.grid().sameRow(from, r)) continue;
        for (int c = 1; c <= Cols; ++c) {
            const Cell want = screen.cell(r, c);
            if (!changed && want == from.cell(r, c)) continue;
            changed = true;
            if (!(want == Blank) && ++least >= without) return false;
        }
    }
    return changed;
}

std::string Encoder::update(const Screen& screen, const Grid& before, Place& at, bool everyCell) const {
    Place erasing = at;
    std::string bytes = encode(screen, before, false, at, everyCell);
    const bool eraseKeepsColour = !colour_ || d_.backgroundErase;
    if (eraseKeepsColour && !d_.ed.empty() && !everyCell && eraseCouldBeShorter(screen, before, bytes.size())) {
        std::string erased = encode(screen, before, true, erasing, false);
        if (erased.size() < bytes.size()) {
            bytes = std::move(erased);
            at = erasing;
        }
    }
    return bytes;
}

}  // namespace terminal
