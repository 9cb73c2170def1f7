// WALLETWARD: wires the real terminal, the disk and the printer to the
// program and runs it.
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/seal_command.hpp"
#include "console/console.hpp"
#include "dos/disk.hpp"
#include "dos/ending.hpp"
#include "dos/error.hpp"
#include "printer/printer.hpp"
#include "sealed/sealed.hpp"
#include "shell/passphrase.hpp"
#include "shell/program.hpp"
#include "shell/recovery.hpp"
#include "terminal/terminal.hpp"

namespace {

constexpr const char* HelpText =
    "WALLETWARD " WALLETWARD_VERSION
    " - a register of your credit cards\n"
    "\n"
    "Keeps the name, account number, expiration date and the card company's\n"
    "address of each card in VAULTREC.DAT under the data path typed at start,\n"
    "lists the cards on the screen or the printer, adds and deletes cards,\n"
    "prints a letter for each lost or destroyed card, and scrambles the card\n"
    "file with a numeric seed (VAULTREC.ENC) and back.\n"
    "\n"
    "Usage: walletward [--help | --version]\n"
    "       walletward seal [DIR]\n"
    "       walletward unseal [DIR]\n"
    "       walletward rekey [DIR]\n"
    "       walletward merge FILE [DIR]\n"
    "Needs a terminal of at least 80 x 25.\n"
    "\n"
    "Sealing (real encryption of the card file, libsodium):\n"
    "  seal [DIR]        encrypts DIR/VAULTREC.DAT (DIR: the current directory)\n"
    "                    under a passphrase asked twice on the terminal\n"
    "  unseal [DIR]      turns it back into the plain card file (mode 0600)\n"
    "  rekey [DIR]       changes the passphrase: the old one once, the new one\n"
    "                    twice; the cards are never written in plain text\n"
    "  A passphrase is UTF-8 text with no control character; one shorter than 8\n"
    "  characters is taken only when confirmed. A sealed card file is opened by the\n"
    "  menu as if plain, after its passphrase (asked once a run); every write seals\n"
    "  it again, and a run that opened it sealed never writes it plain. seal and\n"
    "  rekey also list the file in $XDG_STATE_HOME/walletward/sealed-files (default\n"
    "  ~/.local/state/walletward/): no later run writes it plain either, even emptied\n"
    "  or swapped, until unseal takes it out (of a file plain or gone by now, unseal\n"
    "  only does that).\n"
    "\n"
    "Two machines (the card file in a folder a synchroniser keeps the same):\n"
    "  merge FILE [DIR]  adds to DIR/VAULTREC.DAT every card of FILE (such as the\n"
    "                    conflict copy a synchroniser leaves beside it) that it\n"
    "                    does not hold, after its own cards, and names each one;\n"
    "                    removes and changes none, and offers to delete FILE\n"
    "                    afterwards. Either may be sealed; each passphrase is\n"
    "                    asked once. The card file stays sealed, or plain: a\n"
    "                    sealed FILE's cards are then stored plain, as it says.\n"
    "\n"
    "Keys:\n"
    "  Space             leaves the title screen\n"
    "  1 to 6            choose an item of the main menu; 6 ends the run\n"
    "  Enter             ends a typed answer; goes on at a wait\n"
    "  Backspace, Left, Right, Home, End, Delete   edit a typed answer\n"
    "  Escape            clears a typed answer; stops a listing; gives up the\n"
    "                    command at a prompt that waits for Enter\n"
    "  Ctrl-C            ends the run at once (nothing half-written stays)\n"
    "  A hangup or SIGTERM in the card entry first writes the cards confirmed.\n"
    "\n"
    "Printing (listings and loss letters go to LPT1:), by WALLETWARD_PRINTER:\n"
    "  unset             each job is appended to LPT1.PRN in the current directory\n"
    "  a path            each job is appended to that file\n"
    "  |command line     run by /bin/sh -c for each job, the job on its stdin and\n"
    "                    its kind in WALLETWARD_JOB: '|lp -t \"$WALLETWARD_JOB\"'\n"
    "  pdf:DIR           each job becomes a PDF document of its own in DIR (made\n"
    "                    when missing; ~/ is your home), such as\n"
    "                    loss-letter-Gold-Card-2026-05-01.pdf; paper from PAPERSIZE\n"
    "                    or /etc/papersize, A4 or Letter\n"
    "WALLETWARD_PRINT_TIMEOUT: seconds a print command or a PDF's typesetting may\n"
    "  take (default 30).\n"
    "WALLETWARD_LOCK_AFTER: seconds with no key before a run that opened a sealed\n"
    "  card file forgets its key, so the next command that opens the file asks the\n"
    "  passphrase again (default 600; 0: never). The screen stays as it is.\n"
    "ESCDELAY: milliseconds the Escape key waits for the rest of a key's bytes.\n"
    "\n"
    "See walletward(1) for more.\n";

// Tells what was wrong with the command line as GNU programs do; exit 2.
int badCommandLine() {
    std::fputs("Try 'walletward --help'.\n", stderr);
    return 2;
}

// The options: --help and --version answer at once, as does a wrong one
// (its status); nothing when the run goes on.
std::optional<int> answerOptions(int argc, char** argv) {
    // getopt_long names the program by argv[0] in its messages; they name
    // it as its users call it, whatever path it was started by.
    std::vector<char*> args(argv, argv + argc);
    char name[] = "walletward";
    if (!args.empty()) args[0] = name;
    args.push_back(nullptr);
    const option options[] = {{"help", no_argument, nullptr, 'h'},
                              {"version", no_argument, nullptr, 'V'},
                              {nullptr, 0, nullptr, 0}};
    for (;;) {
        const int opt = ::getopt_long(argc, args.data(), "h", options, nullptr);
        if (opt == -1) break;
        switch (opt) {
            case 'h': std::fputs(HelpText, stdout); return 0;
            case 'V':
                std::fputs("walletward " WALLETWARD_VERSION "\n"
                           "Copyright (c) 2026 The WALLETWARD authors\n"
                           "License MIT: the LICENSE file that comes with the program.\n",
                           stdout);
                return 0;
            default: return badCommandLine();  // getopt_long has said what
        }
    }
    return std::nullopt;
}

// A verb and its operands, from argv[optind]: seal, unseal, rekey or merge.
int runVerb(int argc, char** argv) {
    const std::string_view command = argv[optind];
    if (command == "merge") {
        if (argc - optind < 2) {
            std::fputs("walletward: merge: missing file operand\n", stderr);
            return badCommandLine();
        }
        if (argc - optind <= 3) {
            app::TerminalQuestions ask;
            return app::mergeCardFile(argv[optind + 1], optind + 2 < argc ? argv[optind + 2] : nullptr, ask,
                                      stdout, stderr);
        }
        std::fprintf(stderr, "walletward: extra operand '%s'\n", argv[optind + 3]);
        return badCommandLine();
    }
    if (command != "seal" && command != "unseal" && command != "rekey") {
        std::fprintf(stderr, "walletward: unknown command '%s'\n", argv[optind]);
        return badCommandLine();
    }
    if (argc - optind <= 2)
        return app::runSealCommand(command == "seal"     ? app::SealAction::Seal
                                   : command == "unseal" ? app::SealAction::Unseal
                                                         : app::SealAction::Rekey,
                                   optind + 1 < argc ? argv[optind + 1] : nullptr);
    std::fprintf(stderr, "walletward: extra operand '%s'\n", argv[optind + 2]);
    return badCommandLine();
}

// The menu program on the real terminal, with the disk and the printer the
// environment chooses.
int runMenu() {
    dos::Disk disk;
    disk.keepSealedMemoryIn(app::userSealedMemory());
    std::unique_ptr<printer::Printer> printer;
    std::unique_ptr<terminal::Terminal> terminal;
    std::chrono::seconds lockAfter{};
    try {
        const auto timeout = printer::printTimeoutFromSetting(std::getenv("WALLETWARD_PRINT_TIMEOUT"));
        lockAfter = shell::lockAfterFromSetting(std::getenv("WALLETWARD_LOCK_AFTER"));
        printer = printer::printerFromSetting(std::getenv("WALLETWARD_PRINTER"), disk.faults(),
                                             "walletward " WALLETWARD_VERSION, timeout);
        terminal = std::make_unique<terminal::Terminal>(STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "walletward: %s\n", e.what());
        return 2;
    }

    int status = 0;
    int endingSignal = 0;
    std::string endingNote;
    try {
        console::Console con(*terminal);
        shell::Program program(con, disk, *printer);
        shell::lockWhenLeftAlone(program, lockAfter);
        status = app::startProgram(program);
        endingSignal = program.endingSignal;
        endingNote = std::move(program.endingNote);
    } catch (const shell::RunEnded& end) {
        status = end.status;
    } catch (const std::bad_alloc&) {
        // Out of a command, where no report is drawn: the code's own text.
        terminal->restore();
        std::fprintf(stderr, "walletward: stopped by a failure: %s\n", std::string(dos::errorText(dos::OutOfMemory)).c_str());
        return 1;
    } catch (const std::exception& e) {
        terminal->restore();
        std::fprintf(stderr, "walletward: stopped by a failure: %s\n", e.what());
        return 1;
    } catch (...) {
        terminal->restore();
        std::fputs("walletward: stopped by an unexpected failure\n", stderr);
        return 1;
    }
    terminal->restore();
    // Where the printing went, now that the screen that showed none of it
    // is gone.
    for (const std::string& line : printer::deliveryReport(printer->delivered()))
        std::fprintf(stderr, "walletward: %s\n", line.c_str());
    if (!endingNote.empty()) std::fprintf(stderr, "walletward: %s\n", endingNote.c_str());
    // A hangup or termination held until the cards typed were kept: the run
    // ends as the signal would have ended it, so whoever sent it sees so.
    if (endingSignal != 0) {
        std::fflush(nullptr);
        dos::runCleanups();
        dos::endAsTheSignalWould(endingSignal);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // One handler for the ending signals for every way the program runs,
    // before anything it would clean up exists; SIGXFSZ ignored with it, so
    // a file-size limit makes a write fail (a full disk, which the recovery
    // takes up) rather than end the run and lose the cards.
    dos::catchEndingSignals();
    // Before anything is read or typed: a passphrase or a card may come at
    // any moment from here on, and a core file or a tracer would keep it.
    sealed::keepMemoryPrivate();
    if (const std::optional<int> status = answerOptions(argc, argv)) return *status;
    if (optind < argc) return runVerb(argc, argv);
    return runMenu();
}
