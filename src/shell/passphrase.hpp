#pragma once
// The question for the passphrase of a sealed card file. An open of a sealed
// file that needs it says so (dos::PassphraseNeeded) and the caller asks here;
// guardedFile does this for every file a command opens, and opens again.
#include "sealed/sealed.hpp"
#include "shell/program.hpp"

namespace shell {

// The passphrase, in a frame of its own, typed without echo straight into
// the keys' secret memory, and held in `keys`. An empty answer gives up the
// command (giveUpCommand; where it returns, nothing is held and the caller
// asks again).
void askPassphrase(Program& p, sealed::SealKeys& keys);

}  // namespace shell
