#include "terminal/terminal.hpp"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dos/cp437.hpp"
#include "dos/ending.hpp"
#include "dos/fd.hpp"  // writeAll
#include "terminal/capabilities.hpp"
#include "terminal/encoder.hpp"
#include "terminal/modes.hpp"

namespace terminal {

using console::Key;
using console::KeyDecoder;
using console::Rows;
using console::Cols;
using console::Screen;

namespace {

using Clock = std::chrono::steady_clock;

// What the ending signals write to give the screen back: known before the
// screen is first entered, since a Ctrl-C from that moment on must leave
// it. Written only while its length is 0.
char gLeaveBytes[512]{};
std::size_t gLeaveSize = 0;
volatile sig_atomic_t gLeaveLength = 0;
int gLeaveFd = -1;

// Async-signal-safe: write() only. It runs before the modes' own step,
// which was added before it.
void leaveFromSignal(void*) noexcept {
    if (gLeaveLength <= 0) return;
    dos::writeAll(gLeaveFd, {gLeaveBytes, static_cast<std::size_t>(gLeaveLength)});
    gLeaveLength = 0;
}

int msUntil(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return static_cast<int>((us + 999) / 1000);  // never wake early
}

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

// An Escape key pressed by itself, not the start of another key's sequence:
// the last byte of what came, or followed by another Escape.
bool escapeAlone(std::string_view bytes) {
    for (std::size_t i = bytes.find('\x1b'); i != std::string_view::npos; i = bytes.find('\x1b', i + 1))
        if (i + 1 == bytes.size() || bytes[i + 1] == '\x1b') return true;
    return false;
}

}  // namespace

struct Terminal::State {
    int in = 0;
    int out = 1;
    std::string termName;
    std::unique_ptr<Description> description;
    std::unique_ptr<Encoder> encoder;
    std::optional<Modes> modes;
    dos::Cleanup leaveStep;
    bool active = false;   // set up, not yet given back
    bool entered = false;  // on the program's screen (the alternate one where there is one)

    // Each change setUp makes to the terminal and the process pushes the
    // step that undoes it; restore() runs them, the last made first, so a
    // set-up that failed half-way undoes exactly what it did. A signal cannot
    // run these: it has the bytes and the modes of its own.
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
    Place at;       // the terminal's cursor and pen
    int draws = 0;  // updates sent, however they came
    Clock::time_point lastPresent{};
    // A key starts an interval too: what a key causes is usually drawn
    // within it and shown whole at the next wait, not half-drawn.
    Clock::time_point lastKey{};
    // A refused key's bell, rung once the keys waiting are taken in.
    bool bellPending = false;

    bool narrow = false;  // a locale of another character set than UTF-8
    std::mbstate_t keyState{};
    std::string keysInUtf8(std::string_view bytes);

    void setUp();
    void chooseLocale();
    void readDescription();
    void takeTerminal();
    void armLeaving();
    void readSize();
    // Too small at start, on a terminal that takes a resize request: asks
    // for the room, and once it is given, for the old size back at the end.
    void askForRoom();
    void send(const std::string& bytes) { dos::writeAll(out, bytes); }
    void leaveScreen();
    // Ctrl-Z: gives the terminal back, stops, and on continuing has the
    // screen drawn again whole.
    void suspend();
    void showTooSmall();
    void draw(const Screen& screen);

    // Waits up to `waitMs` (-1: for ever) for input or a resize and takes in
    // what came. True when the terminal's size changed.
    bool pump(int waitMs);
    void takeKeys();
    void settleEscape() { decoder.feed({}, Clock::now()); }
    int escapeWait() const { return decoder.pending() ? msUntil(Clock::now(), decoder.deadline()) : -1; }
    // Takes in everything already typed (and a resize), without waiting.
    void takeWaiting();
    void waitForRoom();
};

// Nothing is sent to the terminal here: the first update enters the screen.
void Terminal::State::setUp() {
    chooseLocale();
    if (!::isatty(in) || !::isatty(out)) throw std::runtime_error("input and output must be a terminal");
    readDescription();
    takeTerminal();
    armLeaving();
    readSize();
    if (tooSmall) askForRoom();
    if (tooSmall) showTooSmall();
}

// The numbers the program reads and writes keep the C locale's decimal
// point whatever the user's. Frames and letters go out in UTF-8, unless the
// user has chosen a locale of another character set: then letters go out in
// its encoding and frames in the terminal's own line drawing set. No locale
// at all (C, or one that is not installed) is no choice.
void Terminal::State::chooseLocale() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        const bool chosen = ctype != nullptr && std::strcmp(ctype, "C") != 0 && std::strcmp(ctype, "POSIX") != 0;
        if (!chosen) std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    narrow = std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0;
    decoder = KeyDecoder(console::escapeWaitFromSetting(std::getenv("ESCDELAY")));
}

