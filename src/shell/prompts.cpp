#include "shell/prompts.hpp"

#include "console/frame.hpp"
#include "shell/recovery.hpp"

namespace shell {

OutputDevice chooseOutputDevice(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    console::drawFrame(con, 11, 20, 38, {" Send output to [S]creen or [P]rinter "});
    OutputDevice device;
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
        guarded(p, "opening the printer", [&] { p.outputChannel.openPrinter(); });
    }
    promptInsertDataDisk(p);
    return device;
}

void promptPrinterReady(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    console::drawFrame(con, 11, 23, 33, {""});
    con.moveCursor(12, 25);
    con.writeLine("Turn on printer and press ENTER");
    con.waitForEnter();
}

void promptInsertDataDisk(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    con.moveCursor(12, 24);
    con.writeLine("Insert DATA disk and press enter");
    con.waitForEnter();
}

}  // namespace shell
