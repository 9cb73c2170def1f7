#include "terminal/terminal.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dos/cp437.hpp"
#include "dos/ending.hpp"
#include "dos/fd.hpp"

// curses last: its macros (move, erase, clear, timeout, ...) would rewrite
// the standard headers.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>  // tputs

namespace terminal {

using console::Cell;
using console::Cols;
using console::Key;
using console::KeyDecoder;
using console::Rows;
using console::Screen;

namespace {

using Clock = std::chrono::steady_clock;

// What a signal handler needs to give the terminal back. A handler can reach
// nothing but process-wide data, and there is only ever one terminal, so this
// is the one place the console keeps state outside its objects. The modes are
// armed as soon as they are saved, before curses changes anything; the
// sequence once curses has told us what it is. Each part is written only
// while its flag is clear.
struct SignalRestore {
    int outFd = -1;
    int inFd = -1;
    termios saved{};
    char sequence[512]{};
    int winchWrite = -1;
};
SignalRestore gRestore;
volatile sig_atomic_t gModesArmed = 0;
volatile sig_atomic_t gSequenceLength = 0;

// The ending signals' step for the terminal: async-signal-safe, write()
// and tcsetattr() only.
void giveTerminalBack(void*) noexcept {
    if (gSequenceLength > 0) {
        dos::writeAll(gRestore.outFd, {gRestore.sequence, static_cast<std::size_t>(gSequenceLength)});
        gSequenceLength = 0;
    }
    if (gModesArmed) {
        gModesArmed = 0;
        ::tcsetattr(gRestore.inFd, TCSANOW, &gRestore.saved);
    }
}

void onWinch(int) {
    const int saved = errno;
    if (gRestore.winchWrite >= 0) {
        const char c = 'w';
        [[maybe_unused]] ssize_t ignored = ::write(gRestore.winchWrite, &c, 1);
    }
    errno = saved;
}

// Ctrl-Z: the program stops at its next update or wait, where curses can
// leave the screen properly (suspend()). Curses would do this itself, but
// then sets its handler aside and back around every update: two system
// calls for each.
volatile sig_atomic_t gStopAsked = 0;
void onStop(int) {
    gStopAsked = 1;
    onWinch(0);  // wakes a wait
}

// tputs hands the processed bytes of a capability (padding worked out) to a
// function without context.
std::string* gCollect = nullptr;
int collectChar(int c) {
    gCollect->push_back(static_cast<char>(c));
    return c;
}

std::string capability(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    std::string out;
    gCollect = &out;
    tputs(s, 1, collectChar);
    gCollect = nullptr;
    return out;
}

// The curses colour for a PC colour 0-7.
constexpr short CursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// How a code page 437 character is sent: a character of the locale, or a
// letter of the terminal's line drawing set (curses' ACS) that curses turns
// into the terminal's own sequence, or into + - | where it has none.
struct Glyph {
    wchar_t ch = L'?';
    bool lineDrawing = false;
};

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

// `narrow`: the locale's character set is not UTF-8.
Glyph glyphFor(std::uint8_t c, bool narrow) {
    const char32_t u = dos::cp437ToUnicode(c);
    const auto w = static_cast<wchar_t>(u);
    // A glyph the locale would not draw in exactly one cell would shift the
    // rest of its row.
    bool shown = ::wcwidth(w) == 1;
    if (shown && narrow) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        shown = std::wcrtomb(bytes, w, &state) != static_cast<std::size_t>(-1);
    }
    if (shown) return {w, false};
    if (narrow) {
        if (const char letter = lineDrawingFor(c)) return {static_cast<wchar_t>(letter), true};
    }
    return {c >= 32 && c < 127 ? static_cast<wchar_t>(c) : L'?', false};
}

int msUntil(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return static_cast<int>((us + 999) / 1000);  // never wake early
}

}  // namespace

struct Terminal::State {
    int in = 0;
    int out = 1;
    FILE* fin = nullptr;
    FILE* fout = nullptr;
    SCREEN* scr = nullptr;
    dos::Fd winchRead;   // where a resize is told
    dos::Fd winchWrite;
    struct sigaction oldWinch {};
    struct sigaction oldStop {};
    dos::Cleanup signalStep;
    bool active = false;
    bool alternateScreen = false;

    // Each change setUp makes to the terminal and the process pushes the
    // step that undoes it; restore() runs them, the last made first, so a
    // set-up that failed half-way undoes exactly what it did. A signal cannot
    // run these: it has the bytes and the modes in gRestore.
    std::vector<std::function<void()>> undo;
    void made(std::function<void()> inverse) { undo.push_back(std::move(inverse)); }
    void undoAll() {
        while (!undo.empty()) {
            const std::function<void()> step = std::move(undo.back());
            undo.pop_back();
            step();
        }
    }

    KeyDecoder decoder;

    int rows = 0;
    int cols = 0;
    bool tooSmall = false;

    // The model as last shown, to send only what changed since.
    Screen shown;
    const Screen* shownFrom = nullptr;
    std::uint64_t shownGeneration = 0;
    bool shownValid = false;
    Clock::time_point lastPresent{};
    // A key starts an interval too: what a key causes is usually drawn
    // within it and shown whole at the next wait, not half-drawn.
    Clock::time_point lastKey{};
    // A refused key's bell, rung once the keys waiting are taken in.
    bool bellPending = false;

    std::array<Glyph, 256> glyph{};
    bool narrow = false;  // a locale of another character set than UTF-8
    std::mbstate_t keyState{};
    std::string keysInUtf8(std::string_view bytes);
    std::array<short, 256> pairOf{};  // fg * 16 + bg -> colour pair, 0 = not made yet
    short nextPair = 1;
    bool colour = false;
    bool brightColours = false;