// A terminal type the program cannot draw on is told plainly, before
// anything of the terminal is changed.
void Terminal::State::readDescription() {
    const char* term = std::getenv("TERM");
    termName = term && *term ? term : "(TERM not set)";
    if (term == nullptr || *term == '\0') throw std::runtime_error("unknown terminal type " + termName);
    description = std::make_unique<Description>(term, out);
    if (!description->canPlaceCursor())
        throw std::runtime_error("the terminal type " + termName + " cannot place the cursor");
    encoder = std::make_unique<Encoder>(*description, narrow);
}

// The one handler of the ending signals (Ctrl-C ending the run as the break
// key does), the modes saved and armed, then the keys' mode.
void Terminal::State::takeTerminal() {
    dos::catchEndingSignals();
    dos::setInterruptStatus(130);
    modes.emplace(in);
    made([this] { modes.reset(); });
    modes->keys();
}

// A CAN first: it ends a sequence an interrupted update left open. The
// screen is cleared before it is left: the signal may have come on a
// terminal without an alternate screen, with cards on it.
void Terminal::State::armLeaving() {
    const Description& d = *description;
    const std::string bytes = "\x18" + d.sgr0 + d.clear + d.rmcup + d.cnorm;
    const std::size_t n = std::min(bytes.size(), sizeof gLeaveBytes);
    std::memcpy(gLeaveBytes, bytes.data(), n);
    gLeaveSize = n;
    gLeaveFd = out;
    leaveStep.set(leaveFromSignal, nullptr);
    made([this] {
        gLeaveLength = 0;
        leaveStep.release();
    });
    // Armed only while the screen is entered (draw, leaveScreen).
    made([this] { leaveScreen(); });
    active = true;
    made([this] { active = false; });
}

void Terminal::State::leaveScreen() {
    if (!entered) return;
    gLeaveLength = 0;
    send(encoder->leave());
    entered = false;
}

void Terminal::State::askForRoom() {
    if (!takesResizeRequests(std::getenv("TERM"))) return;
    const int oldRows = rows;
    const int oldCols = cols;
    send(resizeRequest(std::max(rows, Rows), std::max(cols, Cols)));
    const auto end = Clock::now() + std::chrono::milliseconds(ResizeWaitMs);
    while (tooSmall) {
        const int waitMs = msUntil(Clock::now(), end);
        if (waitMs <= 0) break;
        pollfd fd{modes->wakeFd(), POLLIN, 0};
        if (::poll(&fd, 1, waitMs) <= 0) continue;
        modes->takeWake();
        readSize();
    }
    if (tooSmall) return;
    // The old size comes back last, once the screen has been left; on an
    // ending signal, after the bytes that leave it.
    const std::string back = resizeRequest(oldRows, oldCols);
    if (gLeaveSize + back.size() <= sizeof gLeaveBytes) {
        std::memcpy(gLeaveBytes + gLeaveSize, back.data(), back.size());
        gLeaveSize += back.size();
    }
    const int fd = out;
    undo.insert(undo.begin(), [fd, back] { dos::writeAll(fd, back); });
}

