#pragma once
// The question for the passphrase of a sealed card file. An open of a sealed
// file that needs it says so (dos::PassphraseNeeded) and the caller asks here;
// guardedFile does this for every file a command opens, and opens again.
#include <chrono>

#include "sealed/sealed.hpp"
#include "shell/program.hpp"

namespace shell {

// The passphrase, in a frame of its own, typed without echo straight into
// the keys' secret memory, and held in `keys`. An empty answer gives up the
// command (giveUpCommand; where it returns, nothing is held and the caller
// asks again).
void askPassphrase(Program& p, sealed::SealKeys& keys);

// How long a run waits for a key before it locks, unless WALLETWARD_LOCK_AFTER
// says otherwise.
inline constexpr std::chrono::seconds DefaultLockAfter{600};
// The value of WALLETWARD_LOCK_AFTER (nullptr when unset): whole seconds, 0
// (never) to 86400. Throws std::invalid_argument, saying why, for anything
// else.
std::chrono::seconds lockAfterFromSetting(const char* setting);

// From now on, a wait for a key that sees none for `after` (0: never) wipes
// the file key and any passphrase held, so the next open of a sealed file
// asks for the passphrase again. Nothing on the screen changes.
void lockWhenLeftAlone(Program& p, std::chrono::seconds after);

}  // namespace shell
