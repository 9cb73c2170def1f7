#pragma once
// What lives for the whole run, passed by reference to every command. No
// globals: tests run many programs side by side in one process. What lives
// for one command is a shell::Command (shell/command.hpp).
#include <string>
#include <string_view>
#include <utility>

#include "console/console.hpp"
#include "dos/cp437.hpp"
#include "dos/disk.hpp"
#include "dos/typed_path.hpp"
#include "model/card_table.hpp"
#include "printer/printer.hpp"
#include "shell/channel.hpp"

namespace shell {

struct Program {
    Program(console::Console& screenAndKeys, dos::Disk& files, printer::Printer& lpt1, std::string path = {})
        : con(screenAndKeys),
          disk(files),
          printer(lpt1),
          outputChannel(screenAndKeys, lpt1),
          dataPath(std::move(path)) {}

    console::Console& con;
    dos::Disk& disk;
    printer::Printer& printer;
    shell::OutputChannel outputChannel;

    // Typed at start-up; every command's file names start from it.
    std::string dataPath;
    model::CardTable table;

    // Where the run stands, for the report that ends it: "at the main menu",
    // or the running command's name ("in the card listing").
    std::string where = "at start-up";

    // True while one failure is taken up: from its prompt until the failed
    // operation starts again (the recovery sets and clears it).
    bool recovering = false;
};

inline constexpr std::string_view CardFileName = "VAULTREC.DAT";
inline constexpr std::string_view EncodedFileName = "VAULTREC.ENC";

// The data path is typed as code page 437 text; the system names files in
// the terminal's characters, so the name is made of what the screen showed,
// read as a shell user means it (dos/typed_path.hpp). The folder is looked
// at each time: one made during the run counts.
inline std::string cardFileOf(const Program& p) {
    return dos::dataPathPrefix(dos::cp437ToUtf8(p.dataPath)) + std::string(CardFileName);
}
inline std::string encodedFileOf(const Program& p) {
    return dos::dataPathPrefix(dos::cp437ToUtf8(p.dataPath)) + std::string(EncodedFileName);
}

}  // namespace shell
