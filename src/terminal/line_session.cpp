/*
 * Talks to the user a line at a time through /dev/tty, so it works even when standard input or
 * output is redirected. The constructor opens the terminal and saves its modes, and both questions
 * refuse to start unless that worked. The hidden question switches to key mode, passes the bytes
 * it reads through a key decoder into the caller's secret, and restores the found modes before
 * returning. The yes/no question reads one line in the found modes.
 */
#include "terminal/line_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/keys.hpp"
#include "utf8/utf8.hpp"

namespace terminal {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point until) {
    const auto now = Clock::now();
    if (until <= now) return 0;
    // The cast drops the fraction, so 1 is added to keep poll() from waking before the deadline:
    // 2.3 ms left gives 3.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
}

// The last character of a UTF-8 text taken back.
void takeBack(sealed::Secret& out) {
    out.resize(utf8::lengthWithoutLast(out.view()));
}

}  // namespace

LineSession::LineSession() : tty_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!tty_) return;
    try {
        // Modes throws when it cannot take the terminal. The session is then not usable, but tty_
        // stays open and say() still writes.
        modes_.emplace(tty_.get());
    } catch (const std::runtime_error&) {
        modes_.reset();
    }
}

LineSession::~LineSession() { modes_.reset(); }

void LineSession::say(std::string_view text) {
    if (tty_) (void)dos::writeAll(tty_.get(), text);
}

void LineSession::sayParagraph(std::string_view text) {
    winsize ws{};
    const std::size_t width = ::ioctl(tty_.get(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        // A character to a column.
        if (!line.empty() && utf8::characters(line) + 1 + utf8::characters(word) > width) {
            // At width 10, "hello" and "world" need 5 + 1 + 5 = 11 columns, so "world" starts a
            // new line. A word wider than the terminal stays whole on its own line.
            out += line + '\n';
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
    }
    if (!line.empty()) out += line + '\n';
    say(out);
}

LineSession::Answer LineSession::askHidden(std::string_view prompt, sealed::Secret& out) {
    out.wipe();
    if (!usable()) return Answer::Ended;
    // Keys unechoed before the question shows, so that nothing typed as soon
    // as it appears is echoed; only what was typed before it is dropped.
    modes_->keys(true);
    modes_->endLineOnSignal(true);
    say(prompt);
    console::KeyDecoder decoder(console::escapeWaitFromSetting(std::getenv("ESCDELAY")));
    decoder.setSecretText(true);
    std::optional<Answer> answer;
    bool overflowed = false;
    while (!answer) {
        // Feeding nothing only passes the time, so that a lone Escape is settled once its wait is
        // over.
        decoder.feed({}, Clock::now());
        while (!answer) {
            std::optional<console::Key> key = decoder.next(Clock::now());
            if (!key) break;
            console::Key& k = *key;
            if (k == console::keys::plain(console::keys::Enter)) {
                answer = overflowed ? Answer::TooLong : Answer::Given;
            } else if (k == console::keys::plain(console::keys::Escape)) {
                answer = Answer::GivenUp;
            } else if (k == console::keys::plain(console::keys::Backspace)) {
                takeBack(out);
            } else if (k == "\x04" && out.size() == 0) {
                answer = Answer::Ended;  // Ctrl-D, as at the end of a file
            } else if (!console::keys::isExtended(k)) {
                // The flag stays set even if Backspace makes room again: a byte has been lost, so
                // Enter can only give TooLong.
                for (const char c : k)
                    if (!out.append(static_cast<unsigned char>(c))) overflowed = true;
            }
            ::explicit_bzero(k.data(), k.size());
        }
        if (answer) break;
        pollfd fds[2] = {{tty_.get(), POLLIN, 0}, {modes_->wakeFd(), POLLIN, 0}};
        const int wait = decoder.pending() ? msLeft(decoder.deadline()) : -1;
        // A timeout or an interrupting signal goes back to the top, where a pending Escape is
        // settled.
        if (::poll(fds, 2, wait) <= 0) continue;
        // Stopped with the terminal as found, and on continuing the same
        // question goes on, what was typed kept.
        if ((fds[1].revents & POLLIN) && modes_->takeWake() && Modes::stopAsked()) modes_->stop();
        // A hangup also goes on to read(), whose end or error gives Ended.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        unsigned char buf[64];
        const ssize_t got = ::read(tty_.get(), buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            answer = Answer::Ended;
            break;
        }
        decoder.feed({reinterpret_cast<const char*>(buf), static_cast<std::size_t>(got)}, Clock::now());
        ::explicit_bzero(buf, sizeof buf);
        if (decoder.breakSeen()) ::raise(SIGINT);
    }
    decoder.discard();
    modes_->asFound();
    modes_->endLineOnSignal(false);
    say("\n");
    // Half-typed or overlong text never reaches the caller.
    if (*answer != Answer::Given) out.wipe();
    return *answer;
}

bool LineSession::askYes(std::string_view question) {
    if (!usable()) return false;
    modes_->asFound();
    say(question);
    char answer[64];
    std::size_t n = 0;
    for (;;) {
        char c = 0;
        const ssize_t r = ::read(tty_.get(), &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || c == '\n' || c == '\r') break;
        // Characters past the buffer are still read, so the rest of the line is not left for the
        // next reader. "yes" gives n = 3 and counts as no.
        if (n < sizeof answer) answer[n++] = c;
    }
    return n == 1 && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace terminal
