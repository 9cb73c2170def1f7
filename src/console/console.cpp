#include "console/console.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "console/line_input.hpp"
#include "dos/ending.hpp"

namespace console {

namespace {

// The cursor and the colours, put back when it goes.
class CursorKept {
public:
    explicit CursorKept(Screen& s)
        : s_(s), row_(s.cursorRow()), column_(s.column()), fg_(s.foreground()), bg_(s.background()) {}
    ~CursorKept() {
        s_.setColors(fg_, bg_);
        s_.setCursor(row_, column_);
    }
    CursorKept(const CursorKept&) = delete;
    CursorKept& operator=(const CursorKept&) = delete;

private:
    Screen& s_;
    int row_, column_, fg_, bg_;
};

}  // namespace

Console::RowCells Console::rowCells(int row) const {
    RowCells cells{};
    for (int c = 1; c <= Cols; ++c) cells[static_cast<std::size_t>(c - 1)] = screen_.cell(row, c);
    return cells;
}

void Console::showOnRow(int row, std::string_view text) {
    CursorKept kept(screen_);
    screen_.setCursor(row, 1);
    for (std::size_t c = 0; c < static_cast<std::size_t>(Cols); ++c)
        screen_.putChar(static_cast<std::uint8_t>(c < text.size() ? text[c] : ' '));
    changed();
}

void Console::putRow(int row, const RowCells& cells) {
    {
        CursorKept kept(screen_);
        for (int c = 1; c <= Cols; ++c) {
            const Cell& cell = cells[static_cast<std::size_t>(c - 1)];
            screen_.setColors(cell.fg, cell.bg);
            screen_.setCursor(row, c);
            screen_.putChar(cell.ch);
        }
    }
    changed();
}

namespace {

constexpr int MaxAnswer = 255;

// The answer being typed, kept as text and drawn in place from where the
// cursor stood when editing began. Its characters take consecutive cells
// from there, wrapping at column 80; when it grows past the viewport's last
// row the viewport scrolls and the line's first row moves up with it.
class LineEditor {
public:
    // `escapeLeaves`: Escape ends the editing as left (left()) instead of
    // clearing the line.
    LineEditor(Screen& screen, bool escapeLeaves)
        : s_(screen), startRow_(screen.cursorRow()), startCol_(screen.column()), escapeLeaves_(escapeLeaves) {
        // Never longer than the viewport can hold from here: the answer
        // must stay on the screen whole to be edited. On row 25 outside
        // the viewport nothing scrolls, so the rest of that row is all.
        bool outside = startRow_ < s_.viewportTop() || startRow_ > s_.viewportBottom();
        int rows = outside ? 1 : s_.viewportBottom() - s_.viewportTop() + 1;
        capacity_ = std::clamp(rows * Cols - (startCol_ - 1), 0, MaxAnswer);
    }

    std::string run(Console& con) {
        for (;;) {
            Key key = con.waitKey();
            if (keys::isExtended(key)) {
                const auto scan = static_cast<std::uint8_t>(key[1]);
                if (scan == keys::Unshowable) refuseCharacter(con);
                extendedKey(scan);
                continue;
            }
            if (key.size() != 1) continue;
            auto c = static_cast<unsigned char>(key[0]);
            if (c == keys::Enter) break;
            if (c == keys::Backspace) {
                if (pos_ > 0) erase(pos_ - 1);
            } else if (c == keys::Escape && escapeLeaves_) {
                left_ = true;
                break;
            } else if (c == keys::Escape) {
                std::size_t old = text_.size();
                text_.clear();
                pos_ = 0;
                gaps_.clear();
                redraw(0, old);
            } else if (c >= 32) {
                insert(static_cast<char>(c));
            }
        }
        // The line end that follows belongs after the whole answer.
        pos_ = text_.size();
        placeCursor();
        return text_;
    }

private:
    void extendedKey(std::uint8_t scan) {
        switch (scan) {
            case keys::Left: if (pos_ > 0) --pos_; break;
            case keys::Right: if (pos_ < text_.size()) ++pos_; break;
            case keys::Home: pos_ = 0; break;
            case keys::End: pos_ = text_.size(); break;
            case keys::Del:
                if (pos_ < text_.size()) erase(pos_);
                return;
            default: return;
        }
        placeCursor();
    }

    // A character the card file cannot hold is not taken: the bell says so,
    // and its place in the line is kept, since the line without it may name
    // another file.
    void refuseCharacter(Console& con) {
        con.ringBell();
        if (std::find(gaps_.begin(), gaps_.end(), pos_) == gaps_.end()) gaps_.push_back(pos_);
    }

    void insert(char c) {
        if (static_cast<int>(text_.size()) >= capacity_) return;
        std::size_t old = text_.size();
        text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(pos_), c);
        // What is typed at a refused character's place comes after it.
        for (std::size_t& g : gaps_)
            if (g > pos_) ++g;
        std::size_t from = pos_++;
        redraw(from, old);
    }

    // Erasing a character beside a refused one's place edits that place
    // away: the line is then what the user sees.
    void erase(std::size_t at) {
        std::size_t old = text_.size();
        text_.erase(at, 1);
        std::erase_if(gaps_, [at](std::size_t g) { return g == at || g == at + 1; });
        for (std::size_t& g : gaps_)
            if (g > at) --g;
        pos_ = at;
        redraw(at, old);
    }

