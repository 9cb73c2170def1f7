#pragma once
// `walletward seal [DIR]`, `walletward unseal [DIR]` and `walletward rekey
// [DIR]`: DIR/VAULTREC.DAT turned into a sealed file of the same name, back,
// or sealed under a new passphrase; the passphrases read from the terminal
// without echo.

namespace app {

enum class SealAction { Seal, Unseal, Rekey };

// 0 when done; 1 when refused or failed, with the file as it was and a
// message on stderr.
int runSealCommand(SealAction action, const char* dir);

}  // namespace app
