#include "dos/ending.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How a child that ran `body` ended: the signal that ended it, or 0 for an
// exit (its status then in `status`).
int endingOf(void (*body)(), int& status) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        dos::catchEndingSignals();
        body();
        ::_exit(7);
    }
    int w = 0;
    ::waitpid(pid, &w, 0);
    status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return WIFSIGNALED(w) ? WTERMSIG(w) : 0;
}

// While held, a hangup or a termination is noted and wakes a wait, and the
// run goes on until the holder takes it; the break key is never held.
TEST(EndingHeld, HangupAndTerminationWaitForTheHolder) {
    struct Case {
        int sig;
        bool taken;
        int endedBy;  // 0: the child went on to its own end
    };
    const Case cases[] = {
        {SIGHUP, true, 0}, {SIGTERM, true, 0}, {SIGHUP, false, SIGHUP}, {SIGTERM, false, SIGTERM}, {SIGINT, true, SIGINT},
    };
    for (const Case& c : cases) {
        static Case current;
        current = c;
        int status = 0;
        const int endedBy = endingOf(
            [] {
                {
                    const dos::EndingHeld held;
                    ::raise(current.sig);
                    // Noted, and the wake descriptor says so to a wait.
                    pollfd p{dos::endingWakeFd(), POLLIN, 0};
                    if (dos::endingAsked() != current.sig || ::poll(&p, 1, 0) != 1) ::_exit(3);
                    try {
                        dos::requireNoEndingAsked();
                        ::_exit(4);
                    } catch (const dos::EndingAsked& e) {
                        if (e.signal != current.sig) ::_exit(5);
                    }
                    if (current.taken && dos::takeEndingAsked() != current.sig) ::_exit(6);
                    if (current.taken && ::poll(&p, 1, 0) != 0) ::_exit(8);
                }
                // Released: nothing more is held.
                if (dos::endingAsked() != 0) ::_exit(9);
            },
            status);
        EXPECT_EQ(endedBy, c.endedBy) << c.sig << (c.taken ? " taken" : " left");
        if (c.endedBy == 0) {
            EXPECT_EQ(status, 7) << c.sig;
        }
    }
}

// With no hold a hangup ends the run at once, as before.
TEST(EndingHeld, WithoutAHoldAHangupEndsTheRun) {
    int status = 0;
    EXPECT_EQ(endingOf([] { ::raise(SIGHUP); }, status), SIGHUP);
}

}  // namespace
