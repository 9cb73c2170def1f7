#include "dos/ending.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dos {

void endProcess(int status) noexcept { ::syscall(SYS_exit_group, status); }

void endAsTheSignalWould(int sig) noexcept {
    ::signal(sig, SIG_DFL);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    endProcess(128 + sig);
}

}  // namespace dos
