#include "dos/ending.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "sealed/sealed.hpp"

namespace dos {

namespace {

// Every signal whose default ends the process and that can be caught: the
// crash signals, and those another program or a resource limit may send.
// Not SIGXFSZ: ignored, so a file-size limit is a full disk.
constexpr int EndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,
                                 SIGABRT, SIGTRAP, SIGSYS,  SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2, SIGXCPU,
                                 SIGPROF, SIGVTALRM};

// Fixed slots and lock-free values, which a handler can read at any moment:
// a slot is filled before it is marked live and unmarked before it is
// given back. state: 0 free, 1 being filled or emptied, 2 live.
constexpr int Slots = 64;
struct Slot {
    std::atomic<int> state{0};
    CleanupStep step = nullptr;
    void* context = nullptr;
    std::atomic<unsigned long> order{0};
};
Slot slots[Slots];
std::atomic<unsigned long> nextOrder{1};
volatile sig_atomic_t interruptStatus = -1;
// Set once a handler has begun, so a second signal meanwhile waits for the
// first to finish rather than run the steps twice.
std::atomic<int> ending{0};

// The holds of SIGHUP and SIGTERM, the one noted while held, and the pipe
// that wakes a wait for it.
std::atomic<int> holds{0};
std::atomic<int> asked{0};
int wakeRead = -1;
int wakeWrite = -1;

bool holdable(int sig) { return sig == SIGHUP || sig == SIGTERM; }

// The first ending asked of a holder is the one kept.
void noteAsked(int how) noexcept {
    const int saved = errno;
    int none = 0;
    asked.compare_exchange_strong(none, how);
    if (wakeWrite >= 0) {
        const char c = 'e';
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &c, 1);
    }
    errno = saved;
}

void onEndingSignal(int sig) {
    if (holdable(sig) && holds.load() > 0 && ending.load() == 0) {
        noteAsked(sig);
        return;
    }
    if (ending.exchange(1) == 0) {
        runCleanups();
        if (sig == SIGINT && interruptStatus >= 0) endProcess(interruptStatus);
        endAsTheSignalWould(sig);
    }
    // Another signal while the first is being handled: the first ends the
    // process (every ending signal is blocked in the handler, but a crash
    // inside a step comes through).
    endAsTheSignalWould(sig);
}

}  // namespace

int addCleanup(CleanupStep step, void* context) noexcept {
    for (int i = 0; i < Slots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            slots[i].step = step;
            slots[i].context = context;
            slots[i].order.store(nextOrder.fetch_add(1));
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void removeCleanup(int handle) noexcept {
    if (handle < 0 || handle >= Slots) return;
    int expected = 2;
    if (slots[handle].state.compare_exchange_strong(expected, 1)) slots[handle].state.store(0);
}

void runCleanups() noexcept {
    for (;;) {
        // The live step added last, taken out before it runs.
        int last = -1;
        unsigned long lastOrder = 0;
        for (int i = 0; i < Slots; ++i) {
            if (slots[i].state.load() != 2) continue;
            const unsigned long o = slots[i].order.load();
            if (last < 0 || o > lastOrder) {
                last = i;
                lastOrder = o;
            }
        }
        if (last < 0) return;
        int expected = 2;
        if (!slots[last].state.compare_exchange_strong(expected, 1)) continue;
        const CleanupStep step = slots[last].step;
        void* const context = slots[last].context;
        slots[last].state.store(0);
        step(context);
    }
}

void catchEndingSignals() {
    // One stack for the process, in static memory: the handler may run at
    // any moment until the process is gone, also while the exit handlers
    // run, after everything allocated or destroyed at exit is gone.
    alignas(16) static char stack[64 * 1024];
    static bool once = false;
    if (!once) {
        once = true;
        stack_t ss{};
        ss.ss_sp = stack;
        ss.ss_size = sizeof stack;
        ::sigaltstack(&ss, nullptr);
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = wake[0];
            wakeWrite = wake[1];
        }
        // A run that ends by a signal leaves no secret in its memory: the
        // wipe is the step that runs last.
        addCleanup([](void*) noexcept { sealed::wipeSecrets(); }, nullptr);
    }
    struct sigaction sa {};
    sa.sa_handler = onEndingSignal;
    sa.sa_flags = SA_ONSTACK;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : EndingSignals) ::sigaddset(&sa.sa_mask, sig);
    for (int sig : EndingSignals) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
}

const int* endingSignals(int& count) noexcept {
    count = static_cast<int>(std::size(EndingSignals));
    return EndingSignals;
}

EndingHeld::EndingHeld() noexcept { holds.fetch_add(1); }

EndingHeld::~EndingHeld() {
    if (holds.fetch_sub(1) != 1) return;
    if (const int sig = takeEndingAsked()) {
        if (ending.exchange(1) == 0) runCleanups();
        if (sig == LeaveAsked) endProcess(endingStatus(sig));
        endAsTheSignalWould(sig);
    }
}

bool askToLeave() noexcept {
    if (holds.load() == 0 || ending.load() != 0) return false;
    noteAsked(LeaveAsked);
    return true;
}

int endingStatus(int noted) noexcept { return noted == LeaveAsked ? 1 : 128 + noted; }

int endingAsked() noexcept { return asked.load(); }

int takeEndingAsked() noexcept {
    const int sig = asked.exchange(0);
    char drain[16];
    if (sig != 0 && wakeRead >= 0)
        while (::read(wakeRead, drain, sizeof drain) > 0) {
        }
    return sig;
}

int endingWakeFd() noexcept { return wakeRead; }

void requireNoEndingAsked() {
    if (const int sig = asked.load()) throw EndingAsked{sig};
}

void setInterruptStatus(int status) noexcept { interruptStatus = status; }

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
