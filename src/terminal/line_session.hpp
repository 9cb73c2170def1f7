#pragma once
// Questions on the terminal's lines (/dev/tty), for the commands that run
// without the 80 x 25 screen: a passphrase unechoed, a y/N question, a
// paragraph said. The modes and Ctrl-Z are those of the one home (Modes): a
// stop gives the terminal back as found and takes it again on continuing.
#include <optional>
#include <string_view>

#include "dos/fd.hpp"
#include "sealed/sealed.hpp"
#include "terminal/modes.hpp"

namespace terminal {

class LineSession {
public:
    // On the process's terminal; usable() is false when it has none.
    LineSession();
    ~LineSession();
    LineSession(const LineSession&) = delete;
    LineSession& operator=(const LineSession&) = delete;
    bool usable() const { return modes_.has_value(); }

    enum class Answer {
        Given,   // ended by Enter
        GivenUp, // Escape
        Ended,   // the terminal ended (or Ctrl-D) before an answer
        TooLong, // ended by Enter, but more was typed than `out` holds
    };
    // `prompt`, then what is typed, unechoed, straight into `out`: Backspace
    // takes back a character, Escape gives the question up, other keys
    // (arrows, function keys) are no part of a passphrase and are left out.
    // More than `out`'s capacity is refused whole (TooLong, nothing kept):
    // cut short, it would be a passphrase nobody typed.
    Answer askHidden(std::string_view prompt, sealed::Secret& out);
    // A y/N question, echoed as the terminal echoes a line; anything but y
    // or Y is no.
    bool askYes(std::string_view question);
    void say(std::string_view text);
    // Broken between words at the terminal's width, each line ended: a line
    // the terminal breaks itself breaks a word, and a path makes the length
    // of a line unknown beforehand.
    void sayParagraph(std::string_view text);

private:
    dos::Fd tty_;
    std::optional<Modes> modes_;
};

}  // namespace terminal
