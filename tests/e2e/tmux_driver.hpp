#pragma once
// Runs the built program the way a user does: in a real terminal (a detached
// tmux session on a server of its own), typing keys and reading the screen.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"

namespace e2e {

struct RunResult {
    int status = -1;  // exit status; 128 + n for a process ended by signal n
    std::string out;
    std::string err;
};

// Runs argv (no shell) with stdin from `stdinPath`, capturing stdout and
// stderr.
RunResult run(const std::vector<std::string>& argv, const std::string& stdinPath = "/dev/null");

// A server of the test's own (cupsd, syncthing), started from argv (no
// shell) with stdin from /dev/null, stdout and stderr added to `logPath`, and
// `env` ("NAME=value") put before the environment; -1 when it did not start.
int startInBackground(const std::vector<std::string>& argv, const std::string& logPath,
                      const std::vector<std::string>& env = {});
// Ends it by its process id: SIGTERM, SIGKILL when it is still there after
// `grace`; waits for it either way.
void stopProcess(int pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

bool tmuxAvailable();

// Polls until `done` holds or the limit passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

using testing_support::TempDir;

// One character cell of a captured screen, with its SGR colours (-1: the
// terminal's default colour).
struct ScreenCell {
    char32_t ch = U' ';
    int fg = -1;
    int bg = -1;
};

// Decodes `capture-pane -e` output into rows of cells.
std::vector<std::vector<ScreenCell>> parseEscapedCapture(const std::string& text);
std::u32string fromUtf8(std::string_view s);

// The program in a terminal of `cols` x `rows`, run by a small shell script in
// `dir` that records its exit status in dir/rc, prints "rc=N" and then keeps
// the pane open.
class Session {
public:
    // `env`: assignments put before the command ("TERM=dumb"). The run's
    // XDG_STATE_HOME is a folder of the session's own, gone with it, unless
    // `env` gives another: the list of sealed files a seal writes is not the
    // user's who runs the tests, and lasts past one session only when a
    // test keeps it where it says.
    Session(const std::string& dir, int cols, int rows, const std::string& args = "", const std::string& env = "");
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Typed as they stand (tmux send-keys -l).
    void type(const std::string& text);
    // tmux key names: "Enter", "Space", "C-c", "F1", ...
    void press(const std::string& keyName);
    // Bytes as they stand, whatever they are (invalid UTF-8 included).
    void sendBytes(const std::string& bytes);
    // The file's bytes as one paste (tmux paste-buffer).
    void paste(const std::string& file);
    void resize(int cols, int rows);

    // The screen now: rows 1..N as UTF-32, each padded to the width.
    std::vector<std::u32string> screen();
    std::vector<std::vector<ScreenCell>> colouredScreen();
    // Whether the UTF-8 `text` (no line end) stands on one row of the screen.
    bool shows(const std::string& text);
    // Text of `length` cells at row, column (both from 1).
    std::u32string at(int row, int column, int length);
    // Cursor as row, column from 1.
    std::pair<int, int> cursor();
    bool alternateScreen();
    // The screen as text for a failure message, a # for each cell beyond ASCII.
    std::string dump();

    // Checks `done` whenever the pane has drawn something (and at least every
    // 50 ms) until it holds or the deadline passes.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool waitForText(int row, int column, const std::u32string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The program's exit status, once it has ended.
    std::optional<int> exitStatus(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Process id of the program itself (the script's child), 0 if not running.
    int programPid();
    // The pane's terminal device (/dev/pts/N), to look at its modes.
    std::string paneTty();

private:
    std::string tmux(const std::vector<std::string>& args);
    void sendInput(const std::vector<std::string>& args);
    // The session's one control-mode client (tmux -C): every command goes
    // through it as a line, and the pane's output arrives on it as it is
    // drawn, which is what a wait wakes on.
    void startControl();
    bool controlCommand(const std::string& line, std::string& out);
    bool readControlLine(std::string& line, std::chrono::steady_clock::time_point until);
    void waitForOutput(std::chrono::milliseconds most);
    void stopControl();

    std::string dir_;
    TempDir state_;
    std::string socket_;
    int cols_;
    int rows_;
    int control_ = -1;  // the control client's process id
    int toControl_ = -1;
    int fromControl_ = -1;
    std::string received_;  // read from the client, not yet taken as lines
    bool outputSeen_ = false;
    std::chrono::steady_clock::time_point lastInput_{};
};

}  // namespace e2e