void Terminal::State::readSize() {
    winsize ws{};
    int r = description->sizeRows;
    int c = description->sizeCols;
    if (::ioctl(out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        r = ws.ws_row;
        c = ws.ws_col;
    }
    rows = r;
    cols = c;
    tooSmall = rows < Rows || cols < Cols;
    encoder->setSize(rows, cols);
    // Everything is drawn again on a cleared terminal.
    shownValid = false;
}

void Terminal::State::suspend() {
    leaveScreen();
    modes->stop();
    // The next update enters the screen again and draws it whole.
    shownValid = false;
}

void Terminal::State::showTooSmall() {
    std::string bytes;
    if (!entered) bytes = encoder->enter();
    entered = true;
    gLeaveLength = static_cast<sig_atomic_t>(gLeaveSize);
    bytes += encoder->notice("WALLETWARD needs a terminal of at least 80 x 25; this one is " + std::to_string(cols) +
                             " x " + std::to_string(rows) + ". Please enlarge it, or press Escape to leave.");
    send(bytes);
    at = Place{};
    shownValid = false;
}

void Terminal::State::draw(const Screen& screen) {
    ++draws;
    std::string bytes;
    if (!entered) bytes = encoder->enter();
    entered = true;
    gLeaveLength = static_cast<sig_atomic_t>(gLeaveSize);
    // What the terminal shows before the update.
    console::Grid before = shown.grid();
    bool everyCell = false;
    if (!shownValid) bytes += encoder->wipe(at, before, everyCell);
    bytes += encoder->update(screen, before, at, everyCell);
    send(bytes);
    shown = screen;
    shownFrom = &screen;
    shownGeneration = screen.generation();
    shownValid = true;
}

bool Terminal::State::pump(int waitMs) {
    // The third wakes the wait when a held hangup or termination comes.
    pollfd fds[3] = {{in, POLLIN, 0}, {modes->wakeFd(), POLLIN, 0}, {dos::endingWakeFd(), POLLIN, 0}};
    const int n = ::poll(fds, 3, waitMs);
    if (n <= 0) return false;  // time up, or a signal came (EINTR)
    bool resized = false;
    if (fds[1].revents & POLLIN) {
        modes->takeWake();
        const bool stopped = Modes::stopAsked();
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
            resized = false;
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) takeKeys();
    return resized;
}

void Terminal::State::takeKeys() {
    char buf[4096];
    const ssize_t got = ::read(in, buf, sizeof buf);
    const std::string_view bytes(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got > 0 && tooSmall) {
        // Keys typed while the notice is shown are thrown away: they were
        // typed at a screen nobody could see. The break key still ends the
        // run, and Escape, which the notice names, leaves it: inside a
        // multiplexer whose status line takes a row, enlarging may not be
        // possible at all.
        if (bytes.find('\x03') != std::string_view::npos) ::raise(SIGINT);
        // An entry's confirmed cards are written first, as at a hangup.
        if (escapeAlone(bytes) && !dos::askToLeave()) {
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

void Terminal::State::takeWaiting() {
    for (int i = 0; i < 64; ++i) {
        pollfd fds[2] = {{in, POLLIN, 0}, {modes->wakeFd(), POLLIN, 0}};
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

// A held hangup, termination or leave ends the wait: the holder keeps what
// it holds without the screen, and the noted wake would keep every later
// poll from sleeping.
void Terminal::State::waitForRoom() {
    while (tooSmall && dos::endingAsked() == 0) pump(-1);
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
        // Too small to be shown, the screen waits for room; a deadline still
        // ends the wait (the lock of a run left alone in a small window).
        if (s.tooSmall && s.active && deadline != Clock::time_point::max()) {
            const auto now = Clock::now();
            if (now >= deadline) return {};
            s.pump(msUntil(now, std::min(deadline, now + std::chrono::hours(24))));
            continue;
        }
        // Nothing waits: show the screen, then wait.
        present(screen, true);
        if (s.bellPending && s.active) {
            s.bellPending = false;
            s.send(s.description->bel.empty() ? std::string("\a") : s.description->bel);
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
    if (Modes::stopAsked()) {
        s.suspend();
        s.readSize();
        if (s.tooSmall) s.showTooSmall();
    }
    if (s.tooSmall) s.waitForRoom();
    if (s.tooSmall) return;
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
        // Nobody waits for the pause once an ending is noted, and its wake
        // would keep the poll from sleeping.
        if (now >= end || dos::endingAsked() != 0) return;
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
        Place at;
    };
    std::vector<Planned> plan;
    const bool planned = s.active && s.shownValid && !s.tooSmall;
    if (planned) {
        plan.reserve(frames.size());
        Place at = s.at;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            std::string bytes = s.encoder->update(frames[i].screen, frames[i - 1].screen.grid(), at);
            plan.push_back({std::move(bytes), at});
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
        onPlan = onPlan && nothingElseDrawn() && s.active && s.shownValid && !s.tooSmall && !Modes::stopAsked();
        if (onPlan) {
            const Planned& p = plan[i - 1];
            s.send(p.bytes);
            s.at = p.at;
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
