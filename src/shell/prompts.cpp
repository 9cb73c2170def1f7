#include "shell/prompts.hpp"

#include "dos/cp437.hpp"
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
        guarded(p, "opening the printer", [&] { p.outputChannel.openPrinter(printer::JobKind::cardListing()); });
    }
    promptInsertDataDisk(p);
    return device;
}

void awaitEnter(Program& p) {
    if (!p.con.waitForEnterOrEscape()) throw CommandGivenUp{};
}

void promptPrinterReady(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    console::drawFrame(con, 11, 23, 33, {""});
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

void askPassphrase(Program& p, sealed::SealKeys& keys) {
    console::Console& con = p.con;
    con.clearScreen();
    console::drawFrame(con, 10, 19, 40, {" The card file is sealed.", " Passphrase:"});
    con.moveCursor(12, 33);
    // Straight into the keys' secret memory; nothing typed reaches the screen.
    sealed::Secret& typed = keys.passphraseBuffer();
    typed.wipe();
    for (;;) {
        const console::Key k = con.waitKey();
        if (k == console::keys::plain(console::keys::Enter)) break;
        if (k == console::keys::plain(console::keys::Backspace)) {
            // Back over one character, whatever its UTF-8 length.
            std::size_t n = typed.size();
            while (n > 0 && (typed.data()[n - 1] & 0xC0) == 0x80) --n;
            typed.resize(n > 0 ? n - 1 : 0);
            continue;
        }
        if (k == console::keys::plain(console::keys::Escape)) {
            typed.wipe();
            continue;
        }
        if (k == console::keys::extended(console::keys::Unshowable)) con.ringBell();
        if (k.size() != 1 || static_cast<unsigned char>(k[0]) < 32) continue;
        // Kept as UTF-8, as the command line's seal and unseal read it.
        std::string utf8;
        dos::appendUtf8(utf8, dos::cp437ToUnicode(static_cast<std::uint8_t>(k[0])));
        if (typed.size() + utf8.size() <= typed.capacity())
            for (char c : utf8) typed.append(static_cast<unsigned char>(c));
    }
    con.clearScreen();
    if (!keys.hold()) throw CommandGivenUp{};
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
    switch (e.fault()) {
        case sealed::SealFault::WrongPassphrase: why = "Wrong passphrase."; break;
        case sealed::SealFault::Damaged: why = "The sealed file is damaged."; break;
        case sealed::SealFault::Overlimit: why = "The sealed file is damaged: it asks for too much work to open."; break;
        case sealed::SealFault::NewerVersion: why = "The sealed file is of a newer version."; break;
        case sealed::SealFault::NoMemory: why = "Not enough memory to open the sealed file."; break;
    }
    showRefusal(p, why);
}

}  // namespace shell