    void setUp();
    void takeSignals();
    void installWinch(struct sigaction* oldWinchAction);
    void readSize();
    // Too small at start, on a terminal that takes a resize request: asks
    // for the room, and once it is given, for the old size back at the end.
    void askForRoom();
    // Ctrl-Z: gives the terminal back, stops, and on continuing has the
    // screen drawn again whole.
    void suspend();
    void showTooSmall();
    void draw(const Screen& screen);
    cchar_t cellChar(const Cell& cell);

    // Updates after the first are sent by the program's own encoder: each
    // changed cell once, with the cheapest of the terminal's moves, its
    // erases where a row's or the screen's rest is blank, and the pen back
    // at light grey on blue at the end, where curses leaves it. Curses
    // itself draws only on a window it has just erased (a screen drawn
    // whole, the notice, the screen left at the end), after clearing what
    // it took to be on the terminal.
    struct Pen {
        short fg = COLOR_WHITE;
        short bg = COLOR_BLUE;
        bool blink = false;
        bool bold = false;
        bool acs = false;
        bool operator==(const Pen&) const = default;
    };
    struct Caps {
        std::string cup, hpa, vpa, cuf, cuf1, cub1, cuu1, cud1, cr, el, ed, sgr0, blink, bold, smacs, rmacs;
        std::string setaf, setab;  // unprocessed: they take a parameter
        bool eraseKeepsColour = false;
    };
    bool ownEncoder = false;
    Caps caps;
    std::array<std::string, 256> cellBytes{};
    std::array<bool, 256> cellInAcs{};
    int physRow = -1;  // where the terminal's cursor is; -1: not known
    int physCol = -1;
    Pen pen;           // what the terminal draws with now
    void prepareEncoder();
    Pen penFor(const Cell& cell) const;
    std::string encodeUpdate(const Screen& screen, const console::Grid& from, bool eraseBelowFirst, int& row, int& col,
                             Pen& p, bool everyCell = false) const;
    void moveCost(std::string& bytes, int fromRow, int fromCol, int toRow, int toCol, const Screen& screen,
                  const console::Grid& onTerminal, const Pen& p) const;
    bool eraseCouldBeShorter(const Screen& screen, const console::Grid& from, std::size_t without) const;
    // The encoder's bytes from `before` to `screen`, with the erase to the
    // end of the screen where that is shorter; the cursor and pen after it.
    std::string ownUpdate(const Screen& screen, const console::Grid& before, int& row, int& col, Pen& p,
                          bool everyCell) const;
    int draws = 0;  // updates sent, however they came
    void setPen(std::string& bytes, Pen& from, const Pen& to) const;
    // A capability with its numbers, as sent: worked out once for each
    // place and colour, since every update weighs several moves for each
    // run of changed cells and the terminal's own formatting is slow.
    const std::string& numbered(const std::string& cap, int a, int b = 0) const;
    mutable std::map<std::tuple<const std::string*, int, int>, std::string> numberedSent;
    short pairFor(int fg, int bg);

    // Waits up to `waitMs` (-1: for ever) for input or a resize and takes in
    // what came. True when the terminal's size changed.
    bool pump(int waitMs);
    void settleEscape() { decoder.feed({}, Clock::now()); }
    int escapeWait() const { return decoder.pending() ? msUntil(Clock::now(), decoder.deadline()) : -1; }
    // Takes in everything already typed (and a resize), without waiting.
    void takeWaiting();
    void waitForRoom();
};

