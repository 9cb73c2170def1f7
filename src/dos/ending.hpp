#pragma once
// How the process ends, for every entry point: one handler for one set of
// ending signals, installed once at start, and one registry of the steps it
// runs before the process goes (the terminal given back, a temporary file
// removed, the secrets wiped, a print command stopped). Everything here that
// a signal handler runs is async-signal-safe.

namespace dos {

// A clean-up step: run by the handler with the context it was added with.
// It may call only async-signal-safe functions and must not allocate.
using CleanupStep = void (*)(void* context) noexcept;

// Adds a step; the handler runs the steps the last added first, so a step
// added to undo a change runs before the undo of what came before it. The
// handle is for removeCleanup; -1 when the registry is full (it holds far
// more than the program ever adds).
int addCleanup(CleanupStep step, void* context) noexcept;
void removeCleanup(int handle) noexcept;

// Runs every registered step once, as the handler does (for a test, and for
// an ending that is not a signal's). A step is removed as it runs.
void runCleanups() noexcept;

// A step held for as long as it lives.
class Cleanup {
public:
    Cleanup() = default;
    Cleanup(CleanupStep step, void* context) noexcept : handle_(addCleanup(step, context)) {}
    ~Cleanup() { release(); }
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    void set(CleanupStep step, void* context) noexcept {
        release();
        handle_ = addCleanup(step, context);
    }
    void release() noexcept {
        removeCleanup(handle_);
        handle_ = -1;
    }

private:
    int handle_ = -1;
};

// Installs the handler for every ending signal (those whose default ends the
// process and that can be caught), on a stack of its own so that a stack
// overflow still cleans up, and ignores SIGXFSZ, so that a file-size limit
// makes a write fail (a full disk) instead of ending the run. Safe to call
// again: a library that put its own handler in is put right.
void catchEndingSignals();

// The signals the handler takes.
const int* endingSignals(int& count) noexcept;

// Ctrl-C is the PC's break key in the menu: the run then ends with `status`
// (130, as a shell gives a program ended by it) rather than by the signal.
void setInterruptStatus(int status) noexcept;

// While a hold lives, SIGHUP and SIGTERM do not end the process at once:
// the handler notes the first of them and wakes whoever waits on
// endingWakeFd(), and the holder ends the run where it can first keep what
// it holds (the cards typed, written). Every other ending signal, Ctrl-C
// among them, still ends the run at once.
class EndingHeld {
public:
    EndingHeld() noexcept;
    // A signal noted and not taken ends the process now, as it would have.
    ~EndingHeld();
    EndingHeld(const EndingHeld&) = delete;
    EndingHeld& operator=(const EndingHeld&) = delete;
};

// The held signal noted so far, 0 for none.
int endingAsked() noexcept;
// Takes the noted signal: the one who ends the run for it.
int takeEndingAsked() noexcept;
// Readable from the moment a held signal is noted; -1 before
// catchEndingSignals.
int endingWakeFd() noexcept;

// Thrown by a wait for a key once a held signal is noted: nobody is left to
// answer it.
struct EndingAsked {
    int signal;
};
// Throws EndingAsked when a held signal is noted.
void requireNoEndingAsked();

// Escape at the notice of a terminal too small for the screen leaves the
// run. While a hold lives it leaves as a held hangup does, what the holder
// keeps written first, but with status 1, as Escape leaves elsewhere: it is
// noted as this value in place of a signal.
inline constexpr int LeaveAsked = -1;
// Notes LeaveAsked for the holder and wakes its wait; false, with nothing
// noted, when nothing holds.
bool askToLeave() noexcept;
// The exit status of an ending noted for a holder: 1 to leave, as the
// shell gives a program ended by the signal otherwise.
int endingStatus(int noted) noexcept;

// Ends the process with `status`. Not through _exit(): the address
// sanitizer's build does its stack bookkeeping before every call that never
// returns, and that allocates, so a signal that came in the middle of an
// allocation waited for ever on the allocator's lock. Deliberately not
// [[noreturn]], for the same reason.
void endProcess(int status) noexcept;

// Ends the process the way `sig` would have without a handler, so the parent
// sees the signal (and a crash still leaves its core); 128 + sig if the
// signal's own action lets the process go on.
void endAsTheSignalWould(int sig) noexcept;

}  // namespace dos
