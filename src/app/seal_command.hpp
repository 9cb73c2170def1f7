#pragma once
// `walletward seal [DIR]`, `walletward unseal [DIR]` and `walletward rekey
// [DIR]`: DIR/VAULTREC.DAT turned into a sealed file of the same name, back,
// or sealed under a new passphrase; the passphrases read from the terminal
// without echo.

#include <string>
#include <string_view>

#include "app/merge_command.hpp"
#include "sealed/sealed.hpp"
#include "terminal/line_session.hpp"

namespace app {

enum class SealAction { Seal, Unseal, Rekey };

// 0 when done; 1 when refused or failed, with the file as it was and a
// message on stderr.
int runSealCommand(SealAction action, const char* dir);

// DIR/NAME for a verb's DIR operand, the current folder when it is left out.
std::string fileInFolder(const char* dir, std::string_view name);

// Where this user's list of sealed card files is kept (dos/sealed_memory.hpp),
// from XDG_STATE_HOME and the home folder; "" when there is neither.
std::string userSealedMemory();

// The questions of the verbs on the terminal (/dev/tty), a passphrase
// unechoed, while it lives; each is no answer when the run has no terminal,
// and a passphrase given up with Escape is none either.
class TerminalQuestions : public MergeQuestions {
public:
    bool canAsk() const override;
    bool passphrase(std::string_view question, sealed::Secret& out) override;
    bool yes(std::string_view question) override;

private:
    terminal::LineSession tty_;
};

}  // namespace app