void Terminal::State::setUp() {
    // The numbers the program reads and writes keep the C locale's decimal
    // point whatever the user's. Frames and letters go out in UTF-8, unless
    // the user has chosen a locale of another character set: then letters
    // go out in its encoding and frames in the terminal's own line drawing
    // set. No locale at all (C, or one that is not installed) is no choice.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        const bool chosen = ctype != nullptr && std::strcmp(ctype, "C") != 0 && std::strcmp(ctype, "POSIX") != 0;
        if (!chosen) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    narrow = std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0;
    decoder = KeyDecoder(console::escapeWaitFromSetting(std::getenv("ESCDELAY")));

    if (!::isatty(in) || !::isatty(out)) throw std::runtime_error("input and output must be a terminal");
    // What the ending signals give back is armed before each change it
    // undoes is made.
    signalStep.set(giveTerminalBack, nullptr);
    made([this] { signalStep.release(); });
    if (::tcgetattr(in, &gRestore.saved) != 0) throw std::runtime_error("cannot read the terminal's modes");
    gRestore.inFd = in;
    gRestore.outFd = out;
    gModesArmed = 1;
    made([] {
        if (gModesArmed) ::tcsetattr(gRestore.inFd, TCSADRAIN, &gRestore.saved);
        gModesArmed = 0;
        gRestore.inFd = gRestore.outFd = -1;
    });

    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    winchRead.reset(pipeEnds[0]);
    winchWrite.reset(pipeEnds[1]);
    gRestore.winchWrite = winchWrite.get();
    made([this] {
        gRestore.winchWrite = -1;
        winchRead.reset();
        winchWrite.reset();
    });
    // Ours before curses starts, so it does not install its own.
    takeSignals();

    const int inCopy = ::fcntl(in, F_DUPFD_CLOEXEC, 3);
    const int outCopy = ::fcntl(out, F_DUPFD_CLOEXEC, 3);
    fin = inCopy >= 0 ? ::fdopen(inCopy, "r") : nullptr;
    fout = outCopy >= 0 ? ::fdopen(outCopy, "w") : nullptr;
    made([this] {
        if (fin != nullptr) std::fclose(fin);
        if (fout != nullptr) std::fclose(fout);
        fin = fout = nullptr;
    });
    if (fin == nullptr || fout == nullptr) throw std::runtime_error("cannot open the terminal");

    // The size comes from the terminal itself, not from LINES/COLUMNS left
    // in the environment by a shell, nor from the terminal's description,
    // which for the Linux console and many others has none.
    use_env(FALSE);
    use_tioctl(TRUE);
    // Looked up on its own first: a terminal type that curses cannot start
    // on is told plainly, before anything of the terminal is changed.
    const char* term = std::getenv("TERM");
    const std::string termName = term && *term ? term : "(TERM not set)";
    int lookup = 0;
    if (setupterm(nullptr, outCopy, &lookup) != OK)
        throw std::runtime_error("unknown terminal type " + termName);
    char* cup = tigetstr(const_cast<char*>("cup"));
    const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    // What gives the terminal back from a signal, known before curses
    // starts: starting it enters the alternate screen, and a Ctrl-C from
    // that moment on must leave it.
    std::string seq = "\x18";  // cancels a sequence an interrupted update left open
    seq += capability("sgr0");
    seq += capability("clear");  // nothing stays on a terminal without an alternate screen
    const std::string leaveScreen = capability("rmcup");
    alternateScreen = !leaveScreen.empty() && !capability("smcup").empty();
    seq += leaveScreen;
    seq += capability("cnorm");
    del_curterm(cur_term);
    if (!addressable) throw std::runtime_error("the terminal type " + termName + " cannot place the cursor");
    if (seq.size() > sizeof gRestore.sequence) seq.resize(sizeof gRestore.sequence);
    std::memcpy(gRestore.sequence, seq.data(), seq.size());
    gSequenceLength = static_cast<sig_atomic_t>(seq.size());
    made([] { gSequenceLength = 0; });
    scr = newterm(nullptr, fout, fin);
    if (scr == nullptr) throw std::runtime_error("cannot use the terminal type " + termName);
    made([this] {
        delscreen(scr);
        scr = nullptr;
    });
    set_term(scr);
    active = true;
    // endwin() also undoes the modes curses sets below (cbreak, noecho,
    // nonl, the cursor) and the signal path's bytes are no longer needed
    // once it has run.
    made([this] {
        // A terminal without an alternate screen is cleared before leaving,
        // so no card stays on it; one with it just leaves it, undrawn.
        if (!alternateScreen) {
            attrset(A_NORMAL);
            bkgdset(' ');
            erase();
            wnoutrefresh(stdscr);
            doupdate();
        } else if (colour) {
            // With colours of its own as the default pair, endwin() would
            // blank the last row in the terminal's colours before leaving.
            assume_default_colors(-1, -1);
        }
        endwin();
        active = false;
        gSequenceLength = 0;
    });

    cbreak();
    noecho();
    nonl();
    // We read the keys ourselves; curses must not hold an update back
    // because input is waiting.
    typeahead(-1);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // Ctrl-S and Ctrl-Q are keys, not flow control; Ctrl-V is a key too.
    // The saved modes put back at the end undo this.
    termios mode{};
    if (::tcgetattr(in, &mode) == 0) {
        mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP);
        mode.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
        // A line feed the program sends moves down and nothing else.
        mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONLRET);
        mode.c_lflag |= ISIG;
        ::tcsetattr(in, TCSANOW, &mode);
        def_prog_mode();
    }
    if (has_colors()) {
        start_color();
        // Light grey on blue, the colours of nearly every cell, is curses'
        // pair 0: the pair it returns to after each update, so an update
        // that starts and ends in it sends no colour codes for it. Curses
        // still sets these colours itself, never the terminal's defaults.
        assume_default_colors(COLOR_WHITE, COLOR_BLUE);
        colour = true;
        brightColours = COLORS >= 16;
    }
    curs_set(1);
    // Until curses has once left the screen and come back it sends each
    // cursor move with a write() of its own (it takes itself for a plain
    // terminfo program then). So it leaves now, before anything is shown,
    // and every update after it goes out in one write(). What it sends for
    // entering and leaving goes nowhere: the terminal has shown nothing of
    // it, and the first update enters the screen again with every mode.
    {
        const dos::Fd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        const dos::Fd terminal(nowhere ? ::fcntl(outCopy, F_DUPFD_CLOEXEC, 3) : -1);
        const bool quiet = terminal && ::dup3(nowhere.get(), outCopy, O_CLOEXEC) >= 0;
        endwin();
        if (quiet) ::dup3(terminal.get(), outCopy, O_CLOEXEC);
    }

    for (int c = 0; c < 256; ++c) glyph[static_cast<std::size_t>(c)] = glyphFor(static_cast<std::uint8_t>(c), narrow);
    prepareEncoder();

    // Curses may have put its own handlers in for some signals; ours stay.
    dos::catchEndingSignals();
    installWinch(nullptr);

    readSize();
    if (tooSmall) askForRoom();
    if (tooSmall) showTooSmall();
}

namespace {

// The terminals that resize their window when asked (XTWINOPS, CSI 8 t):
// xterm and those that take its name, PuTTY, VTE's, Konsole, rxvt. Not
// inside screen or tmux, which keep their own size, nor the Linux console.
bool takesResizeRequests(const char* term) {
    if (term == nullptr || std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr) return false;
    const std::string_view t = term;
    for (const std::string_view kin : {"xterm", "putty", "vte", "gnome", "konsole", "rxvt"})
        if (t.starts_with(kin)) return true;
    return false;
}

std::string resizeRequest(int rows, int cols) {
    return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(cols) + "t";
}

// How long a window may take to answer a resize request; one that does not
// gets the notice.
constexpr int ResizeWaitMs = 1000;

}  // namespace

