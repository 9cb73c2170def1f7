// A screen shown a step at a time (the title's reveal): the real terminal
// works out every step's update before it shows the first, and that must
// send the terminal exactly what showing the steps one by one sends; a
// resize on the way must still leave the last step on the screen, cell for
// cell. Each run is the real terminal backend in a child process, on a
// pseudo-terminal whose other end this test reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "console/backend.hpp"
#include "console/console.hpp"
#include "console/frame.hpp"
#include "dos/cp437.hpp"
#include "terminal/terminal.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using console::TimedFrame;

// Keeps the frames a console hands over instead of showing them.
class KeptFrames : public console::Backend {
public:
    console::Key pollKey() override { return {}; }
    console::Key waitKey(const console::Screen&) override { return {}; }
    console::Key waitKeyUntil(const console::Screen&, std::chrono::steady_clock::time_point) override { return {}; }
    void present(const console::Screen&, bool) override {}
    void sleepFor(std::chrono::milliseconds, const console::Screen&) override {}
    void ringBell() override {}
    void showFrames(const std::vector<TimedFrame>& frames) override { kept = frames; }
    std::vector<TimedFrame> kept;
};

// A framed screen filled in a step at a time, with the kinds of update the
// encoder weighs: text opening outward on a row, a step that changes
// nothing, one in other colours, and one that blanks most of the screen.
std::vector<TimedFrame> steps(std::chrono::milliseconds pause) {
    KeptFrames keep;
    console::Console con(keep);
    con.selectTextMode();
    con.setColors(7, 1);
    con.clearScreen();
    con.beginFrames(32);
    console::drawBlankedFrame(con, 5, 12, 19, 67);
    const std::string text = " A register of all your credit cards  ";
    const int len = static_cast<int>(text.size());
    for (int j = 1; j <= len / 2; ++j) {
        con.moveCursor(11, 40 - j);
        con.writeText(text.substr(0, static_cast<std::size_t>(j)));
        con.writeLine(text.substr(static_cast<std::size_t>(len - j)));
        con.pause(pause);
    }
    con.pause(pause);  // nothing changed
    con.setColors(14, 4);
    con.moveCursor(21, 30);
    con.writeText("In other colours");
    con.pause(pause);
    con.setColors(7, 1);
    con.clearScreen();
    con.moveCursor(24, 70);
    con.writeText("the end");
    con.pause(pause);
    con.showFrames();
    return keep.kept;
}

struct ChildRun {
    std::string bytes;
    int status = -1;
};

// Runs `show` on a real terminal backend in a child, TERM=`term`, 80 x 25;
// once the child has sent `resizeAfter` bytes (0: never), the terminal is
// made `resizedRows` x `resizedCols` and the child told so.
ChildRun runChild(const char* term, const std::function<void(terminal::Terminal&)>& show, std::size_t resizeAfter = 0,
             int resizedRows = 0, int resizedCols = 0, int rows = 25, int cols = 80) {
    ChildRun run;
    int master = -1;
    int slave = -1;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::setenv("TERM", term, 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        int status = 0;
        try {
            terminal::Terminal t(slave, slave);
            show(t);
            t.restore();
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    ::close(slave);
    bool resized = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO: the child has closed its end
            run.bytes.append(buf, static_cast<std::size_t>(n));
        } else if (::waitpid(pid, &run.status, WNOHANG) == pid) {
            break;
        }
        if (resizeAfter > 0 && !resized && run.bytes.size() >= resizeAfter) {
            winsize bigger{};
            bigger.ws_row = static_cast<unsigned short>(resizedRows);
            bigger.ws_col = static_cast<unsigned short>(resizedCols);
            ::ioctl(master, TIOCSWINSZ, &bigger);
            ::kill(pid, SIGWINCH);  // not the child's controlling terminal: told by hand
            resized = true;
        }
    }
    if (run.status == -1) ::waitpid(pid, &run.status, 0);
    ::close(master);
    return run;
}

