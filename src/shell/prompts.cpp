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
    // The characters as typed, in UTF-8, as `walletward seal` takes them:
    // no code page 437 in between, which would make of β the ß it shares a
    // code with, and drop €. Straight into the keys' secret memory; nothing
    // typed reaches the screen, and each key's bytes are wiped once taken.
    struct SecretText {
        console::Console& con;
        explicit SecretText(console::Console& c) : con(c) { con.setSecretText(true); }
        ~SecretText() { con.setSecretText(false); }
    } secretText(con);
    sealed::Secret& typed = keys.passphraseBuffer();
    typed.wipe();
    for (;;) {
        console::Key k = con.waitKey();
        struct Wipe {
            console::Key& k;
            ~Wipe() { sealed::wipeBytes(k.data(), k.size()); }
        } wipe{k};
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
        const bool ascii = k.size() == 1 && static_cast<unsigned char>(k[0]) >= 32 && static_cast<unsigned char>(k[0]) < 127;
        if (!ascii && !console::keys::isUtf8Character(k)) continue;  // control and extended keys
        if (typed.size() + k.size() > typed.capacity()) {
            con.ringBell();
            continue;
        }
        for (char c : k) typed.append(static_cast<unsigned char>(c));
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