void Terminal::State::askForRoom() {
    if (!takesResizeRequests(std::getenv("TERM"))) return;
    const int oldRows = rows;
    const int oldCols = cols;
    const std::string ask = resizeRequest(std::max(rows, Rows), std::max(cols, Cols));
    dos::writeAll(out, ask);
    const auto end = Clock::now() + std::chrono::milliseconds(ResizeWaitMs);
    while (tooSmall) {
        const int waitMs = msUntil(Clock::now(), end);
        if (waitMs <= 0) break;
        pollfd fd{winchRead.get(), POLLIN, 0};
        if (::poll(&fd, 1, waitMs) <= 0) continue;
        char drain[64];
        while (::read(winchRead.get(), drain, sizeof drain) > 0) {
        }
        readSize();
    }
    if (tooSmall) return;
    // The old size comes back last, once the screen has been left; on an
    // ending signal, after the bytes that leave it.
    const std::string back = resizeRequest(oldRows, oldCols);
    const auto length = static_cast<std::size_t>(gSequenceLength);
    if (length + back.size() <= sizeof gRestore.sequence) {
        std::memcpy(gRestore.sequence + length, back.data(), back.size());
        gSequenceLength = static_cast<sig_atomic_t>(length + back.size());
    }
    const int fd = out;
    undo.insert(undo.begin(), [fd, back] { dos::writeAll(fd, back); });
}

// Puts the one handler of the ending signals in (Ctrl-C ending the run as
// the break key does) and ours for the resize and Ctrl-Z, and pushes the
// step that gives the old resize and Ctrl-Z handlers back.
void Terminal::State::takeSignals() {
    dos::catchEndingSignals();
    dos::setInterruptStatus(130);
    installWinch(&oldWinch);
    // A Ctrl-Z that was ignored when we started (no job control) stays so.
    ::sigaction(SIGTSTP, nullptr, &oldStop);
    if (oldStop.sa_handler == SIG_DFL) {
        struct sigaction stop {};
        stop.sa_handler = onStop;
        ::sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        ::sigaction(SIGTSTP, &stop, nullptr);
    }
    made([this] {
        ::sigaction(SIGWINCH, &oldWinch, nullptr);
        ::sigaction(SIGTSTP, &oldStop, nullptr);
    });
}

void Terminal::State::installWinch(struct sigaction* oldWinchAction) {
    struct sigaction winch {};
    winch.sa_handler = onWinch;
    ::sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &winch, oldWinchAction);
}

void Terminal::State::readSize() {
    winsize ws{};
    int r = LINES;
    int c = COLS;
    if (::ioctl(out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        r = ws.ws_row;
        c = ws.ws_col;
    }
    if (r != LINES || c != COLS) resizeterm(r, c);
    rows = r;
    cols = c;
    tooSmall = rows < Rows || cols < Cols;
    // Everything is drawn again on a cleared terminal.
    shownValid = false;
    clearok(curscr, TRUE);
}

void Terminal::State::suspend() {
    gStopAsked = 0;
    endwin();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigemptyset(&byDefault.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &byDefault, &ours);
    ::raise(SIGTSTP);  // stopped here until continued
    ::sigaction(SIGTSTP, &ours, nullptr);
    // The next update enters the screen again (curses) and draws it whole.
    shownValid = false;
}

namespace {

// An Escape key pressed by itself, not the start of another key's sequence:
// the last byte of what came, or followed by another Escape.
bool escapeAlone(std::string_view bytes) {
    for (std::size_t i = bytes.find('\x1b'); i != std::string_view::npos; i = bytes.find('\x1b', i + 1))
        if (i + 1 == bytes.size() || bytes[i + 1] == '\x1b') return true;
    return false;
}

}  // namespace

void Terminal::State::showTooSmall() {
    // White on black, as the terminal's own text.
    const attr_t plain = colour ? static_cast<attr_t>(COLOR_PAIR(pairFor(7, 0))) : A_NORMAL;
    attrset(plain);
    bkgdset(' ' | plain);
    erase();
    const std::string text = "WALLETWARD needs a terminal of at least 80 x 25; this one is " + std::to_string(cols) +
                             " x " + std::to_string(rows) + ". Please enlarge it, or press Escape to leave.";
    // Broken between words, so a narrow terminal shows it readably.
    int row = 0;
    std::string line;
    std::size_t start = 0;
    while (start < text.size() && row < rows) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > cols) {
            mvaddnstr(row++, 0, line.c_str(), cols);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty() && row < rows) mvaddnstr(row, 0, line.c_str(), cols);
    wnoutrefresh(stdscr);
    doupdate();
}

short Terminal::State::pairFor(int fg, int bg) {
    const std::size_t key = static_cast<std::size_t>(fg * 16 + bg);
    if (pairOf[key] != 0) return pairOf[key];
    const short cf = static_cast<short>(CursesColour[fg & 7] + (brightColours && fg >= 8 ? 8 : 0));
    const short cb = static_cast<short>(CursesColour[bg & 7] + (brightColours && bg >= 8 ? 8 : 0));
    if (cf == COLOR_WHITE && cb == COLOR_BLUE) return 0;
    if (nextPair >= COLOR_PAIRS) return 0;
    init_pair(nextPair, cf, cb);
    pairOf[key] = nextPair;
    return nextPair++;
}

cchar_t Terminal::State::cellChar(const Cell& cell) {
    const Glyph& g = glyph[cell.ch];
    wchar_t text[2] = {g.ch, L'\0'};
    attr_t attrs = g.lineDrawing ? A_ALTCHARSET : A_NORMAL;
    short pair = 0;
    if (colour) {
        const int fg = cell.fg & 15;
        if (cell.fg & 16) attrs |= A_BLINK;  // BASIC's foreground 16-31 blink
        if (fg >= 8 && !brightColours) attrs |= A_BOLD;
        pair = pairFor(fg, cell.bg & 15);
    }
    cchar_t cc{};
    setcchar(&cc, text, attrs, pair, nullptr);
    return cc;
}

namespace {

// A capability with one or two numbers, its padding worked out.
std::string withNumbers(const std::string& cap, int a, int b = 0) {
    if (cap.empty()) return {};
    std::string out;
    gCollect = &out;
    tputs(tiparm(cap.c_str(), a, b), 1, collectChar);
    gCollect = nullptr;
    return out;
}

}  // namespace

