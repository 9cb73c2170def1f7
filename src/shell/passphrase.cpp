#include "shell/passphrase.hpp"

#include <cstddef>

#include "console/frame.hpp"
#include "console/keys.hpp"
#include "shell/recovery.hpp"

namespace shell {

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
    // An empty passphrase is the way out, as Escape at a prompt.
    if (!keys.hold()) giveUpCommand(p);
}

}  // namespace shell
