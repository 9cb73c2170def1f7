#pragma once
// `walletward seal [DIR]` and `walletward unseal [DIR]`: DIR/VAULTREC.DAT
// turned into a sealed file of the same name and back, the passphrase read
// from the terminal without echo.

namespace app {

enum class SealAction { Seal, Unseal };

// 0 when done; 1 when refused or failed, with the file as it was and a
// message on stderr.
int runSealCommand(SealAction action, const char* dir);

}  // namespace app