const std::string& Terminal::State::numbered(const std::string& cap, int a, int b) const {
    auto [at, added] = numberedSent.try_emplace({&cap, a, b});
    if (added) at->second = withNumbers(cap, a, b);
    return at->second;
}

namespace {

std::string rawCapability(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

}  // namespace

void Terminal::State::prepareEncoder() {
    caps.cup = rawCapability("cup");
    caps.hpa = rawCapability("hpa");
    caps.vpa = rawCapability("vpa");
    caps.cuf = rawCapability("cuf");
    caps.cuf1 = capability("cuf1");
    caps.cub1 = capability("cub1");
    caps.cuu1 = capability("cuu1");
    caps.cud1 = capability("cud1");
    caps.cr = capability("cr");
    caps.el = capability("el");
    caps.ed = capability("ed");
    caps.sgr0 = capability("sgr0");
    caps.blink = capability("blink");
    caps.bold = capability("bold");
    caps.smacs = capability("smacs");
    caps.rmacs = capability("rmacs");
    caps.setaf = rawCapability("setaf");
    caps.setab = rawCapability("setab");
    // An erase fills with the background it is sent in only on a terminal
    // that says so; elsewhere blanks in colour are sent as blanks.
    caps.eraseKeepsColour = !colour || tigetflag(const_cast<char*>("bce")) > 0;
    // A terminal that scrolls when its last cell is written (automatic
    // margins without the newline glitch) is left to curses, which knows
    // its ways around that; so is one without colours by number.
    const bool scrollsAtLastCell =
        tigetflag(const_cast<char*>("am")) > 0 && tigetflag(const_cast<char*>("xenl")) <= 0;
    // WALLETWARD_CURSES_UPDATE=1 has curses send every update itself, as a
    // yardstick the encoder's screens are compared with.
    const char* cursesUpdate = std::getenv("WALLETWARD_CURSES_UPDATE");
    const bool cursesAsked = cursesUpdate != nullptr && std::strcmp(cursesUpdate, "1") == 0;
    ownEncoder = !cursesAsked && !caps.cup.empty() && !caps.sgr0.empty() && !scrollsAtLastCell &&
                 (!colour || (!caps.setaf.empty() && !caps.setab.empty()));
    for (int c = 0; c < 256; ++c) {
        const Glyph& g = glyph[static_cast<std::size_t>(c)];
        std::string bytes;
        bool acs = false;
        if (g.lineDrawing) {
            const chtype drawn = acs_map[static_cast<unsigned char>(g.ch)];
            acs = (drawn & A_ALTCHARSET) != 0;
            bytes.push_back(static_cast<char>(drawn & A_CHARTEXT));
        } else {
            char mb[MB_LEN_MAX];
            std::mbstate_t state{};
            const std::size_t n = std::wcrtomb(mb, g.ch, &state);
            if (n == static_cast<std::size_t>(-1)) bytes.assign(1, '?');
            else bytes.assign(mb, n);
        }
        cellBytes[static_cast<std::size_t>(c)] = bytes;
        cellInAcs[static_cast<std::size_t>(c)] = acs;
    }
}

Terminal::State::Pen Terminal::State::penFor(const Cell& cell) const {
    Pen p;
    p.acs = cellInAcs[cell.ch];
    if (!colour) return p;
    const int fg = cell.fg & 15;
    const int bg = cell.bg & 15;
    p.blink = (cell.fg & 16) != 0;
    p.bold = fg >= 8 && !brightColours;
    p.fg = static_cast<short>(CursesColour[fg & 7] + (brightColours && fg >= 8 ? 8 : 0));
    p.bg = static_cast<short>(CursesColour[bg & 7] + (brightColours && bg >= 8 ? 8 : 0));
    return p;
}

void Terminal::State::setPen(std::string& bytes, Pen& from, const Pen& to) const {
    if (from == to) return;
    bool coloursKnown = true;
    if ((from.blink && !to.blink) || (from.bold && !to.bold)) {
        bytes += caps.sgr0;
        from = Pen{};
        from.blink = from.bold = from.acs = false;
        coloursKnown = false;  // the terminal's own colours now
    }
    if (from.acs != to.acs) bytes += to.acs ? caps.smacs : caps.rmacs;
    if (to.blink && !from.blink) bytes += caps.blink;
    if (to.bold && !from.bold) bytes += caps.bold;
    if (colour) {
        if (!coloursKnown || from.fg != to.fg) bytes += numbered(caps.setaf, to.fg);
        if (!coloursKnown || from.bg != to.bg) bytes += numbered(caps.setab, to.bg);
    }
    from = to;
}

// The cheapest way from one place to another, in terminal rows and
// columns from 0; a place not known is reached by its address.
void Terminal::State::moveCost(std::string& bytes, int fromRow, int fromCol, int toRow, int toCol,
                               const Screen& screen, const console::Grid& onTerminal, const Pen& p) const {
    if (fromRow == toRow && fromCol == toCol) return;
    std::string best = numbered(caps.cup, toRow, toCol);
    auto consider = [&best](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    auto repeated = [](const std::string& step, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += step;
        return s;
    };
    auto vertical = [&](int from, int to) -> std::string {
        if (from == to) return std::string();
        std::string v = numbered(caps.vpa, to);
        if (v.empty()) v.assign(1000, 'x');
        if (to > from && !caps.cud1.empty() && static_cast<int>(caps.cud1.size()) * (to - from) < static_cast<int>(v.size()))
            v = repeated(caps.cud1, to - from);
        if (to < from && !caps.cuu1.empty() && static_cast<int>(caps.cuu1.size()) * (from - to) < static_cast<int>(v.size()))
            v = repeated(caps.cuu1, from - to);
        return v;
    };
    const int top = (rows - Rows) / 2;
    const int left = (cols - Cols) / 2;
    auto horizontal = [&](int row, int from, int to) -> std::string {
        if (from == to) return std::string();
        std::string h = numbered(caps.hpa, to);
        if (h.empty()) h.assign(1000, 'x');
        if (to > from) {
            const std::string& right = numbered(caps.cuf, to - from);
            if (!right.empty() && right.size() < h.size()) h = right;
            if (!caps.cuf1.empty() && static_cast<int>(caps.cuf1.size()) * (to - from) < static_cast<int>(h.size()))
                h = repeated(caps.cuf1, to - from);
            // Over cells the terminal already shows, in the pen of now.
            std::string over;
            const int r = row - top + 1;
            bool can = r >= 1 && r <= Rows;
            for (int x = from; can && x < to; ++x) {
                const int c = x - left + 1;
                if (c < 1 || c > Cols) {
                    can = false;
                    break;
                }
                const Cell want = screen.cell(r, c);
                if (!(want == onTerminal.cell(r, c)) || !(penFor(want) == p)) can = false;
                else over += cellBytes[want.ch];
                if (over.size() >= h.size()) can = false;
            }
            if (can && over.size() < h.size()) h = over;
        } else if (!caps.cub1.empty() && static_cast<int>(caps.cub1.size()) * (from - to) < static_cast<int>(h.size())) {
            h = repeated(caps.cub1, from - to);
        }
        return h;
    };
    if (fromRow >= 0 && fromCol >= 0) consider(vertical(fromRow, toRow) + horizontal(toRow, fromCol, toCol));
    // A carriage return also ends the wait to wrap after the last column
    // (fromCol -1 then, its row still known).
    if (fromRow >= 0 && !caps.cr.empty()) consider(caps.cr + vertical(fromRow, toRow) + horizontal(toRow, 0, toCol));
    bytes += best;
}

std::string Terminal::State::encodeUpdate(const Screen& screen, const console::Grid& from, bool eraseBelowFirst, int& row,
                                          int& col, Pen& p, bool everyCell) const {
    const int top = (rows - Rows) / 2;
    const int left = (cols - Cols) / 2;
    console::Grid onTerminal = from;
    const auto blankAttr = console::Grid::attrOf(7, 1);
    std::string sent;
    const Cell blank{' ', 7, 1};
    const Pen normal{};
    const bool erase = caps.eraseKeepsColour && penFor(blank) == normal;
    auto go = [&](int r, int c) {
        moveCost(sent, row, col, top + r - 1, left + c - 1, screen, onTerminal, p);
        row = top + r - 1;
        col = left + c - 1;
    };
    auto restBlank = [&](int r, int c, bool wholeScreen) {
        for (int rr = r; rr <= (wholeScreen ? Rows : r); ++rr)
            for (int cc = rr == r ? c : 1; cc <= Cols; ++cc)
                if (!(screen.cell(rr, cc) == blank)) return false;
        return true;
    };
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
                setPen(sent, p, normal);
                sent += caps.ed;
                for (int rr = r; rr <= Rows; ++rr)
                    for (int cc = rr == r ? c : 1; cc <= Cols; ++cc) onTerminal.put(rr, cc, ' ', blankAttr);
                first = false;
                if (want == blank) continue;
            }
            first = false;
            if (erase && want == blank && !caps.el.empty() && restBlank(r, c, false)) {
                go(r, c);
                setPen(sent, p, normal);
                sent += caps.el;
                for (int cc = c; cc <= Cols; ++cc) onTerminal.put(r, cc, ' ', blankAttr);
                break;
            }
            go(r, c);
            setPen(sent, p, penFor(want));
            sent += cellBytes[want.ch];
            onTerminal.put(r, c, want.ch, console::Grid::attrOf(want.fg, want.bg));
            ++col;
            // At the last column the cursor waits to wrap: its column is
            // not to be counted on until a carriage return.
            if (col >= cols) col = -1;
        }
    }
    setPen(sent, p, normal);
    const int cr = top + screen.cursorRow() - 1;
    const int cc = left + screen.cursorColumn() - 1;
    moveCost(sent, row, col, cr, cc, screen, onTerminal, p);
    row = cr;
    col = cc;
    return sent;
}

