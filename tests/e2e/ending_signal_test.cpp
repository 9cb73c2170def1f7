// Ctrl-C must end the run whatever the program is doing when it comes, also
// in the middle of an allocation: the handler may not allocate itself (in
// the sanitizer build that waited for ever on the allocator's lock; the
// keyboard monkey found it once in 1368 runs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
