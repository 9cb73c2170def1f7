#pragma once
// How a signal handler ends the process, for every handler of the program:
// the terminal's and the passphrase question's. Both async-signal-safe.

namespace dos {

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
