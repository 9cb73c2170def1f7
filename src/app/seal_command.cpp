#include "app/seal_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

namespace app {

namespace {

// What the ending signals' clean-up needs to give the terminal its echo
// back.
int gTtyFd = -1;
struct termios gTtySaved {};
volatile sig_atomic_t gEchoOff = 0;

// Async-signal-safe: tcsetattr and write only.
void echoBack(void*) noexcept {
    if (!gEchoOff) return;
    ::tcsetattr(gTtyFd, TCSANOW, &gTtySaved);
    gEchoOff = 0;
    static const char nl = '\n';
    (void)!::write(gTtyFd, &nl, 1);
}

void writeTty(std::string_view text) { (void)dos::writeAll(gTtyFd, text); }

// A paragraph broken between words at the terminal's width, each line
// ended: a line the terminal breaks itself breaks a word, and a path makes
// the length of a line unknown beforehand.
void writeParagraph(std::string_view text) {
    winsize ws{};
    const std::size_t width = ::ioctl(gTtyFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    // Columns as characters: the bytes of UTF-8 that begin one.
    const auto columns = [](std::string_view s) {
        std::size_t n = 0;
        for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    };
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        if (!line.empty() && columns(line) + 1 + columns(word) > width) {
            out += line + '\n';
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
    }
    if (!line.empty()) out += line + '\n';
    writeTty(out);
}

// The terminal as a question leaves it: echo off, whole lines.
struct termios gTtyQuiet {};

// Ctrl-Z (and a read or write from the background) at a question: the echo
// comes back while the run is stopped, as the shell expects it, and goes
// again when it is continued, as getpass does. Async-signal-safe:
// tcsetattr, sigaction, sigprocmask, raise only.
void onStopSignal(int sig) {
    const int savedErrno = errno;
    const bool quiet = gEchoOff;
    if (quiet) ::tcsetattr(gTtyFd, TCSANOW, &gTtySaved);
    struct sigaction stop {}, mine {};
    stop.sa_handler = SIG_DFL;
    ::sigemptyset(&stop.sa_mask);
    ::sigaction(sig, &stop, &mine);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);  // stopped here until continued
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
    ::sigaction(sig, &mine, nullptr);
    if (quiet) ::tcsetattr(gTtyFd, TCSANOW, &gTtyQuiet);
    errno = savedErrno;
}

constexpr int StopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Reads one line from the terminal with echo off, straight into `out`'s
// secret memory. False when there is no terminal or it ended before a line
// end.
bool askTty(std::string_view prompt, sealed::Secret& out) {
    out.wipe();
    gTtyQuiet = gTtySaved;
    gTtyQuiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    gTtyQuiet.c_lflag |= ICANON;
    struct sigaction onStop {}, before[3] {};
    onStop.sa_handler = onStopSignal;
    onStop.sa_flags = SA_RESTART;
    ::sigemptyset(&onStop.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(StopSignals[i], &onStop, &before[i]);
    gEchoOff = 1;
    // Echo off before the question shows, so that nothing typed as soon as
    // it appears is echoed; only what was typed before it is thrown away.
    bool ended = false;
    if (::tcsetattr(gTtyFd, TCSAFLUSH, &gTtyQuiet) == 0) {
        writeTty(prompt);
        sealed::Secret overflow(1);  // where bytes past the capacity go
        for (;;) {
            const bool room = out.size() < out.capacity();
            unsigned char* at = room ? out.data() + out.size() : overflow.data();
            const ssize_t r = ::read(gTtyFd, at, 1);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            if (*at == '\n' || *at == '\r') {
                *at = 0;
                ended = true;
                break;
            }
            if (room) out.resize(out.size() + 1);  // past the capacity the rest is dropped
        }
        ::tcsetattr(gTtyFd, TCSANOW, &gTtySaved);
        writeTty("\n");
    }
    gEchoOff = 0;
    for (int i = 0; i < 3; ++i) ::sigaction(StopSignals[i], &before[i], nullptr);
    if (!ended) out.wipe();
    return ended;
}

// A y/N question on the terminal, echoed; anything but y or Y is no.
bool askYes(std::string_view question) {
    writeTty(question);
    char answer[64];
    std::size_t n = 0;
    for (;;) {
        char c = 0;
        const ssize_t r = ::read(gTtyFd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || c == '\n' || c == '\r') break;
        if (n < sizeof answer) answer[n++] = c;
    }
    return n == 1 && (answer[0] == 'y' || answer[0] == 'Y');
}

// A new passphrase, twice, into the keys; nullptr when it is taken, else why
// it is not. It must be one the menu's question can take too.
const char* askNewPassphrase(sealed::SealKeys& keys, std::string_view first, std::string_view again) {
    sealed::Secret& typed = keys.passphraseBuffer();
    if (!askTty(first, typed)) return "no passphrase given";
    switch (sealed::checkPassphrase(typed.view())) {
        case sealed::PassphraseFault::None: break;
        case sealed::PassphraseFault::Empty: return "no passphrase given";
        case sealed::PassphraseFault::NotUtf8: return "the passphrase is not UTF-8 text";
        case sealed::PassphraseFault::ControlCharacter:
            return "the passphrase holds a control character (such as Tab), which the menu's question cannot take";
    }
    sealed::Secret repeated(sealed::SealKeys::MaxPassphrase);
    if (!askTty(again, repeated)) return "no passphrase given";
    if (!sealed::sameSecret(typed, repeated)) return "the passphrases differ";
    if (sealed::passphraseCharacters(typed.view()) < sealed::ShortPassphrase) {
        writeParagraph("This passphrase is short (fewer than 8 characters): whoever gets a copy of the "
                       "sealed file could find it by trying passphrases.");
        if (!askYes("Use it all the same? (y/N) ")) return "a short passphrase not confirmed";
    }
    keys.hold();
    return nullptr;
}

std::string fileIn(const char* dir, std::string_view name) {
    std::string path = dir && *dir ? dir : ".";
    if (path.back() != '/') path += '/';
    return path.append(name);
}

int refuse(const std::string& path, std::string_view why) {
    std::fprintf(stderr, "walletward: %s: %.*s; nothing changed\n", path.c_str(), static_cast<int>(why.size()),
                 why.data());
    return 1;
}

// A scrambled copy beside a card file just sealed gives the cards away to
// anyone who tries the seeds: said, and deleted when the user says so.
void offerToDeleteEncodedCopy(dos::Disk& disk, const char* dir) {
    const std::string encoded = fileIn(dir, shell::EncodedFileName);
    // What the answer is about: this file, not whatever another run has
    // written under its name by the time it comes.
    dos::FileVersion seen;
    try {
        seen = disk.openForReading(encoded)->version();
    } catch (const dos::DosError&) {
        return;  // none there (or none this user can read)
    }
    writeParagraph(encoded + " holds a scrambled copy of the cards, which the seed alone turns back into the "
                   "plain cards.");
    if (!askYes("Delete it? (y/N) ")) return;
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

std::string userSealedMemory() {
    const std::optional<std::string> home = dos::systemPathFacts().homeOf({});
    return dos::sealedMemoryPath(std::getenv("XDG_STATE_HOME"), home ? home->c_str() : nullptr);
}

int runSealCommand(SealAction action, const char* dir) {
    const std::string path = fileIn(dir, shell::CardFileName);
    // The ending signals' handler is in since the start (main).
    const dos::Cleanup echo(echoBack, nullptr);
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
        gTtyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (gTtyFd < 0 || ::tcgetattr(gTtyFd, &gTtySaved) != 0)
            return refuse(path, "no terminal to ask the passphrase on");

        // Asked only once the header has been checked: a damaged file asks
        // for nothing.
        const std::string_view question = action == SealAction::Rekey ? "Old passphrase: " : "Passphrase: ";
        auto unsealAsking = [&] {
            try {
                disk.unseal(*in);
            } catch (const dos::PassphraseNeeded&) {
                if (!askTty(question, keys.passphraseBuffer()) || !keys.hold()) return false;
                disk.unseal(*in);
            }
            return true;
        };

        switch (action) {
            case SealAction::Seal:
                if (const char* why = askNewPassphrase(keys, "Passphrase: ", "Passphrase again: "))
                    return refuse(path, why);
                out->seal(keys);
                out->copyFrom(*in, std::numeric_limits<std::uint64_t>::max());
                break;
            case SealAction::Unseal:
                if (!unsealAsking()) return refuse(path, "no passphrase given");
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
                if (!unsealAsking()) return refuse(path, "no passphrase given");
                if (const char* why = askNewPassphrase(keys, "New passphrase: ", "New passphrase again: "))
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
        if (action == SealAction::Seal) offerToDeleteEncodedCopy(disk, dir);
    } catch (const sealed::SealError& e) {
        return refuse(path, e.what());
    } catch (const dos::DosError& e) {
        return refuse(path, e.what());
    }
    return 0;
}

TerminalQuestions::TerminalQuestions() : echo_(echoBack, nullptr) {
    gTtyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (gTtyFd >= 0 && ::tcgetattr(gTtyFd, &gTtySaved) != 0) {
        ::close(gTtyFd);
        gTtyFd = -1;
    }
}

TerminalQuestions::~TerminalQuestions() {
    if (gTtyFd >= 0) ::close(gTtyFd);
    gTtyFd = -1;
}

bool TerminalQuestions::canAsk() const { return gTtyFd >= 0; }

bool TerminalQuestions::passphrase(std::string_view question, sealed::Secret& out) {
    return gTtyFd >= 0 && askTty(question, out);
}

bool TerminalQuestions::yes(std::string_view question) { return gTtyFd >= 0 && askYes(question); }

}  // namespace app
