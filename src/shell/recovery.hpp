#pragma once
// The one recovery from disk and printer failures. Commands carry no failure
// handling of their own: every operation that can fail runs through
// guarded() or guardedFile(), which hand a failure to handleFailure. For the
// faults the operator can put right it prompts where the cursor stands and
// the operation runs again from its start; every other failure ends the run
// with a report.
#include <string>
#include <string_view>
#include <utility>

#include "dos/cp437.hpp"
#include "dos/disk.hpp"
#include "dos/error.hpp"
#include "sealed/sealed.hpp"
#include "shell/passphrase.hpp"
#include "shell/program.hpp"

namespace shell {

// Thrown to end the run; main() restores the terminal and exits with status.
struct RunEnded {
    int status;
};
// Thrown to give up the running command: its files are left as they were and
// the main menu comes back.
struct CommandGivenUp {};

// Which NEW FILE NAME prompt a missing path (76) gets.
enum class FileUse { Other, Reading, Creating };

struct Decision {
    enum Kind { Retry, RetryWithName } kind = Retry;
    std::string name;
};

// Gives the running command up (throws CommandGivenUp), unless cards typed
// and confirmed would go with it (Program::unwrittenCards): then the screen
// says so where the cursor stands, and only Y gives up. Any other key
// returns, and the caller asks its question again.
void giveUpCommand(Program& p);

// Takes up a failure of `operation` ("opening the card file"): prompts and
// decides, or ends the run (throws RunEnded). At the two NEW FILE NAME
// prompts an empty answer tries the same name again and a typed name is
// tried instead, the file name of the program's file `fileName` it means
// (dos::fileNameTyped). Escape at any prompt gives the command up
// (giveUpCommand). While the prompt waits, row 25 shows `reason`, what the
// device said (DosError::row), and beside a NEW FILE NAME prompt what
// Enter and Escape do, laid out together by dos::rowNaming's one rule, where
// that leaves the prompt and its place alone.
Decision handleFailure(Program& p, dos::Code code, std::string_view operation, FileUse use = FileUse::Other,
                       const dos::FileRow& reason = {}, std::string_view fileName = {});

// Why `e` failed, for row 25: what the system said, or where it said nothing,
// the file `name` (when there is one) and the code's own text.
dos::FileRow reasonOf(const dos::DosError& e, std::string_view name);

// The report that ends the run; throws RunEnded{1}.
[[noreturn]] void endRunWithReport(Program& p, dos::Code code, std::string_view operation);

// `name`: the file the operation is on, named on row 25 where the failure
// says nothing of it.
template <class F>
decltype(auto) guardedNaming(Program& p, std::string_view operation, std::string_view name, F&& op) {
    for (;;) {
        try {
            return op();
        } catch (const dos::DosError& e) {
            handleFailure(p, e.code(), operation, FileUse::Other, reasonOf(e, name));
        }
    }
}

template <class F>
decltype(auto) guarded(Program& p, std::string_view operation, F&& op) {
    return guardedNaming(p, operation, {}, std::forward<F>(op));
}

// For an operation on the file named `name`, which is the program's file
// `fileName` (CardFileName, EncodedFileName) in the data path: a name typed
// at a NEW FILE NAME prompt replaces it, a folder meaning `fileName` in it;
// an empty answer tries it again. A sealed file opened with no
// passphrase held gets the passphrase question, and the open runs again.
template <class F>
decltype(auto) guardedFile(Program& p, std::string_view operation, std::string& name, FileUse use,
                           std::string_view fileName, F&& op) {
    for (;;) {
        try {
            return op(std::as_const(name));
        } catch (const dos::PassphraseNeeded&) {
            askPassphrase(p, p.disk.sealKeys());
        } catch (const dos::DosError& e) {
            Decision d = handleFailure(p, e.code(), operation, use, reasonOf(e, name), fileName);
            if (d.kind == Decision::RetryWithName) name = d.name;
        }
    }
}

// A sealed card file that would not open for a write while cards typed wait
// to go into it: another run sealed it anew or rekeyed it (so its passphrase
// was asked again) and what was typed was wrong, or the file is damaged, or
// memory was short, or it is no longer sealed at all (WouldBePlain: another
// run unsealed it, or it was emptied or swapped), which this run never
// writes in plain text. Said where the cursor stands, like a disk fault;
// after Enter the write starts again (asking again where it must), Escape
// gives the command up with nothing changed (giveUpCommand).
void handleSealFault(Program& p, const sealed::SealError& e);

template <class F>
decltype(auto) guardedSealed(Program& p, F&& op) {
    for (;;) {
        try {
            return op();
        } catch (const sealed::SealError& e) {
            handleSealFault(p, e);
        }
    }
}

}  // namespace shell
