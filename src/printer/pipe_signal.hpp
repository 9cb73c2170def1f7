#pragma once
// SIGPIPE held off while a print route writes to a reader that may be gone.
#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace printer {

// SIGPIPE blocked for as long as it lives, and a SIGPIPE raised meanwhile
// (the command stopped reading) taken away before the old mask comes back.
class PipeSignalBlocked {
public:
    PipeSignalBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalBlocked() {
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            struct timespec zero {};
            ::sigtimedwait(&pipe_, nullptr, &zero);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalBlocked(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
};

}  // namespace printer
