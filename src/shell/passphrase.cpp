#include "shell/passphrase.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/frame.hpp"
#include "console/keys.hpp"
#include "shell/recovery.hpp"
#include "utf8/utf8.hpp"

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
    // More typed than a passphrase can be: refused whole at Enter and asked
    // again, never cut to a passphrase nobody typed.
    bool tooLong = false;
    for (;;) {
        console::Key k = con.waitKey();
        struct Wipe {
            console::Key& k;
            ~Wipe() { sealed::wipeBytes(k.data(), k.size()); }
        } wipe{k};
        if (k == console::keys::plain(console::keys::Enter)) {
            if (!tooLong) break;
            typed.wipe();
            tooLong = false;
            con.showOnRow(console::Rows, "The passphrase is longer than 1,024 bytes: type it again.");
            continue;
        }
        if (k == console::keys::plain(console::keys::Escape)) {
            typed.wipe();
            tooLong = false;
            continue;
        }
        if (tooLong) continue;  // what is typed on is part of the refused one
        if (k == console::keys::plain(console::keys::Backspace)) {
            // Back over one character, whatever its UTF-8 length.
            typed.resize(utf8::lengthWithoutLast(typed.view()));
            continue;
        }
        const bool ascii = k.size() == 1 && static_cast<unsigned char>(k[0]) >= 32 && static_cast<unsigned char>(k[0]) < 127;
        if (!ascii && !console::keys::isUtf8Character(k)) continue;  // control and extended keys
        if (typed.size() + k.size() > typed.capacity()) {
            con.ringBell();
            tooLong = true;
            continue;
        }
        for (char c : k) typed.append(static_cast<unsigned char>(c));
    }
    con.clearScreen();
    // An empty passphrase is the way out, as Escape at a prompt.
    if (!keys.hold()) giveUpCommand(p);
}

std::chrono::seconds lockAfterFromSetting(const char* setting) {
    if (setting == nullptr || *setting == '\0') return DefaultLockAfter;
    const std::string_view s = setting;
    const bool digits = s.size() <= 6 && s.find_first_not_of("0123456789") == std::string_view::npos;
    const long n = digits ? std::stol(std::string(s)) : -1;
    if (n < 0 || n > 86400) {
        throw std::invalid_argument("WALLETWARD_LOCK_AFTER must be a whole number of seconds from 0 (never) to 86400, not '" +
                                    std::string(s) + "'");
    }
    return std::chrono::seconds(n);
}

void lockWhenLeftAlone(Program& p, std::chrono::seconds after) {
    // The cards a command read stay in the table only until it ends, so the
    // keys are all there is to wipe; the command at work, if any, goes on
    // with what it opened, and the next open asks.
    sealed::SealKeys& keys = p.disk.sealKeys();
    p.con.setIdleLimit(after, [&keys] { keys.forgetKeys(); });
}

}  // namespace shell
