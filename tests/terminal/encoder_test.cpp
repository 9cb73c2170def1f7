// The encoder's bytes, replayed through a terminal emulator (libvterm), must
// leave the terminal showing the screen model cell for cell, its character,
// colours and attributes, with the cursor where the model has it: a table of
// small screen pairs, each drawn on every kind of terminal the program meets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <vterm.h>

#include <clocale>
#include <functional>
#include <memory>
#include <string>

#include "console/screen.hpp"
#include "dos/cp437.hpp"
#include "terminal/capabilities.hpp"
#include "terminal/encoder.hpp"

namespace terminal {
namespace {

using console::Screen;

// An emulator of `rows` x `cols` fed the bytes a terminal would get.
class Emulator {
public:
    Emulator(int rows, int cols) : vt_(vterm_new(rows, cols), vterm_free) {
        vterm_set_utf8(vt_.get(), 1);
        screen_ = vterm_obtain_screen(vt_.get());
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    void feed(const std::string& bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
    VTermScreenCell cell(int row, int col) const {  // from 0
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        return c;
    }
    std::pair<int, int> cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
        return {pos.row, pos.col};
    }

private:
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
};

int indexOf(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -2;
}

struct Kind {
    const char* term;
    bool colours;
    bool sixteen;  // bright colours by number, not by bold
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.term; }

const Kind Kinds[] = {
    {"xterm-256color", true, true}, {"screen", true, false}, {"linux", true, false},
    {"vt220", false, false},        {"ansi", true, false},   {"vt100", false, false},
};

// Every cell of the model where the encoder centres it, and the terminal's
// cells around it blank.
::testing::AssertionResult showsTheModel(const Emulator& e, const Screen& s, const Kind& kind, int rows, int cols) {
    constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int top = (rows - console::Rows) / 2;
    const int left = (cols - console::Cols) / 2;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const VTermScreenCell got = e.cell(r, c);
            const char32_t ch = got.chars[0] == 0 ? U' ' : static_cast<char32_t>(got.chars[0]);
            const bool inside = r >= top && r < top + console::Rows && c >= left && c < left + console::Cols;
            if (!inside) {
                if (ch != U' ') return ::testing::AssertionFailure() << "outside the screen at " << r << "," << c;
                continue;
            }
            const console::Cell want = s.cell(r - top + 1, c - left + 1);
            const int fg = want.fg & 15;
            int wantFg = -1;
            int wantBg = -1;
            bool wantBold = false;
            if (kind.colours) {
                wantFg = Ansi[fg & 7] + (kind.sixteen && fg >= 8 ? 8 : 0);
                wantBg = Ansi[want.bg & 7];
                wantBold = fg >= 8 && !kind.sixteen;
            }
            const bool wantBlink = kind.colours && (want.fg & 16) != 0;
            if (ch != dos::cp437ToUnicode(want.ch) || indexOf(got.fg, true) != wantFg ||
                indexOf(got.bg, false) != wantBg || static_cast<bool>(got.attrs.bold) != wantBold ||
                static_cast<bool>(got.attrs.blink) != wantBlink)
                return ::testing::AssertionFailure()
                       << "cell " << r - top + 1 << "," << c - left + 1 << ": character "
                       << static_cast<unsigned>(ch) << " fg " << indexOf(got.fg, true) << " bg "
                       << indexOf(got.bg, false) << (got.attrs.bold ? " bold" : "")
                       << (got.attrs.blink ? " blink" : "") << ", the model has "
                       << static_cast<unsigned>(dos::cp437ToUnicode(want.ch)) << " fg " << wantFg
                       << " bg " << wantBg;
        }
    }
    const std::pair<int, int> cursor{top + s.cursorRow() - 1, left + s.cursorColumn() - 1};
    if (e.cursor() != cursor)
        return ::testing::AssertionFailure() << "cursor at " << e.cursor().first << "," << e.cursor().second
                                             << ", the model's at " << cursor.first << "," << cursor.second;
    return ::testing::AssertionSuccess();
}

Screen blue() {
    Screen s;
    s.selectTextMode();
    s.setColors(7, 1);
    s.clearScreen();
    return s;
}

// What the menu looks like, near enough: a frame, a title, text on a row.
Screen framed() {
    Screen s = blue();
    s.moveCursor(4, 12);
    s.writeText("\xC9" + std::string(54, '\xCD') + "\xBB");
    for (int r = 5; r <= 18; ++r) {
        s.moveCursor(r, 12);
        s.writeText("\xBA");
        s.moveCursor(r, 67);
        s.writeText("\xBA");
    }
    s.moveCursor(19, 12);
    s.writeText("\xC8" + std::string(54, '\xCD') + "\xBC");
    s.moveCursor(6, 34);
    s.writeText("*** MENU ***");
    s.moveCursor(20, 30);
    s.writeText("Enter selection number:");
    return s;
}

struct Pair {
    const char* name;
    std::function<Screen()> before;
    std::function<void(Screen&)> change;
    int rows = console::Rows;
    int cols = console::Cols;
};

const Pair Pairs[] = {
    {"a changed cell", framed, [](Screen& s) {
         s.moveCursor(12, 40);
         s.writeText("X");
     }},
    {"a row's blank rest", framed, [](Screen& s) {
         s.moveCursor(20, 30);
         s.writeSpaces(51);  // to the end of the row
         s.moveCursor(20, 30);
         s.writeText("Enter");
     }},
    {"the last column's wrap wait", blue, [](Screen& s) {
         // Column 80 written, then the next row's first columns and a place
         // further down: the moves after the wrap must not count on a column.
         s.moveCursor(3, 79);
         s.writeText("ab");
         s.writeText("cd");
         s.moveCursor(9, 5);
         s.writeText("e");
         s.moveCursor(2, 80);
         s.writeText("f");
     }},
    {"the last column written again from the wrap wait",
     [] {
         // The cursor left waiting to wrap after the first screen: a
         // character sent without a move would land on the next row.
         Screen s = blue();
         s.moveCursor(7, 80);
         s.writeText("x");
         return s;
     },
     [](Screen& s) {
         s.moveCursor(7, 80);
         s.writeText("y");
     }},
    {"colours and back to light grey on blue", framed, [](Screen& s) {
         s.setColors(30, 4);  // bright yellow, blinking, on red
         s.moveCursor(10, 20);
         s.writeText("WARNING");
         s.setColors(15, 1);
         s.writeText(" bright ");
         s.setColors(0, 7);
         s.writeText(" reverse ");
         s.setColors(7, 1);
         s.writeText(" plain");
     }},
    {"the whole screen blanked but for a line", framed, [](Screen& s) {
         s.clearScreen();
         s.moveCursor(24, 70);
         s.writeText("the end");
     }},
    {"the last cell of the screen", blue, [](Screen& s) {
         s.moveCursor(25, 79);
         s.writeText("yz");
         s.moveCursor(1, 1);
     }},
    {"a resize: the screen in a bigger terminal's middle", framed, [](Screen& s) {
         s.moveCursor(25, 1);
         s.writeText("row 25");
     },
     30, 100},
};

class EncoderPairs : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
};

