#include "app/seal_command.hpp"


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "dos/disk.hpp"
#include "dos/ending.hpp"
#include "dos/error.hpp"
#include "dos/sealed_memory.hpp"
#include "dos/typed_path.hpp"
#include "shell/program.hpp"
#include "sealed/sealed.hpp"
#include "terminal/line_session.hpp"

namespace app {

namespace {

constexpr const char* TooLongReason = "the passphrase is longer than 1,024 bytes";

// Why a passphrase question gave no passphrase; nullptr when it did.
const char* whyNone(terminal::LineSession::Answer a) {
    switch (a) {
        case terminal::LineSession::Answer::Given: return nullptr;
        case terminal::LineSession::Answer::GivenUp: return "given up";
        case terminal::LineSession::Answer::TooLong: return TooLongReason;
        case terminal::LineSession::Answer::Ended: break;
    }
    return "no passphrase given";
}

// A new passphrase, twice, into the keys; nullptr when it is taken, else why
// it is not. It must be one the menu's question can take too.
const char* askNewPassphrase(terminal::LineSession& tty, sealed::SealKeys& keys, std::string_view first,
                             std::string_view again) {
    sealed::Secret& typed = keys.passphraseBuffer();
    if (const char* why = whyNone(tty.askHidden(first, typed))) return why;
    switch (sealed::checkPassphrase(typed.view())) {
        case sealed::PassphraseFault::None: break;
        case sealed::PassphraseFault::Empty: return "no passphrase given";
        case sealed::PassphraseFault::NotUtf8: return "the passphrase is not UTF-8 text";
        case sealed::PassphraseFault::ControlCharacter:
            return "the passphrase holds a control character (such as Tab), which the menu's question cannot take";
    }
    sealed::Secret repeated(sealed::SealKeys::MaxPassphrase);
    if (const char* why = whyNone(tty.askHidden(again, repeated))) return why;
    if (!sealed::sameSecret(typed, repeated)) return "the passphrases differ";
    if (sealed::passphraseCharacters(typed.view()) < sealed::ShortPassphrase) {
        tty.sayParagraph("This passphrase is short (fewer than 8 characters): whoever gets a copy of the "
                         "sealed file could find it by trying passphrases.");
        if (!tty.askYes("Use it all the same? (y/N) ")) return "a short passphrase not confirmed";
    }
    keys.hold();
    return nullptr;
}

int refuse(const std::string& path, std::string_view why) {
    std::fprintf(stderr, "walletward: %s: %.*s; nothing changed\n", path.c_str(), static_cast<int>(why.size()),
                 why.data());
    return 1;
}

// A scrambled copy beside a card file just sealed gives the cards away to
// anyone who tries the seeds: said, and deleted when the user says so.
void offerToDeleteEncodedCopy(terminal::LineSession& tty, dos::Disk& disk, const char* dir) {
    const std::string encoded = fileInFolder(dir, shell::EncodedFileName);
    // What the answer is about: this file, not whatever another run has
    // written under its name by the time it comes.
    dos::FileVersion seen;
    try {
        seen = disk.openForReading(encoded)->version();
    } catch (const dos::DosError&) {
        return;  // none there (or none this user can read)
    }
    tty.sayParagraph(encoded + " holds a scrambled copy of the cards, which the seed alone turns back into the "
                     "plain cards.");
    if (!tty.askYes("Delete it? (y/N) ")) return;
    try {
        if (!disk.removeVersion(encoded, seen))
            std::fprintf(stderr, "walletward: %s: changed since the question; it is still there\n", encoded.c_str());
    } catch (const dos::DosError& e) {
        std::fprintf(stderr, "walletward: %s: %s; it is still there\n", encoded.c_str(), e.what());
    }
}

// `unseal` of a file the memory holds as sealed that is plain, empty or
// gone by now: the way to let runs write it in plain text again, since there
// is nothing to unseal. True when that was the case (and said).
bool forgetIfNoLongerSealed(dos::Disk& disk, const std::string& path) {
    if (!disk.remembersSealed(path) || disk.isSealed(path)) return false;
    disk.rememberSealed(path, false);
    std::fprintf(stderr, "walletward: %s: not sealed any more; runs may write it in plain text from now on\n",
                 path.c_str());
    return true;
}

// After the file itself is done: what the memory could not take is said,
// and the file stays as the command made it.
void remember(dos::Disk& disk, const std::string& path, bool sealed) {
    try {
        disk.rememberSealed(path, sealed);
    } catch (const dos::DosError& e) {
        if (sealed)
            std::fprintf(stderr,
                         "walletward: %s: sealed, but not kept in the list of sealed files (%s): a later run\n"
                         "that finds it plain will write it plain\n",
                         path.c_str(), e.what());
        else
            std::fprintf(stderr,
                         "walletward: %s: unsealed, but still in the list of sealed files (%s): runs will not\n"
                         "write it until `walletward unseal` takes it out\n",
                         path.c_str(), e.what());
    }
}

}  // namespace

std::string fileInFolder(const char* dir, std::string_view name) {
    std::string path = dir && *dir ? dir : ".";
    if (path.back() != '/') path += '/';
    return path.append(name);
}

std::string userSealedMemory() {
    const std::optional<std::string> home = dos::systemPathFacts().homeOf({});
    return dos::sealedMemoryPath(std::getenv("XDG_STATE_HOME"), home ? home->c_str() : nullptr);
}

int runSealCommand(SealAction action, const char* dir) {
    const std::string path = fileInFolder(dir, shell::CardFileName);
    // The ending signals' handler is in since the start (main).
    dos::Disk disk;
    disk.keepSealedMemoryIn(userSealedMemory());
    sealed::SealKeys& keys = disk.sealKeys();
    try {
        if (action == SealAction::Unseal && forgetIfNoLongerSealed(disk, path)) return 0;
        // The writer first: its lock keeps every other writer out from the
        // read to the rename, so a card another run appends or deletes while
        // the passphrase is asked is not overwritten by the old contents.
        // Another writer at work already is a file locked by another
        // program.
        std::unique_ptr<dos::ReplaceWriter> out = disk.openForReplace(path);
        std::unique_ptr<dos::InFile> in = disk.openForReading(path);
        // Only a run that takes no lock can have put another file there
        // since the writer's open.
        if (!out->replaces(*in)) return refuse(path, "changed while it was read");
        if (action == SealAction::Seal && in->sealed()) return refuse(path, "sealed already");
        if (action != SealAction::Seal && !in->sealed()) return refuse(path, "not sealed");
        terminal::LineSession tty;
        if (!tty.usable()) return refuse(path, "no terminal to ask the passphrase on");

        // Asked only once the header has been checked: a damaged file asks
        // for nothing.
        const std::string_view question = action == SealAction::Rekey ? "Old passphrase: " : "Passphrase: ";
        auto unsealAsking = [&]() -> const char* {
            try {
                disk.unseal(*in);
            } catch (const dos::PassphraseNeeded&) {
                if (const char* why = whyNone(tty.askHidden(question, keys.passphraseBuffer()))) return why;
                if (!keys.hold()) return "no passphrase given";
                disk.unseal(*in);
            }
            return nullptr;
        };

        switch (action) {
            case SealAction::Seal:
                if (const char* why = askNewPassphrase(tty, keys, "Passphrase: ", "Passphrase again: "))
                    return refuse(path, why);
                out->seal(keys);
                out->copyFrom(*in, std::numeric_limits<std::uint64_t>::max());
                break;
            case SealAction::Unseal:
                if (const char* why = unsealAsking()) return refuse(path, why);
                // Plain cards are for their user's eyes, whoever could read
                // the sealed file.
                out->makePlainAndPrivate();
                out->copyFrom(*in, std::numeric_limits<std::uint64_t>::max());
                break;
            case SealAction::Rekey:
                // The old passphrase unwraps the file key, and the whole file
                // is checked, before the new one is asked for. A first-layout
                // file is written under the new passphrase only, so its open
                // derives the old key alone.
                keys.setFirstLayoutKeptForWriting(false);
                if (const char* why = unsealAsking()) return refuse(path, why);
                if (const char* why = askNewPassphrase(tty, keys, "New passphrase: ", "New passphrase again: "))
                    return refuse(path, why);
                // A new file key under the new passphrase: the old passphrase
                // with a copy of the old file opens nothing written from now.
                keys.makeFileKey();
                out->seal(keys);
                out->copyFrom(*in, std::numeric_limits<std::uint64_t>::max());
                break;
        }
        out->commit();
        remember(disk, path, action != SealAction::Unseal);
        if (action == SealAction::Seal) offerToDeleteEncodedCopy(tty, disk, dir);
    } catch (const sealed::SealError& e) {
        return refuse(path, e.what());
    } catch (const dos::DosError& e) {
        return refuse(path, e.what());
    }
    return 0;
}

bool TerminalQuestions::canAsk() const { return tty_.usable(); }

bool TerminalQuestions::passphrase(std::string_view question, sealed::Secret& out) {
    const terminal::LineSession::Answer a = tty_.askHidden(question, out);
    if (a == terminal::LineSession::Answer::TooLong) tty_.say(std::string("walletward: ") + TooLongReason + "\n");
    return a == terminal::LineSession::Answer::Given;
}

bool TerminalQuestions::yes(std::string_view question) { return tty_.askYes(question); }

}  // namespace app
