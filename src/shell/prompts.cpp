/*
 * Each message clears the screen, puts its text at fixed positions and waits for a key. Choosing
 * an output device runs on through the printer and disk prompts, which share awaitEnter, so
 * CommandGivenUp can end the choice at either. Refusals wait on their own and return on Enter or
 * Escape alike.
 */
#include "shell/prompts.hpp"

#include "console/frame.hpp"
#include "shell/recovery.hpp"

namespace shell {

OutputDevice chooseOutputDevice(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    console::drawFrame(con, 11, 20, 38, {" Send output to [S]creen or [P]rinter "});
    OutputDevice device;
    // Other keys, Escape included, are passed over, so the loop ends only with device set.
    for (;;) {
        console::Key k = con.waitKey();
        if (k == "S" || k == "s") {
            device = OutputDevice::screen;
            break;
        }
        if (k == "P" || k == "p") {
            device = OutputDevice::printer;
            break;
        }
    }
    if (device == OutputDevice::screen) {
        p.outputChannel.openScreen();
    } else {
        promptPrinterReady(p);
        // A failure the operator can put right repeats only this opening, not the ready prompt.
        guarded(p, "opening the printer", [&] { p.outputChannel.openPrinter(printer::JobKind::cardListing()); });
    }
    promptInsertDataDisk(p);
    return device;
}

void awaitEnter(Program& p) {
    // Escape gives up only a command with nothing typed to lose: where
    // confirmed cards wait to be written, Enter alone goes on.
    if (p.unwrittenCards > 0) {
        p.con.waitForEnter();
        return;
    }
    // False means Escape was pressed.
    if (!p.con.waitForEnterOrEscape()) throw CommandGivenUp{};
}

void promptPrinterReady(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    console::drawFrame(con, 11, 23, 33, {""});
    // Written inside the empty frame: 31 characters from column 25 end at 55, so longer wording
    // needs a wider frame.
    con.moveCursor(12, 25);
    con.writeLine("Turn on printer and press ENTER");
    awaitEnter(p);
}

void promptInsertDataDisk(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    con.moveCursor(12, 24);
    con.writeLine("Insert DATA disk and press enter");
    awaitEnter(p);
}

void showRefusal(Program& p, std::string_view why) {
    console::Console& con = p.con;
    con.clearScreen();
    con.moveCursor(12, 16);
    con.writeLine(why);
    console::drawFrame(con, 20, 28, 25, {" Press ENTER to continue "});
    // Shown also after a command has ended: Escape goes on as Enter does.
    con.waitForEnterOrEscape();
}

void showSealRefusal(Program& p, const sealed::SealError& e) {
    std::string_view why;
    // There is no default: a new SealFault without a case here would show an empty refusal.
    switch (e.fault()) {
        case sealed::SealFault::WrongPassphrase: why = "Wrong passphrase."; break;
        case sealed::SealFault::Damaged: why = "The sealed file is damaged."; break;
        case sealed::SealFault::Overlimit: why = "The sealed file is damaged: it asks for too much work to open."; break;
        case sealed::SealFault::NewerVersion: why = "The sealed file is of a newer version."; break;
        case sealed::SealFault::NoMemory: why = "Not enough memory to open the sealed file."; break;
        // The longest sentence: 65 characters from showRefusal's column 16 end at column 80.
        case sealed::SealFault::WouldBePlain: why = "The card file was sealed: nothing is written to it in plain text."; break;
    }
    showRefusal(p, why);
}

}  // namespace shell
