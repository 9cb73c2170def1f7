// WALLETWARD: wires the real terminal, the disk and the printer to the
// program and runs it.
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "app/app.hpp"
#include "console/console.hpp"
#include "console/printer.hpp"
#include "console/terminal.hpp"
#include "dos/disk.hpp"
#include "shell/program.hpp"
#include "shell/recovery.hpp"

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
    "Needs a UTF-8 terminal of at least 80 x 25.\n"
    "\n"
    "Keys:\n"
    "  Space             leaves the title screen\n"
    "  1 to 6            choose an item of the main menu; 6 ends the run\n"
    "  Enter             ends a typed answer; goes on at a wait\n"
    "  Backspace, Left, Right, Home, End, Delete   edit a typed answer\n"
    "  Escape            clears a typed answer; stops a listing\n"
    "  Ctrl-C            ends the run at once (nothing half-written stays)\n"
    "\n"
    "Printing (listings and loss letters go to LPT1:), by WALLETWARD_PRINTER:\n"
    "  unset             each job is appended to LPT1.PRN in the current directory\n"
    "  a path            each job is appended to that file\n"
    "  |command args     the command is run for each job, the job on its stdin\n"
    "  pdf:DIR           each job becomes a PDF document of its own in DIR (made\n"
    "                    when missing; ~/ is your home), such as\n"
    "                    loss-letter-Gold-Card-2026-05-01.pdf; paper from PAPERSIZE\n"
    "                    or /etc/papersize, A4 or Letter\n";

constexpr const char* Usage = "usage: walletward [--help | --version]\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    if (argc == 2) {
        const std::string_view arg = argv[1];
        if (arg == "--help" || arg == "-h") {
            std::fputs(HelpText, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs("WALLETWARD " WALLETWARD_VERSION "\n", stdout);
            return 0;
        }
        std::fputs(Usage, stderr);
        return 2;
    }
    // A file-size limit makes a write fail with EFBIG, which the recovery
    // takes as a full disk, rather than ending the run and losing the cards.
    ::signal(SIGXFSZ, SIG_IGN);
    dos::Disk disk;
    std::unique_ptr<console::Printer> printer;
    std::unique_ptr<console::Terminal> terminal;
    try {
        printer = console::printerFromSetting(std::getenv("WALLETWARD_PRINTER"), disk.faults(), "walletward " WALLETWARD_VERSION);
        terminal = std::make_unique<console::Terminal>(STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "walletward: %s\n", e.what());
        return 2;
    }

    int status = 0;
    try {
        console::Console con(*terminal);
        shell::Program program(con, disk, *printer);
        status = app::startProgram(program);
    } catch (const shell::RunEnded& end) {
        status = end.status;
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
    return status;
}
