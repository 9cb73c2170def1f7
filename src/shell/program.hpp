#pragma once
// What lives for the whole run, passed by reference to every command. No
// globals: tests run many programs side by side in one process. What lives
// for one command is a shell::Command (shell/command.hpp).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "dos/disk.hpp"
#include "model/card_table.hpp"
#include "printer/printer.hpp"
#include "shell/channel.hpp"

namespace shell {

inline constexpr std::string_view CardFileName = "VAULTREC.DAT";
inline constexpr std::string_view EncodedFileName = "VAULTREC.ENC";

struct Program {
    // `folder`, when given, stands for a data path typed as that folder with
    // its closing slash.
    Program(console::Console& screenAndKeys, dos::Disk& files, printer::Printer& lpt1, const std::string& folder = {})
        : con(screenAndKeys),
          disk(files),
          printer(lpt1),
          outputChannel(screenAndKeys, lpt1),
          cardFile(folder + std::string(CardFileName)),
          encodedFile(folder + std::string(EncodedFileName)) {}

    console::Console& con;
    dos::Disk& disk;
    printer::Printer& printer;
    shell::OutputChannel outputChannel;

    // The card file and the encoded file, named once from the data path
    // where it is typed at start-up (dos::fileNameTyped); every command's
    // file names start from them.
    std::string cardFile;
    std::string encodedFile;
    model::CardTable table;

    // Where the run stands, for the report that ends it: "at the main menu",
    // or the running command's name ("in the card listing").
    std::string where = "at start-up";

    // What the person should know before choosing at the main menu (which
    // card file is in use, say), each a row of code page 437 text shown once
    // on row 25, the first when the menu is next drawn (app::noticeAtMainMenu).
    std::vector<std::string> menuNotices;

    // Cards typed and confirmed that the card file does not hold yet: the
    // entry's, from the first "Y" until they are written. While any wait,
    // a way out asks before it drops them (shell::giveUpCommand).
    int unwrittenCards = 0;

    // A hangup or termination that ended the run once what it could keep
    // was kept: the signal, to end as it would, and what to say on standard
    // error once the terminal is given back.
    int endingSignal = 0;
    std::string endingNote;

    // True while one failure is taken up: from its prompt until the failed
    // operation starts again (the recovery sets and clears it).
    bool recovering = false;
};

}  // namespace shell
