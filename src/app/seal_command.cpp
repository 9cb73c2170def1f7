#include "app/seal_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "dos/disk.hpp"
#include "dos/ending.hpp"
#include "dos/error.hpp"
#include "sealed/sealed.hpp"

namespace app {

namespace {

// What a signal handler needs to give the terminal its echo back.
int gTtyFd = -1;
struct termios gTtySaved {};
volatile sig_atomic_t gEchoOff = 0;

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// Async-signal-safe: tcsetattr, unlink, memset only.
void onEndingSignal(int sig) {
    if (gEchoOff) {
        ::tcsetattr(gTtyFd, TCSANOW, &gTtySaved);
        gEchoOff = 0;
        static const char nl = '\n';
        (void)!::write(gTtyFd, &nl, 1);
    }
    dos::removePendingTempFiles();
    sealed::wipeSecrets();
    dos::endAsTheSignalWould(sig);
}

void catchEndingSignals() {
    struct sigaction sa {};
    sa.sa_handler = onEndingSignal;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : EndingSignals) ::sigaddset(&sa.sa_mask, sig);
    for (int sig : EndingSignals) ::sigaction(sig, &sa, nullptr);
}

void writeTty(const char* text) {
    for (std::size_t n = std::char_traits<char>::length(text); n > 0;) {
        const ssize_t w = ::write(gTtyFd, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Reads one line from the terminal with echo off, into `out`. False when
// there is no terminal or it ended before a line end.
bool askTty(const char* prompt, sealed::Secret& out) {
    out.wipe();
    struct termios quiet = gTtySaved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;
    gEchoOff = 1;
    // Echo off before the question shows, so that nothing typed as soon as
    // it appears is echoed; only what was typed before it is thrown away.
    if (::tcsetattr(gTtyFd, TCSAFLUSH, &quiet) != 0) {
        gEchoOff = 0;
        return false;
    }
    writeTty(prompt);
    bool ended = false;
    for (;;) {
        unsigned char c = 0;
        const ssize_t r = ::read(gTtyFd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        out.append(c);  // past the capacity the rest is dropped
    }
    ::tcsetattr(gTtyFd, TCSANOW, &gTtySaved);
    gEchoOff = 0;
    writeTty("\n");
    if (!ended) out.wipe();
    return ended;
}

std::string cardFileIn(const char* dir) {
    std::string path = dir && *dir ? dir : ".";
    if (path.back() != '/') path += '/';
    return path + "VAULTREC.DAT";
}

int refuse(const std::string& path, std::string_view why) {
    std::fprintf(stderr, "walletward: %s: %.*s; nothing changed\n", path.c_str(), static_cast<int>(why.size()),
                 why.data());
    return 1;
}

}  // namespace

int runSealCommand(SealAction action, const char* dir) {
    const std::string path = cardFileIn(dir);
    catchEndingSignals();
    dos::Disk disk;
    sealed::SealKeys& keys = disk.sealKeys();
    bool noAnswer = false;
    try {
        // The writer first: its lock keeps every other writer out from the
        // read to the rename, so a card another run appends or deletes while
        // the passphrase is asked is not overwritten by the old contents.
        // Another writer at work already is Disk not ready.
        std::unique_ptr<dos::ReplaceWriter> out = disk.openForReplace(path);
        std::unique_ptr<dos::InFile> in = disk.openForReading(path);
        // Only a run that takes no lock can have put another file there
        // since the writer's open.
        if (!out->replaces(*in)) return refuse(path, "changed while it was read");
        if (action == SealAction::Seal && in->sealed()) return refuse(path, "sealed already");
        if (action == SealAction::Unseal && !in->sealed()) return refuse(path, "not sealed");
        gTtyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (gTtyFd < 0 || ::tcgetattr(gTtyFd, &gTtySaved) != 0)
            return refuse(path, "no terminal to ask the passphrase on");

        // Asked only once the header has been checked: a damaged file asks
        // for nothing.
        auto ask = [&](sealed::SealKeys& k) {
            if (!askTty("Passphrase: ", k.passphraseBuffer()) || !k.hold()) noAnswer = true;
        };

        if (action == SealAction::Seal) {
            sealed::Secret again(sealed::SealKeys::MaxPassphrase);
            if (!askTty("Passphrase: ", keys.passphraseBuffer()) || keys.passphraseBuffer().size() == 0)
                return refuse(path, "no passphrase given");
            if (!askTty("Passphrase again: ", again)) return refuse(path, "no passphrase given");
            const sealed::Secret& first = keys.passphraseBuffer();
            if (!sealed::sameSecret(first, again))
                return refuse(path, "the passphrases differ");
            keys.hold();
            out->seal(keys);
            out->copyFrom(*in, std::numeric_limits<std::uint64_t>::max());
        } else {
            disk.setPassphrasePrompt(ask);
            disk.unseal(*in);
            out->copyFrom(*in, std::numeric_limits<std::uint64_t>::max());
        }
        out->commit();
    } catch (const sealed::SealError& e) {
        if (noAnswer) return refuse(path, "no passphrase given");
        return refuse(path, e.what());
    } catch (const dos::DosError& e) {
        return refuse(path, e.what());
    }
    return 0;
}

}  // namespace app
