#pragma once
// The one home of the terminal's modes and of Ctrl-Z: the modes as they
// were found, put back on every way out (the ending signals too); the mode
// the program reads its keys in; and a stop asked for with Ctrl-Z, done
// where the program can give the terminal back first. Used by the screen
// and by the questions the commands ask on the terminal's lines. One at a
// time.
#include <signal.h>
#include <termios.h>

#include "dos/ending.hpp"
#include "dos/fd.hpp"

namespace terminal {

class Modes {
public:
    // Saves the modes of the terminal on `fd` and arms their return.
    // Throws std::runtime_error when `fd` is no terminal.
    explicit Modes(int fd);
    // The modes back as they were found, the handlers as they were.
    ~Modes();
    Modes(const Modes&) = delete;
    Modes& operator=(const Modes&) = delete;

    // A key at a time, unechoed. Ctrl-C stays the signal; Ctrl-S, Ctrl-Q and
    // Ctrl-V are keys, not flow control; Enter comes as the carriage return
    // it is; a line feed the program sends moves down and nothing else.
    // `dropTyped`: what was typed before is thrown away.
    void keys(bool dropTyped = false);
    // The modes as found.
    void asFound();
    // While on, an ending signal also ends the line a question left open,
    // so that the shell's prompt starts on a line of its own.
    void endLineOnSignal(bool on);

    // What a resize or a Ctrl-Z is told on: readable once one came.
    int wakeFd() const { return wakeRead_.get(); }
    // Empties it; true when something had come.
    bool takeWake();
    // Ctrl-Z was typed (or SIGTSTP sent) since the last stop.
    static bool stopAsked();
    // Stops the run here with the modes as found; once continued, the modes
    // set before are back. The caller gives the screen back before and
    // draws it again after.
    void stop();

private:
    int fd_;
    termios found_{};
    termios set_{};
    bool keysSet_ = false;
    dos::Cleanup signalStep_;
    dos::Fd wakeRead_;
    dos::Fd wakeWrite_;
    struct sigaction oldWinch_ {};
    struct sigaction oldStop_ {};
};

}  // namespace terminal
