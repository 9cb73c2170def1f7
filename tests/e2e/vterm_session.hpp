#pragma once
// A program in a real pseudo-terminal whose other end is a terminal emulator
// (libvterm): every byte the program sends is read, counted and interpreted,
// so each cell's character and colours can be checked the way a user's
// terminal would show them. Shared by the tests and the benchmarks.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace ptyterm {

// One cell as the emulator holds it. A colour is -1 when the cell has the
// terminal's own default colour (SGR 39/49 or nothing set), otherwise the
// palette index the program chose; -2 for a 24-bit colour.
struct Cell {
    char32_t ch = U' ';
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool underline = false;
};

struct Spawn {
    std::vector<std::string> argv;
    std::string cwd;
    // Set in the child's environment on top of the parent's; LINES and
    // COLUMNS are always removed so the size comes from the terminal.
    std::vector<std::pair<std::string, std::string>> env;
    int rows = 25;
    int cols = 80;
    // The terminal's character set: UTF-8, or ISO 8859-1 (a byte a
    // character) for a program run in such a locale.
    bool utf8 = true;
    // Whether the terminal's window takes a resize request (XTWINOPS,
    // CSI 8 ; rows ; cols t), as xterm's does: the terminal then takes that
    // size, and the program is told as by a window resized.
    bool takesResizeRequests = false;
};

class Session {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the program; throws std::runtime_error when it cannot.
    explicit Session(const Spawn& spawn);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The bytes in one write(), so they reach the program as one read.
    void send(std::string_view bytes);

    // Takes in what the program sends until `done` holds and nothing more
    // has come for `quiet`, or `limit` passes (false). A null `done` waits
    // for quiet only.
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds quiet,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Takes in everything up to the program's end; its exit status (128 + n
    // for a signal n), or -1 when it did not end within `limit`.
    int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool ended() const { return eof_; }
    // Resizes the terminal, as a user resizing its window: the program gets
    // SIGWINCH.
    void resize(int rows, int cols);
    // The sizes the program asked for (CSI 8 ; rows ; cols t), in order.
    const std::vector<std::pair<int, int>>& resizeRequests() const { return resizeRequests_; }

    long long bytesReceived() const { return received_; }
    // Every byte received so far, in order.
    const std::string& transcript() const { return transcript_; }
    // Cells of the alternate screen changed (written or erased) while it was
    // showing; leaving it does not count.
    long long alternateCellsDrawn() const { return altDrawn_; }
    bool alternateScreen() const { return altScreen_; }
    pid_t pid() const { return pid_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Row and column from 1.
    Cell cell(int row, int col) const;
    std::u32string text(int row, int col, int length) const;
    std::u32string row(int row) const { return text(row, 1, cols_); }
    bool contains(std::u32string_view needle) const;
    std::pair<int, int> cursor() const;
    // The screen as UTF-8 lines, for failure messages.
    std::string dump() const;

    // The emulator's calls back into the session.
    struct Callbacks;

private:
    friend struct Callbacks;
    void take(const char* data, std::size_t n);
    bool pump(int waitMs);

    pid_t pid_ = -1;
    int master_ = -1;
    int rows_ = 25;
    int cols_ = 80;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool eof_ = false;
    bool latin1_ = false;
    bool reaped_ = false;
    int status_ = -1;
    long long received_ = 0;
    std::string transcript_;
    bool altScreen_ = false;
    long long altDrawn_ = 0;
    bool takesResizeRequests_ = false;
    std::vector<std::pair<int, int>> resizeRequests_;
    bool resizePending_ = false;
};

std::string toUtf8(std::u32string_view s);
std::u32string fromUtf8(std::string_view s);

// What the end-to-end tests give the program: time to answer, and the
// quiet after which what it drew is taken as its screen.
inline constexpr std::chrono::seconds Patience{60};
inline constexpr std::chrono::milliseconds Quiet{50};

// `text` at `row`, `col` (from 1) once the program has been quiet.
bool settleOn(Session& s, int row, int col, const std::u32string& text);

}  // namespace ptyterm
