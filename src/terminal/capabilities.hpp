#pragma once
// The terminal's description (terminfo) as the encoder sends it: every
// capability read once, with its padding worked out, and those that take
// numbers worked out once for each number. The only file that includes the
// description's library.
#include <array>
#include <map>
#include <string>
#include <tuple>

struct term;

namespace terminal {

class Description {
public:
    // The description of the terminal type `type`, for the terminal on `fd`
    // (its speed decides the padding; a descriptor that is no terminal has
    // none). Throws std::runtime_error naming the type when there is none.
    Description(const std::string& type, int fd);
    ~Description();
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    // Sent as they are; empty where the terminal has none. ich1 is ich with
    // 1 where the terminal has only that.
    std::string cuf1, cub1, cuu1, cud1, cr, el, ed, clear, sgr0, blink, bold, smacs, rmacs, enacs, smcup, rmcup, cnorm,
        ich1, bel;
    bool backgroundErase = false;  // bce: an erase fills with the colour it is sent in
    bool autoMargins = false;      // am: writing the last column moves on
    bool wrapWaits = false;        // xenl: ... once the next character comes
    int colours = 0;
    // The size the description gives, for a terminal that cannot tell its
    // own; 0 where none.
    int sizeRows = 0;
    int sizeCols = 0;
    // The line drawing set: for each of its letters (acsc), the byte the
    // terminal draws it with after smacs; 0 where it has none.
    std::array<char, 128> lineDrawing{};

    bool canPlaceCursor() const { return !cupRaw_.empty(); }
    // With numbers; empty where the terminal has none. Rows and columns
    // from 0.
    const std::string& cup(int row, int col) const { return numbered(0, cupRaw_, row, col); }
    const std::string& hpa(int col) const { return numbered(1, hpaRaw_, col); }
    const std::string& vpa(int row) const { return numbered(2, vpaRaw_, row); }
    const std::string& cuf(int n) const { return numbered(3, cufRaw_, n); }
    const std::string& setaf(int colour) const { return numbered(4, setafRaw_, colour); }
    const std::string& setab(int colour) const { return numbered(5, setabRaw_, colour); }
    bool hasColourByNumber() const { return !setafRaw_.empty() && !setabRaw_.empty(); }

private:
    struct term* term_ = nullptr;
    std::string cupRaw_, hpaRaw_, vpaRaw_, cufRaw_, setafRaw_, setabRaw_;
    // Every update weighs several moves for each run of changed cells, and
    // the library's formatting is slow: each is worked out once.
    mutable std::map<std::tuple<int, int, int>, std::string> numbered_;
    const std::string& numbered(int which, const std::string& raw, int a, int b = 0) const;
};

}  // namespace terminal