// Each pair: the first screen drawn on a cleared terminal, then the update
// to the second; both must show the model. After the update the pen must be
// back at light grey on blue: a character written next comes out in it.
TEST_P(EncoderPairs, ReplayedTheyShowTheModel) {
    const Kind& kind = GetParam();
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    Description d(kind.term, devNull);
    ::close(devNull);
    for (const Pair& pair : Pairs) {
        SCOPED_TRACE(pair.name);
        Encoder encoder(d, false);
        encoder.setSize(pair.rows, pair.cols);
        Emulator e(pair.rows, pair.cols);
        const Screen first = pair.before();
        Screen second = first;
        pair.change(second);

        Place at;
        console::Grid shows;
        bool everyCell = false;
        e.feed(encoder.enter() + encoder.wipe(at, shows, everyCell));
        e.feed(encoder.update(first, shows, at, everyCell));
        ASSERT_TRUE(showsTheModel(e, first, kind, pair.rows, pair.cols)) << "first screen";
        const std::string update = encoder.update(second, first.grid(), at);
        e.feed(update);
        ASSERT_TRUE(showsTheModel(e, second, kind, pair.rows, pair.cols)) << "update";
        EXPECT_EQ(at.pen, Pen{});
        // Nothing to do once it is shown.
        EXPECT_EQ(encoder.update(second, second.grid(), at), "");

        const auto [row, col] = e.cursor();
        if (kind.colours && col + 1 < pair.cols) {
            e.feed("Q");
            const VTermScreenCell q = e.cell(row, col);
            EXPECT_EQ(indexOf(q.fg, true), 7);
            EXPECT_EQ(indexOf(q.bg, false), 4);
            EXPECT_FALSE(q.attrs.bold || q.attrs.blink);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncoderPairs, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<Kind>& p) {
                             std::string name = p.param.term;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The bytes themselves where they are the point, under xterm-256color.
TEST(Encoder, SendsEachChangeOnceWithTheCheapestMove) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Description d("xterm-256color", -1);
    Encoder encoder(d, false);
    const Screen menu = framed();
    Place at{19, 52, Pen{}};  // after "Enter selection number:"
    struct Case {
        const char* name;
        std::function<void(Screen&)> change;
        std::string bytes;
    };
    const Case cases[] = {
        {"a typed character", [](Screen& s) { s.writeText("1"); }, "1"},
        {"a cell elsewhere, and back", [](Screen& s) {
             s.moveCursor(12, 40);
             s.writeText("X");
             s.moveCursor(20, 53);
         },
         "\x1b[12;40HX\x1b[20;53H"},
        {"a row's rest blanked", [](Screen& s) {
             s.moveCursor(20, 30);
             s.writeSpaces(51);
             s.moveCursor(20, 30);
         },
         "\x1b[30G\x1b[K"},
        {"a blinking yellow on red, the pen put back", [](Screen& s) {
             s.setColors(30, 4);
             s.moveCursor(20, 53);
             s.writeText("!");
             s.setColors(7, 1);
         },
         "\x1b[5m\x1b[93m\x1b[41m!\x1b(B\x1b[m\x1b[37m\x1b[44m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen after = menu;
        c.change(after);
        Place from = at;
        EXPECT_EQ(encoder.update(after, menu.grid(), from), c.bytes);
    }
}

// A terminal that moves on at once after its last column (automatic margins
// without the wait) would scroll when its last cell is written: the cell is
// drawn beside it and pushed into place by an inserted character.
TEST(Encoder, TheLastCellOfATerminalThatWouldScrollIsPushedIntoPlace) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Description d("ansi", -1);
    ASSERT_TRUE(d.autoMargins && !d.wrapWaits && !d.ich1.empty());
    Encoder encoder(d, false);
    const Screen before = blue();
    Screen after = before;
    after.moveCursor(25, 80);
    after.writeText("z");
    after.moveCursor(1, 1);
    Place at{0, 0, Pen{}};
    const std::string bytes = encoder.update(after, before.grid(), at);
    EXPECT_NE(bytes.find("\x1b[25;79Hz" + d.cub1 + d.ich1 + " "), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("\x1b[25;80H"), std::string::npos) << bytes;
}

}  // namespace
}  // namespace terminal
