/*
 * Runs a program on a pseudo-terminal and feeds what it writes to a libvterm emulator, so that
 * tests can read the resulting screen. The constructor forks the child and sets up the emulator;
 * after that, output is read only while settle or waitExit runs, both through pump, which hands
 * the bytes to take and so to libvterm. libvterm calls back into the session during that write,
 * updating the alternate-screen state, the drawn-cell count and the resize requests. The reading
 * methods (cell, text, cursor, dump) show the emulator as last fed, so a caller settles first.
 */
#include "vterm_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dos/cp437.hpp"
#include "utf8.hpp"

namespace ptyterm {

// libvterm gets the Session as its `user` pointer, and each function casts it back. Being nested,
// they can reach the session's private fields.
struct Session::Callbacks {
    static int damage(VTermRect rect, void* user) {
        auto* s = static_cast<Session*>(user);
        // The rectangle's end is exclusive: rows 2 to 4 and columns 10 to 15 add 2 * 5 = 10 cells.
        // A cell drawn twice counts twice.
        if (s->altScreen_)
            s->altDrawn_ += static_cast<long long>(rect.end_row - rect.start_row) * (rect.end_col - rect.start_col);
        return 1;
    }
    static int termProp(VTermProp prop, VTermValue* val, void* user) {
        auto* s = static_cast<Session*>(user);
        if (prop == VTERM_PROP_ALTSCREEN) s->altScreen_ = val->boolean != 0;
        return 1;
    }
    // A control sequence the emulator does not know: a resize request is
    // noted, and done once the byte that ended it has been taken in.
    static int csi(const char* leader, const long args[], int argc, const char* intermed, char command, void* user) {
        auto* s = static_cast<Session*>(user);
        // Returning 0 leaves the sequence unhandled. CSI 8 ; 30 ; 100 t passes and is stored as
        // the pair (30, 100).
        if (command != 't' || leader != nullptr || intermed != nullptr || argc != 3 || CSI_ARG(args[0]) != 8)
            return 0;
        s->resizeRequests_.emplace_back(static_cast<int>(CSI_ARG(args[1])), static_cast<int>(CSI_ARG(args[2])));
        // The request is recorded either way; only a session that takes such requests goes on to
        // resize.
        s->resizePending_ = s->takesResizeRequests_;
        return 1;
    }
    // What a real terminal answers (a cursor position report, say) goes back
    // to the program.
    static void output(const char* bytes, std::size_t len, void* user) {
        auto* s = static_cast<Session*>(user);
        while (len > 0) {
            const ssize_t w = ::write(s->master_, bytes, len);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            bytes += w;
            len -= static_cast<std::size_t>(w);
        }
    }
};

namespace {

// The entries are matched by position, so the order must stay that of libvterm's struct.
const VTermScreenCallbacks ScreenCallbacks = {
    Session::Callbacks::damage, nullptr, nullptr, Session::Callbacks::termProp, nullptr, nullptr, nullptr, nullptr,
};

const VTermParserCallbacks StateFallbacks = {nullptr, nullptr, nullptr, Session::Callbacks::csi, nullptr, nullptr, nullptr};

int colourOf(const VTermColor& c, bool foreground) {
    // The default mark is a flag on top of an indexed or RGB colour, so it has to be tested before
    // the kind.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
}

}  // namespace

Session::Session(const Spawn& spawn) : rows_(spawn.rows), cols_(spawn.cols) {
    if (spawn.argv.empty()) throw std::invalid_argument("nothing to run");
    std::vector<char*> argv;
    // execvp wants non-const pointers but does not change the strings. They point into spawn.argv,
    // which outlives the call.
    for (const std::string& a : spawn.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    // The error pipe tells the parent when exec failed.
    int errPipe[2];
    // Close-on-exec makes a successful exec close the child's write end, so the parent reads end
    // of file (0 bytes); a failed chdir or exec sends its errno instead.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) {
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        ::close(errPipe[0]);
        ::unsetenv("LINES");
        ::unsetenv("COLUMNS");
        for (const auto& [name, value] : spawn.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (!spawn.cwd.empty() && ::chdir(spawn.cwd.c_str()) != 0) {
            const int e = errno;
            [[maybe_unused]] ssize_t ignored = ::write(errPipe[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        const int e = errno;
        [[maybe_unused]] ssize_t ignored = ::write(errPipe[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(errPipe[1]);
    int childErr = 0;
    ssize_t got;
    do got = ::read(errPipe[0], &childErr, sizeof childErr);
    while (got < 0 && errno == EINTR);
    ::close(errPipe[0]);
    // The destructor does not run when a constructor throws, so the child is reaped and the
    // terminal closed here.
    if (got > 0) {
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
        ::close(master_);
        master_ = -1;
        throw std::runtime_error("cannot start " + spawn.argv[0] + ": " + std::strerror(childErr));
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    latin1_ = !spawn.utf8;
    vterm_output_set_callback(vt_, Callbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &ScreenCallbacks, this);
    // Damage is reported per cell as it happens, not merged and held back; take relies on
    // altDrawn_ being current after each byte.
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
    vterm_screen_reset(screen_, 1);
    takesResizeRequests_ = spawn.takesResizeRequests;
    vterm_state_set_unrecognised_fallbacks(vterm_obtain_state(vt_), &StateFallbacks, this);
}

// Emulator and kernel must agree on the size: the first lays out the cells, the second is what the
// program asks and is signalled about.
void Session::resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
}

Session::~Session() {
    // Once reaped, the process id may belong to another process, so it must not be signalled.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (vt_ != nullptr) vterm_free(vt_);
}

void Session::send(std::string_view bytes) {
    // One write: the pseudo-terminal hands the program all of it in one read
    // when the program reads with room enough.
    while (!bytes.empty()) {
        const ssize_t w = ::write(master_, bytes.data(), bytes.size());
        // The descriptor is non-blocking, so a full terminal gives EAGAIN; the rest is tried again
        // after room appears or 100 ms pass.
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd fd{master_, POLLOUT, 0};
            ::poll(&fd, 1, 100);
            continue;
        }
        if (w <= 0) throw std::runtime_error("cannot write to the terminal");
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
}

void Session::take(const char* data, std::size_t n) {
    received_ += static_cast<long long>(n);
    transcript_.append(data, n);
    // A byte at a time, so that the switch away from the alternate screen
    // (which marks every cell) is told apart from drawing on it.
    for (std::size_t i = 0; i < n; ++i) {
        const bool wasAlt = altScreen_;
        const long long before = altDrawn_;
        // A terminal set to ISO 8859-1 takes each byte as the character of
        // that number; the emulator is given it in UTF-8.
        const auto b = static_cast<unsigned char>(data[i]);
        // Bytes below 0x80 are the same in both encodings. 0xE9, for example, goes in as 0xC3
        // 0xA9.
        if (latin1_ && b >= 0x80) {
            std::string utf8;
            dos::appendUtf8(utf8, b);
            vterm_input_write(vt_, utf8.data(), utf8.size());
        } else {
            vterm_input_write(vt_, data + i, 1);
        }
        // Leaving an 80 x 25 alternate screen could add 2000 cells that the program never drew, so
        // the count from before this byte is put back.
        if (wasAlt && !altScreen_) altDrawn_ = before;
        // Done here because the emulator has returned from its write; resizing inside the callback
        // would change it in the middle of parsing.
        if (resizePending_) {
            resizePending_ = false;
            const auto [rows, cols] = resizeRequests_.back();
            resize(rows, cols);
        }
    }
}

// True when bytes were taken in, false on a timeout or after the end. The last bytes and the end
// can come in one call, which then returns true with eof_ set.
bool Session::pump(int waitMs) {
    if (eof_) return false;
    pollfd fd{master_, POLLIN, 0};
    const int n = ::poll(&fd, 1, waitMs);
    if (n <= 0) return false;
    bool any = false;
    for (;;) {
        char buf[65536];
        const ssize_t got = ::read(master_, buf, sizeof buf);
        if (got > 0) {
            take(buf, static_cast<std::size_t>(got));
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Everything waiting has been read; the terminal is still open.
        if (got < 0 && errno == EAGAIN) break;
        // EIO: every descriptor of the program's side is closed.
        eof_ = true;
        break;
    }
    return any;
}

bool Session::settle(const std::function<bool()>& done, std::chrono::milliseconds quiet,
                     std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // Quiet is counted from the call at the earliest, so output that came before it does not
    // shorten the wait.
    auto lastByte = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        const bool ok = !done || done();
        // Tested before the deadline, so a condition that holds just as the limit passes still
        // succeeds. After the program's end no more quiet is needed.
        if (ok && (eof_ || now - lastByte >= quiet)) return true;
        if (now >= end) return false;
        if (eof_) return false;
        // With `done` holding, only the rest of the quiet is waited for: 50 ms of quiet and a last
        // byte 20 ms ago leave 30 ms. The cast rounds down, so 1 ms is added to keep a remainder
        // below 1 ms from becoming a busy loop.
        const auto until = ok ? std::min(end, lastByte + quiet) : std::min(end, now + quiet);
        const int waitMs =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
        if (pump(waitMs)) lastByte = Clock::now();
    }
}

int Session::waitExit(std::chrono::milliseconds limit) {
    // One deadline covers both stages: reading to the end of the output, which keeps the program
    // from blocking on a full terminal, then collecting the status.
    const auto end = Clock::now() + limit;
    while (!eof_ && Clock::now() < end) pump(50);
    while (!reaped_) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            // A program ended by SIGTERM (15) gives 143. The status is kept, so a later call
            // returns it again.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (Clock::now() >= end) return -1;
        ::usleep(5000);
    }
    return status_;
}

Cell Session::cell(int row, int col) const {
    VTermScreenCell c{};
    // Positions count from 1 here and from 0 in libvterm.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    Cell out;
    // An erased cell holds no character and reads as a space.
    out.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    out.fg = colourOf(c.fg, true);
    out.bg = colourOf(c.bg, false);
    out.bold = c.attrs.bold;
    out.blink = c.attrs.blink;
    out.reverse = c.attrs.reverse;
    out.underline = c.attrs.underline != 0;
    return out;
}

std::u32string Session::text(int row, int col, int length) const {
    std::u32string s;
    // Cut at the right edge: 10 cells from column 78 of 80 give 3 characters.
    for (int c = col; c < col + length && c <= cols_; ++c) s += cell(row, c).ch;
    return s;
}

bool Session::contains(std::u32string_view needle) const {
    // Rows are searched one at a time, so text wrapped onto the next row is not found.
    for (int r = 1; r <= rows_; ++r)
        if (row(r).find(needle) != std::u32string::npos) return true;
    return false;
}

std::pair<int, int> Session::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
}

std::string Session::dump() const {
    std::string out;
    for (int r = 1; r <= rows_; ++r) out += toUtf8(row(r)) + "\n";
    return out;
}

std::string toUtf8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) dos::appendUtf8(out, c);
    return out;
}

std::u32string fromUtf8(std::string_view s) { return e2e::decodeUtf8(s); }

bool settleOn(Session& s, int row, int col, const std::u32string& text) {
    // Text running past the right edge can never match, since the row read back is shorter.
    return s.settle([&] { return s.text(row, col, static_cast<int>(text.size())) == text; }, Quiet, Patience);
}

}  // namespace ptyterm
