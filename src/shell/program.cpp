/*
 * Ends the run's files in a fixed order, reader, writer, output channel, either writing out or
 * abandoning; what is done is dropped, so a repeated close skips it.
 */
#include "shell/program.hpp"

#include "shell/recovery.hpp"

namespace shell {

void closeAllFiles(Program& p) {
    p.reading.reset();
    if (p.writing) {
        guarded(p, "writing out the files", [&] { p.writing->commit(); });
        p.writing.reset();
    }
    if (p.outputChannel.isOpen()) guarded(p, "printing", [&] { p.outputChannel.close(); });
}

void abandonAllFiles(Program& p) {
    p.reading.reset();
    if (p.writing) {
        p.writing->abandon();
        p.writing.reset();
    }
    p.outputChannel.discard();
}

}  // namespace shell