    int offset(std::size_t index) const { return startCol_ - 1 + static_cast<int>(index); }

    // The place just after the previous character: past the edge of its row
    // when that character stands in column 80, as after any other writing.
    void placeAfter(std::size_t index) {
        int off = offset(index);
        if (off > 0 && off % Cols == 0)
            s_.setCursor(startRow_ + off / Cols - 1, Cols + 1);
        else
            s_.setCursor(startRow_ + off / Cols, off % Cols + 1);
    }

    // Rewrites the line from `from` on and blanks what an older, longer
    // line left behind it.
    void redraw(std::size_t from, std::size_t oldLength) {
        placeAfter(from);
        for (std::size_t i = from; i < std::max(text_.size(), oldLength); ++i) {
            auto before = s_.scrolls();
            s_.putChar(static_cast<std::uint8_t>(i < text_.size() ? text_[i] : ' '));
            startRow_ -= static_cast<int>(s_.scrolls() - before);
        }
        placeCursor();
    }

    void placeCursor() {
        if (pos_ == text_.size()) {
            placeAfter(pos_);
        } else {
            int off = offset(pos_);
            s_.setCursor(startRow_ + off / Cols, off % Cols + 1);
        }
    }

    Screen& s_;
    int startRow_;
    int startCol_;
    int capacity_;
    std::string text_;
    std::size_t pos_ = 0;

    // Where refused characters stood: before the character of each index.
    std::vector<std::size_t> gaps_;
    bool escapeLeaves_;
    bool left_ = false;

public:
    // Whether the editing ended by Escape, where Escape leaves.
    bool left() const { return left_; }
    // Whether the line still holds the place of a refused character.
    bool lostCharacter() const { return !gaps_.empty(); }
};

}  // namespace

Key Console::waitKey() {
    dos::requireNoEndingAsked();
    if (idleAfter_.count() <= 0 || !onIdle_) return backend_.waitKey(screen_);
    Key k = backend_.waitKeyUntil(screen_, std::chrono::steady_clock::now() + idleAfter_);
    if (!k.empty()) return k;
    onIdle_();
    return backend_.waitKey(screen_);
}

void Console::waitForEnter() {
    while (waitKey() != Key(1, keys::Enter)) {
    }
}

bool Console::waitForEnterOrEscape() {
    for (;;) {
        const Key k = waitKey();
        if (k == Key(1, keys::Enter)) return true;
        if (k == Key(1, keys::Escape)) return false;
    }
}

std::string Console::editLine() { return editLine(false).value_or(std::string()); }

std::optional<std::string> Console::editLine(bool escapeLeaves) {
    LineEditor editor(screen_, escapeLeaves);
    std::string line = editor.run(*this);
    lineLostCharacter_ = editor.lostCharacter();
    changed();
    if (editor.left()) return std::nullopt;
    return line;
}

// A refused answer leaves the answer's row, an empty row, "Redo from start"
// and then the question again below it. An answer too large for a number
// has "Overflow" on its own row just above "Redo from start".
namespace {

// The question, the edited answer, and as long as `take` refuses it (naming
// the line to show first, or none), one empty line, "Redo from start" and the
// question again. Nothing when Escape left the question, where it leaves.
template <class Take>
auto ask(Console& con, std::string_view prompt, bool mark, Take take, bool escapeLeaves = false)
    -> decltype(take(std::string(), std::declval<std::string_view&>())) {
    for (;;) {
        con.writeText(prompt);
        if (mark) con.writeText("? ");
        const std::optional<std::string> line = con.editLine(escapeLeaves);
        con.writeLine();
        if (!line) return std::nullopt;
        std::string_view refusal;
        if (auto answer = take(*line, refusal)) return answer;
        con.writeLine();
        if (!refusal.empty()) con.writeLine(refusal);
        con.writeLine("Redo from start");
    }
}

std::optional<std::string> takeField(const std::string& line, std::string_view&) { return parseFieldAnswer(line); }

}  // namespace

std::string Console::readField(std::string_view prompt, bool mark) { return *ask(*this, prompt, mark, takeField); }

bool Console::readFieldOrLeave(std::string_view prompt, bool mark) {
    return ask(*this, prompt, mark, takeField, true).has_value();
}

std::optional<std::string> Console::askFileName(std::string_view prompt, bool mark, bool escapeLeaves) {
    return ask(
        *this, prompt, mark,
        [this](const std::string& line, std::string_view& refusal) {
            if (lineLostCharacter_) {
                refusal = "Character the screen cannot show";
                return std::optional<std::string>();
            }
            return parseFieldAnswer(line);
        },
        escapeLeaves);
}

std::string Console::readFileName(std::string_view prompt, bool mark) { return *askFileName(prompt, mark, false); }

std::optional<std::string> Console::readFileNameOrLeave(std::string_view prompt, bool mark) {
    return askFileName(prompt, mark, true);
}

double Console::readNumber(std::string_view prompt, bool mark) {
    return *ask(*this, prompt, mark, [](const std::string& line, std::string_view& refusal) {
        const NumberAnswer answer = parseNumberAnswer(line);
        if (answer.kind == NumberAnswer::Overflow) refusal = "Overflow";
        return answer.kind == NumberAnswer::Value ? std::optional<double>(answer.value) : std::nullopt;
    });
}

}  // namespace console