void oneByOne(terminal::Terminal& t, const std::vector<TimedFrame>& frames) {
    for (const TimedFrame& f : frames) t.sleepFor(f.pause, f.screen);
}

TEST(TerminalFrames, WorkedOutBeforehandTheyAreTheBytesOfTheStepsShownOneByOne) {
    const std::vector<TimedFrame> frames = steps(1ms);
    ASSERT_GE(frames.size(), 20u);
    for (const char* term : {"xterm-256color", "screen", "linux", "vt220"}) {
        const ChildRun ahead = runChild(term, [&](terminal::Terminal& t) { t.showFrames(frames); });
        const ChildRun apart = runChild(term, [&](terminal::Terminal& t) { oneByOne(t, frames); });
        ASSERT_TRUE(WIFEXITED(ahead.status) && WEXITSTATUS(ahead.status) == 0) << term;
        ASSERT_TRUE(WIFEXITED(apart.status) && WEXITSTATUS(apart.status) == 0) << term;
        EXPECT_GT(ahead.bytes.size(), 500u) << term;
        EXPECT_EQ(ahead.bytes, apart.bytes) << term;
    }
}

TEST(TerminalFrames, AResizeOnTheWayLeavesTheLastStepWhole) {
    const std::vector<TimedFrame> frames = steps(20ms);
    // Once the frame and the first steps are out, the window grows.
    const ChildRun run = runChild(
        "xterm-256color", [&](terminal::Terminal& t) { t.showFrames(frames); }, 600, 30, 100);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    // Replayed into an emulator of the size the terminal ended at: the
    // redraw after the resize clears it, so what stays is what came after.
    VTerm* vt = vterm_new(30, 100);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    // The restore at the end leaves the alternate screen: left out.
    const std::string leave = "\x1b[?1049l";
    const std::size_t end = run.bytes.rfind(leave);
    ASSERT_NE(end, std::string::npos);
    vterm_input_write(vt, run.bytes.data(), end);
    const console::Screen& last = frames.back().screen;
    const int top = (30 - console::Rows) / 2;
    const int left = (100 - console::Cols) / 2;
    for (int r = 1; r <= console::Rows; ++r) {
        for (int c = 1; c <= console::Cols; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{top + r - 1, left + c - 1}, &cell);
            const char32_t shown = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
            const char32_t wanted = dos::cp437ToUnicode(last.cell(r, c).ch);
            ASSERT_EQ(shown, wanted) << "row " << r << ", column " << c;
        }
    }
    vterm_free(vt);
}

// A wait for a key with a deadline, where no key comes, ends at the
// deadline, not before, with no key, and sleeps meanwhile rather than asking
// again and again; also in a terminal too small for the screen, where the
// run waits for it to grow.
TEST(TerminalWait, ADeadlineWithNoKeyEndsTheWaitAsleep) {
    for (const auto& [rows, cols] : {std::pair{25, 80}, std::pair{20, 70}}) {
        SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
        const ChildRun run = runChild(
            "xterm-256color",
            [](terminal::Terminal& t) {
                ::alarm(20);  // a wait that ignored its deadline would never end
                const console::Screen screen;
                const auto start = std::chrono::steady_clock::now();
                const console::Key k = t.waitKeyUntil(screen, start + 400ms);
                const auto waited = std::chrono::steady_clock::now() - start;
                rusage used{};
                ::getrusage(RUSAGE_SELF, &used);
                t.restore();
                if (!k.empty()) ::_exit(4);
                if (waited < 400ms) ::_exit(5);
                // What the whole child used, its start included: a wait that
                // polled would spend most of the 400 ms awake.
                const long cpuMs = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000 +
                                   (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
                ::_exit(cpuMs < 250 ? 0 : 6);
            },
            0, 0, 0, rows, cols);
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << "4: a key came; 5: ended early; 6: awake while it waited";
    }
}

}  // namespace
}  // namespace e2e