// An update that erases from its first changed cell to the end of the
// screen sends the erase and then every cell from there on that is not a
// blank: when that alone is no shorter than the update without it, the
// update with the erase is not worked out at all, as in nearly every step
// of a screen drawn a little at a time.
bool Terminal::State::eraseCouldBeShorter(const Screen& screen, const console::Grid& from, std::size_t without) const {
    const Cell blank{' ', 7, 1};
    std::size_t least = caps.ed.size();
    bool changed = false;
    for (int r = 1; r <= Rows; ++r) {
        if (!changed && screen.grid().sameRow(from, r)) continue;
        for (int c = 1; c <= Cols; ++c) {
            const Cell want = screen.cell(r, c);
            if (!changed && want == from.cell(r, c)) continue;
            changed = true;
            if (!(want == blank) && ++least >= without) return false;
        }
    }
    return changed;
}

std::string Terminal::State::ownUpdate(const Screen& screen, const console::Grid& before, int& row, int& col, Pen& p,
                                       bool everyCell) const {
    const int row0 = row, col0 = col;
    const Pen p0 = p;
    std::string bytes = encodeUpdate(screen, before, false, row, col, p, everyCell);
    if (caps.eraseKeepsColour && !caps.ed.empty() && !everyCell && eraseCouldBeShorter(screen, before, bytes.size())) {
        int row2 = row0, col2 = col0;
        Pen p2 = p0;
        std::string erased = encodeUpdate(screen, before, true, row2, col2, p2);
        if (erased.size() < bytes.size()) {
            bytes = std::move(erased);
            row = row2;
            col = col2;
            p = p2;
        }
    }
    return bytes;
}

