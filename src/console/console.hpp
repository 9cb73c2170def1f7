#pragma once
// The one console the program talks to: the screen model, the keyboard and
// the line editor, over a Backend that shows the model and delivers keys.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/backend.hpp"
#include "console/keys.hpp"
#include "console/screen.hpp"

namespace console {

class Console {
public:
    explicit Console(Backend& backend) : backend_(backend) {}

    // Only to read: every change goes through the calls below, which count
    // it for the terminal's pacing.
    const Screen& screen() const { return screen_; }

    void selectTextMode() { screen_.selectTextMode(); changed(); }
    void setColors(int fg, int bg) { screen_.setColors(fg, bg); changed(); }
    void clearScreen() { screen_.clearScreen(); changed(); }
    void clearViewport() { screen_.clearViewport(); changed(); }
    void setViewport(int top, int bottom) { screen_.setViewport(top, bottom); changed(); }
    void moveCursor(int row, int column) { screen_.moveCursor(row, column); changed(); }
    void writeText(std::string_view text) { screen_.writeText(text); changed(); }
    void writeLine(std::string_view text = {}) { screen_.writeLine(text); changed(); }
    void tabTo(int column) { screen_.tabTo(column); changed(); }
    void writeSpaces(int n) { screen_.writeSpaces(n); changed(); }
    void writeNumber(double x) { screen_.writeNumber(x); changed(); }

    // A row's cells, colours and all.
    using RowCells = std::array<Cell, Cols>;
    RowCells rowCells(int row) const;
    // Puts `text` (code page 437, at most 80 characters) on `row` from
    // column 1 in the current colours, the rest of the row blank, outside
    // the writing rules: the cursor, the colours and the viewport stay as
    // they were. For a line beside a prompt, given back with putRow.
    void showOnRow(int row, std::string_view text);
    void putRow(int row, const RowCells& cells);

    // "" when no key waits. Never blocks: for throwing away waiting keys.
    Key pollKey() { return backend_.pollKey(); }
    // The next key; blocks without using CPU until one arrives. Once a held
    // hangup or termination is noted it throws dos::EndingAsked instead:
    // nobody is left to answer.
    Key waitKey();
    // A wait that sees no key for `after` runs `onIdle` once, then goes on
    // waiting; nothing is shown for it. Zero: never.
    void setIdleLimit(std::chrono::milliseconds after, std::function<void()> onIdle) {
        idleAfter_ = after;
        onIdle_ = std::move(onIdle);
    }
    // Waits for Enter; every other key is ignored, nothing is shown.
    void waitForEnter();
    // The same, but Escape ends the wait too: false for Escape.
    bool waitForEnterOrEscape();
    // A short real pause; keys typed meanwhile keep waiting.
    void pause(std::chrono::milliseconds ms) {
        if (framing_) frames_.push_back({screen_, ms});
        else backend_.sleepFor(ms, screen_);
    }
    // From beginFrames to showFrames, each pause keeps the screen as it is
    // then and the pause's length, and nothing is shown; showFrames then
    // shows them in turn, each for its pause. A screen drawn a step at a
    // time is so worked out whole before its first step is shown, and each
    // step costs the terminal one write and one wait. `steps`: how many
    // pauses are to come, so their screens are kept without moving them.
    void beginFrames(std::size_t steps) {
        framing_ = true;
        frames_.clear();
        frames_.reserve(steps);
    }
    void showFrames() {
        framing_ = false;
        sincePresent_ = 0;
        std::vector<TimedFrame> frames;
        frames.swap(frames_);
        backend_.showFrames(frames);
    }
    // A key was refused: the bell, with the next update.
    void ringBell() { backend_.ringBell(); }
    void setSecretText(bool on) { backend_.setSecretText(on); }
    // Shows the model now, whatever the rate.
    void present() { backend_.present(screen_, true); }
    // Asks for the model to be shown, at the terminal's bounded rate.
    void update() {
        sincePresent_ = 0;
        backend_.present(screen_, false);
    }

    // Typed answers, with the PC BASIC's INPUT rules (line_input.cpp).
    std::string readField(std::string_view prompt, bool mark);
    // As readField, for a question whose answer is not used (an operator
    // prompt): false when Escape left it, the line ended.
    bool readFieldOrLeave(std::string_view prompt, bool mark);
    double readNumber(std::string_view prompt, bool mark);
    // As readField, for an answer that names a file: one in which a
    // character the screen cannot show was typed is refused as a whole, as
    // leaving the character out would name another file.
    std::string readFileName(std::string_view prompt, bool mark);
    // As readFileName; nothing when Escape left the question, the line ended.
    std::optional<std::string> readFileNameOrLeave(std::string_view prompt, bool mark);
    // One edited line at the cursor: echoed, up to 255 characters, ended by
    // Enter. The line end is not written.
    std::string editLine();
    // As editLine; where `escapeLeaves`, Escape ends it with nothing.
    std::optional<std::string> editLine(bool escapeLeaves);

private:
    std::optional<std::string> askFileName(std::string_view prompt, bool mark, bool escapeLeaves);
    // Long output with no wait between is shown at a bounded rate; asking
    // the clock for every character would cost more than the drawing.
    void changed() {
        if (!framing_ && ++sincePresent_ >= 64) {
            sincePresent_ = 0;
            backend_.present(screen_, false);
        }
    }

    Backend& backend_;
    Screen screen_;
    bool lineLostCharacter_ = false;  // the last edited line holds the place of a refused character
    unsigned sincePresent_ = 0;
    bool framing_ = false;
    std::vector<TimedFrame> frames_;
    std::chrono::milliseconds idleAfter_{0};
    std::function<void()> onIdle_;
};

}  // namespace console
