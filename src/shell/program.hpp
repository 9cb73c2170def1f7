#pragma once
// What lives for the whole run, passed by reference to every command. No
// globals: tests run many programs side by side in one process.
#include <memory>
#include <string>

#include "model/card_table.hpp"
#include "console/channel.hpp"
#include "console/console.hpp"
#include "console/printer.hpp"
#include "dos/disk.hpp"

namespace shell {

struct Program {
    Program(console::Console& console, dos::Disk& disk, console::Printer& printer)
        : con(console), disk(disk), printer(printer), outputChannel(console, printer) {}

    console::Console& con;
    dos::Disk& disk;
    console::Printer& printer;
    console::OutputChannel outputChannel;

    std::string dataPath;
    model::CardTable table;

    // The files a command has open: one it reads and one it writes (the card
    // commands use one at a time; the scrambler both).
    std::unique_ptr<dos::InFile> reading;
    std::unique_ptr<dos::ReplaceWriter> writing;

    // The names the running command uses; set from dataPath when a command
    // starts. A name typed at a NEW FILE NAME prompt replaces one of them for
    // the rest of that command.
    std::string cardFileName;
    std::string encodedFileName;

    // Where a failure happened, for the report that ends the run:
    // "in the card listing".
    std::string command;

    // Set from the moment a failure is taken up until the failed operation
    // starts again.
    bool recovering = false;
};

inline std::string cardFileOf(const Program& p) { return p.dataPath + "VAULTREC.DAT"; }
inline std::string encodedFileOf(const Program& p) { return p.dataPath + "VAULTREC.ENC"; }

// The file names a command starts with: those of dataPath, whatever an
// earlier command's operator typed instead.
inline void resetFileNames(Program& p) {
    p.cardFileName = cardFileOf(p);
    p.encodedFileName = encodedFileOf(p);
}

// Closes every open file and outputChannel, writing out what is buffered and
// adding nothing. Retryable: what was closed stays closed.
void closeAllFiles(Program& p);
// Closes everything without writing anything out: a command given up leaves
// every file as it was.
void abandonAllFiles(Program& p);

}  // namespace shell