void Terminal::State::draw(const Screen& screen) {
    ++draws;
    const int top = (rows - Rows) / 2;
    const int left = (cols - Cols) / 2;
    // What the terminal shows before the update.
    console::Grid before = shown.grid();
    bool everyCell = false;
    if (!shownValid) {
        attrset(A_NORMAL);
        bkgdset(' ');
        erase();
        // A terminal that erases only in its own colours, of the program's
        // size, is cleared in them and every cell drawn on it: that is
        // fewer bytes than curses' blanks with a move before every row.
        everyCell = ownEncoder && colour && !caps.eraseKeepsColour && rows == Rows && cols == Cols;
        if (ownEncoder) {
            // Curses enters the screen (again) and clears it, in light grey
            // on blue; the encoder draws everything else on it.
            if (everyCell) assume_default_colors(-1, -1);
            move(0, 0);
            clearok(curscr, TRUE);
            wnoutrefresh(stdscr);
            doupdate();
            if (everyCell) assume_default_colors(COLOR_WHITE, COLOR_BLUE);
            physRow = physCol = 0;
            pen = Pen{};
            if (everyCell) pen.fg = pen.bg = -1;  // the terminal's own
            before.clear(1, Rows, console::Grid::attrOf(7, 1));
        }
    }
    // Curses' window is drawn only when curses sends the update itself:
    // with the encoder, whatever curses draws later it draws on a window it
    // has just erased (a screen drawn whole, the notice, the screen left
    // at the end), so keeping the window would be work at every step of
    // the title for nothing.
    for (int r = 1; !ownEncoder && r <= Rows; ++r) {
        if (shownValid && screen.grid().sameRow(shown.grid(), r)) continue;
        for (int c = 1; c <= Cols; ++c) {
            const Cell& cell = screen.cell(r, c);
            if (shownValid && cell == shown.cell(r, c)) continue;
            cchar_t cc = cellChar(cell);
            mvadd_wch(top + r - 1, left + c - 1, &cc);
        }
    }
    move(top + screen.cursorRow() - 1, left + screen.cursorColumn() - 1);
    if (ownEncoder) {
        int row = physRow, col = physCol;
        Pen p = pen;
        const std::string bytes = ownUpdate(screen, before, row, col, p, everyCell);
        dos::writeAll(out, bytes);
        physRow = row;
        physCol = col;
        pen = p;
        // Curses no longer knows what the terminal shows: whatever it draws
        // next it draws whole.
        clearok(curscr, TRUE);
    } else {
        wnoutrefresh(stdscr);
        doupdate();
    }
    shown = screen;
    shownFrom = &screen;
    shownGeneration = screen.generation();
    shownValid = true;
}

bool Terminal::State::pump(int waitMs) {
    // The third wakes the wait when a held hangup or termination comes.
    pollfd fds[3] = {{in, POLLIN, 0}, {winchRead.get(), POLLIN, 0}, {dos::endingWakeFd(), POLLIN, 0}};
    const int n = ::poll(fds, 3, waitMs);
    if (n <= 0) return false;  // time up, or a signal came (EINTR)
    bool resized = false;
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(winchRead.get(), drain, sizeof drain) > 0) {
        }
        const bool stopped = gStopAsked != 0;
        if (stopped) suspend();
        const int oldRows = rows;
        const int oldCols = cols;
        const bool wasValid = shownValid;
        readSize();
        resized = true;
        if (tooSmall) {
            showTooSmall();
        } else if (!stopped && oldRows == rows && oldCols == cols) {
            shownValid = wasValid;  // same size after all: nothing to draw again
            clearok(curscr, FALSE);
            resized = false;
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        const ssize_t got = ::read(in, buf, sizeof buf);
        const std::string_view bytes(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
        if (got > 0 && tooSmall) {
            // Keys typed while the notice is shown are thrown away: they were
            // typed at a screen nobody could see. The break key still ends
            // the run, and Escape, which the notice names, leaves it: inside
            // a multiplexer whose status line takes a row, enlarging may not
            // be possible at all.
            if (bytes.find('\x03') != std::string_view::npos) ::raise(SIGINT);
            if (escapeAlone(bytes)) {
                dos::runCleanups();  // the terminal given back as at the break key
                dos::endProcess(1);
            }
        } else if (got > 0) {
            if (narrow) {
                std::string utf8 = keysInUtf8(bytes);
                decoder.feed(utf8, Clock::now());
                if (decoder.secretText()) ::explicit_bzero(utf8.data(), utf8.size());
            } else {
                decoder.feed(bytes, Clock::now());
            }
            // A passphrase typed is kept nowhere but where it is taken.
            if (decoder.secretText()) ::explicit_bzero(buf, sizeof buf);
            // Ctrl-C that reached us as a byte is the break key all the same.
            if (decoder.breakSeen()) ::raise(SIGINT);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            // The terminal has gone: end as a hang-up does.
            ::raise(SIGHUP);
        }
    }
    return resized;
}

void Terminal::State::takeWaiting() {
    for (int i = 0; i < 64; ++i) {
        pollfd fds[2] = {{in, POLLIN, 0}, {winchRead.get(), POLLIN, 0}};
        if (::poll(fds, 2, 0) <= 0) break;
        pump(0);
    }
}

// In a locale of another character set the keys come in its encoding; the
// key decoder reads UTF-8. ASCII, the escape sequences' alphabet, is the
// same in both.
std::string Terminal::State::keysInUtf8(std::string_view bytes) {
    std::string utf8;
    for (const char b : bytes) {
        if (static_cast<unsigned char>(b) < 0x80 && std::mbsinit(&keyState)) {
            utf8.push_back(b);
            continue;
        }
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, &b, 1, &keyState);
        if (n == static_cast<std::size_t>(-2)) continue;  // more bytes to come
        if (n == static_cast<std::size_t>(-1)) {
            keyState = {};  // not a character of the locale: dropped
            continue;
        }
        dos::appendUtf8(utf8, static_cast<char32_t>(wc));
    }
    return utf8;
}

