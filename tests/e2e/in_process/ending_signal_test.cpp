// Ctrl-C must end the run whatever the program is doing when it comes, also
// in the middle of an allocation: the handler may not allocate itself (in
// the sanitizer build that waited for ever on the allocator's lock; the
// keyboard monkey found it once in 1368 runs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <cstdlib>
#include <thread>
#include <vector>

#include "terminal/terminal.hpp"

namespace {

using namespace std::chrono_literals;

// A child with the program's terminal on a pseudo-terminal of its own that
// allocates without end, as a flood of typed keys makes it do.
pid_t allocatingChild(int& master) {
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(slave);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        return pid;
    }
    ::close(master);
    ::setenv("TERM", "xterm", 1);
    terminal::Terminal terminal(slave, slave);
    std::vector<void*> held;
    for (std::size_t i = 0;; ++i) {
        held.push_back(std::malloc(64 + i % 1024));
        if (held.size() > 100000) {
            for (void* p : held) std::free(p);
            held.clear();
        }
    }
}

TEST(EndingSignal, CtrlCEndsTheRunEvenInTheMiddleOfAnAllocation) {
    int stuck = 0;
    for (int round = 0; round < 40; ++round) {
        int master = -1;
        const pid_t pid = allocatingChild(master);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + round % 7 * 13));
        ::kill(pid, SIGINT);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {
            // Whatever the terminal writes must not fill the pty and block it.
            char buf[4096];
            while (::read(master, buf, sizeof buf) > 0) {
            }
            if (::waitpid(pid, &status, WNOHANG) == pid) ended = true;
            else std::this_thread::sleep_for(10ms);
        }
        if (!ended) {
            ++stuck;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "round " << round << ": " << status;
        }
        ::close(master);
    }
    EXPECT_EQ(stuck, 0) << "runs that did not end on Ctrl-C";
}

// The program on a pseudo-terminal of its own under strace, which sends it
// SIGINT as its n-th write returns: what it wrote, and how it ended.
struct Interrupted {
    std::string out;
    int status = 0;
    bool ended = false;
};
Interrupted interruptedAtWrite(int n) {
    Interrupted r;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
    const std::string inject = "inject=write:signal=INT:when=" + std::to_string(n);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        for (int fd : {0, 1, 2}) ::dup2(slave, fd);
        ::setenv("TERM", "xterm", 1);
        ::execlp("strace", "strace", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e", inject.c_str(),
                 WALLETWARD_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;  // one that hangs is not ended
        char buf[4096];
        const ssize_t got = ::read(master, buf, sizeof buf);
        if (got <= 0) {
            // The terminal's last user is gone: the program and strace end.
            r.ended = ::waitpid(pid, &r.status, 0) == pid;
            break;
        }
        r.out.append(buf, static_cast<std::size_t>(got));
    }
    if (!r.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &r.status, 0);
    }
    ::close(master);
    return r;
}

// Ctrl-C the moment the terminal's set-up has entered the alternate screen
// (as the write that enters it returns; the writes before it are the
// sanitizer's and the like): the terminal is given back off the alternate
// screen, as at any later Ctrl-C.
TEST(EndingSignal, CtrlCDuringTheSetUpLeavesTheAlternateScreen) {
    if (std::system("strace -qq -o /dev/null -e inject=getpid:error=ENOSYS true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot inject a signal here (not installed, or no ptrace rights)";
    const std::string enter = "\x1b[?1049h";
    for (int n = 1; n <= 20; ++n) {
        const Interrupted r = interruptedAtWrite(n);
        ASSERT_TRUE(r.ended) << "the program did not end on Ctrl-C at write " << n;
        const std::size_t entered = r.out.rfind(enter);
        if (entered == std::string::npos) continue;  // before the set-up entered it
        EXPECT_NE(r.out.find("\x1b[?1049l", entered), std::string::npos) << "left on the alternate screen";
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 130) << r.status;
        return;
    }
    ADD_FAILURE() << "no write entered the alternate screen";
}

}  // namespace
