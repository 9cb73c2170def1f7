#include "terminal/modes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace terminal {

namespace {

// What a signal handler needs: it reaches nothing but process-wide data,
// and there is one terminal.
int gFd = -1;
termios gFound{};
volatile sig_atomic_t gArmed = 0;
int gWake = -1;
volatile sig_atomic_t gStopAsked = 0;
volatile sig_atomic_t gEndLine = 0;

// The ending signals' step: async-signal-safe, tcsetattr() and write()
// only.
void modesBack(void*) noexcept {
    if (!gArmed) return;
    gArmed = 0;
    ::tcsetattr(gFd, TCSANOW, &gFound);
    if (gEndLine) {
        gEndLine = 0;
        [[maybe_unused]] ssize_t ignored = ::write(gFd, "\n", 1);
    }
}

void wake() {
    const int saved = errno;
    if (gWake >= 0) {
        const char c = 'w';
        [[maybe_unused]] ssize_t ignored = ::write(gWake, &c, 1);
    }
    errno = saved;
}

void onWinch(int) { wake(); }

// Ctrl-Z: the run stops at its next update or wait, where the terminal can
// be given back properly.
void onStop(int) {
    gStopAsked = 1;
    wake();
}

void install(int sig, void (*handler)(int), struct sigaction* old) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, old);
}

}  // namespace

Modes::Modes(int fd) : fd_(fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &found_) != 0) throw std::runtime_error("input and output must be a terminal");
    set_ = found_;
    gFd = fd;
    gFound = found_;
    gArmed = 1;
    signalStep_.set(modesBack, nullptr);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    wakeRead_.reset(ends[0]);
    wakeWrite_.reset(ends[1]);
    gWake = ends[1];
    install(SIGWINCH, onWinch, &oldWinch_);
    // A Ctrl-Z that was ignored when we started (no job control) stays so.
    ::sigaction(SIGTSTP, nullptr, &oldStop_);
    if (oldStop_.sa_handler == SIG_DFL) install(SIGTSTP, onStop, nullptr);
}

Modes::~Modes() {
    ::sigaction(SIGWINCH, &oldWinch_, nullptr);
    ::sigaction(SIGTSTP, &oldStop_, nullptr);
    gWake = -1;
    gStopAsked = 0;
    gEndLine = 0;
    if (gArmed) ::tcsetattr(fd_, TCSADRAIN, &found_);
    gArmed = 0;
    signalStep_.release();
}

void Modes::keys(bool dropTyped) {
    termios mode = found_;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP | ICRNL | INLCR | IGNCR);
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    mode.c_lflag |= ISIG;
    mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONLRET);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(fd_, dropTyped ? TCSAFLUSH : TCSANOW, &mode);
    set_ = mode;
    keysSet_ = true;
}

void Modes::asFound() {
    ::tcsetattr(fd_, TCSADRAIN, &found_);
    set_ = found_;
    keysSet_ = false;
}

void Modes::endLineOnSignal(bool on) { gEndLine = on ? 1 : 0; }

bool Modes::takeWake() {
    bool came = false;
    char drain[64];
    while (::read(wakeRead_.get(), drain, sizeof drain) > 0) came = true;
    return came;
}

bool Modes::stopAsked() { return gStopAsked != 0; }

void Modes::stop() {
    gStopAsked = 0;
    ::tcsetattr(fd_, TCSADRAIN, &found_);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigemptyset(&byDefault.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &byDefault, &ours);
    ::raise(SIGTSTP);  // stopped here until continued
    ::sigaction(SIGTSTP, &ours, nullptr);
    // Continued in the background, this stops again until brought to the
    // foreground, the terminal as found meanwhile.
    if (keysSet_) ::tcsetattr(fd_, TCSADRAIN, &set_);
}

}  // namespace terminal