void Terminal::State::waitForRoom() {
    while (tooSmall) pump(-1);
}

Terminal::Terminal(int inFd, int outFd) : s_(std::make_unique<State>()) {
    s_->in = inFd;
    s_->out = outFd;
    try {
        s_->setUp();
    } catch (...) {
        restore();
        throw;
    }
}

Terminal::~Terminal() { restore(); }

void Terminal::restore() { s_->undoAll(); }

Key Terminal::pollKey() {
    State& s = *s_;
    if (!s.active) return {};
    s.takeWaiting();
    s.settleEscape();
    if (s.tooSmall) return {};
    if (auto k = s.decoder.next(Clock::now())) return *k;
    return {};
}

Key Terminal::waitKey(const Screen& screen) { return waitKeyUntil(screen, Clock::time_point::max()); }

Key Terminal::waitKeyUntil(const Screen& screen, Clock::time_point deadline) {
    State& s = *s_;
    const auto next = [&s]() -> std::optional<Key> {
        s.settleEscape();
        std::optional<Key> k = s.decoder.next(Clock::now());
        if (k) s.lastKey = Clock::now();
        return k;
    };
    for (;;) {
        // Keys that have already arrived are answered before anything is
        // shown: a paste is one update, after its last character.
        if (!s.tooSmall)
            if (auto k = next()) return *k;
        s.takeWaiting();
        if (!s.tooSmall)
            if (auto k = next()) return *k;
        // A hangup held for what the run keeps: nobody is left to answer.
        dos::requireNoEndingAsked();
        // Nothing waits: show the screen, then wait.
        present(screen, true);
        if (s.bellPending && s.active) {
            s.bellPending = false;
            beep();
        }
        if (auto k = next()) return *k;
        const auto now = Clock::now();
        if (now >= deadline) return {};
        int waitMs = s.escapeWait();
        if (deadline != Clock::time_point::max()) {
            const int left = msUntil(now, std::min(deadline, now + std::chrono::hours(24)));
            if (waitMs < 0 || left < waitMs) waitMs = left;
        }
        s.pump(waitMs);
    }
}

void Terminal::present(const Screen& screen, bool force) {
    State& s = *s_;
    if (!s.active) return;
    if (gStopAsked) {
        s.suspend();
        s.readSize();
        if (s.tooSmall) s.showTooSmall();
    }
    if (s.tooSmall) s.waitForRoom();
    const auto now = Clock::now();
    if (s.shownValid && s.shownFrom == &screen && s.shownGeneration == screen.generation()) return;
    if (!force && s.shownValid && (now - s.lastPresent < PresentInterval || now - s.lastKey < PresentInterval))
        return;
    s.draw(screen);
    s.lastPresent = now;
}

void Terminal::sleepFor(std::chrono::milliseconds ms, const Screen& screen) {
    present(screen, true);
    waitUntil(Clock::now() + ms, screen);
}

void Terminal::waitUntil(Clock::time_point end, const Screen& screen) {
    State& s = *s_;
    for (;;) {
        s.settleEscape();
        const auto now = Clock::now();
        if (now >= end) return;
        int waitMs = msUntil(now, end);
        const int esc = s.escapeWait();
        if (esc >= 0 && esc < waitMs) waitMs = esc;
        if (s.pump(waitMs)) present(screen, true);
    }
}

void Terminal::showFrames(const std::vector<console::TimedFrame>& frames) {
    State& s = *s_;
    if (frames.empty()) return;
    present(frames[0].screen, true);
    auto end = Clock::now() + frames[0].pause;
    // Each later update as the encoder would send it after the one before,
    // from where the first leaves the cursor and the pen. After each wait
    // the terminal then has only its bytes to send: worked out there, the
    // update would be a cold start of the encoder each time, which on a
    // shared machine costs more than the write itself.
    struct Planned {
        std::string bytes;
        int row, col;
        State::Pen pen;
    };
    std::vector<Planned> plan;
    const bool planned = s.active && s.ownEncoder && s.shownValid && !s.tooSmall;
    if (planned) {
        plan.reserve(frames.size());
        int row = s.physRow, col = s.physCol;
        State::Pen pen = s.pen;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            std::string bytes = s.ownUpdate(frames[i].screen, frames[i - 1].screen.grid(), row, col, pen, false);
            plan.push_back({std::move(bytes), row, col, pen});
        }
    }
    // The plan holds while nothing else has been drawn (a resize), no stop
    // is asked for and the terminal is big enough; from the first frame it
    // no longer holds for, that frame and the rest are drawn one by one.
    const int drawsBefore = s.draws;
    const auto nothingElseDrawn = [&] { return planned && s.draws == drawsBefore; };
    bool onPlan = planned;
    waitUntil(end, frames[0].screen);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const console::Screen& screen = frames[i].screen;
        onPlan = onPlan && nothingElseDrawn() && s.active && s.shownValid && !s.tooSmall && !gStopAsked;
        if (onPlan) {
            const Planned& p = plan[i - 1];
            dos::writeAll(s.out, p.bytes);
            s.physRow = p.row;
            s.physCol = p.col;
            s.pen = p.pen;
            s.lastPresent = Clock::now();
        } else {
            // What the plan sent last, as the update after it is worked out from.
            if (nothingElseDrawn()) s.shown = frames[i - 1].screen;
            present(screen, true);
        }
        end = Clock::now() + frames[i].pause;
        waitUntil(end, screen);
    }
    if (nothingElseDrawn()) s.shown = frames.back().screen;
    // The frames go with this call: the next update is worked out against
    // what they left on the terminal, whatever screen it is asked for.
    s.shownFrom = nullptr;
}

void Terminal::ringBell() { s_->bellPending = true; }

void Terminal::setSecretText(bool on) { s_->decoder.setSecretText(on); }

}  // namespace terminal
