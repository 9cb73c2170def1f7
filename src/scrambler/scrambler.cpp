// The scrambler: its menu, the seed question, and one pass over the source
// file that writes the target a block at a time.
//
// The target is always written to a temporary file and renamed into place
// only once the whole pass has succeeded, so nothing is lost when a pass is
// refused half-way, fails, or the run is killed: the old target stays as it
// was until the new one is on the disk, and the source is deleted (on Y)
// only after that.
#include "scrambler/scrambler.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/card_format.hpp"
#include "console/frame.hpp"
#include "console/line_input.hpp"
#include "shell/prompts.hpp"
#include "shell/recovery.hpp"

namespace scrambler {

using shell::FileUse;
using shell::Program;

std::uint8_t encodeChar(std::uint8_t c, int seed) {
    int e = c + seed;
    if (e > 255) e -= 255;
    return static_cast<std::uint8_t>(e);
}

std::uint8_t decodeChar(std::uint8_t e, int seed) {
    int d = e - seed;
    if (d < 0) d += 255;
    return static_cast<std::uint8_t>(d);
}

bool CardFileCheck::endItem(std::uint8_t byte) {
    if (byte == ',' && item_ < 5) {
        ++item_;
        state_ = State::ItemStart;
    } else if (byte == '\r' && item_ == 5) {
        state_ = State::LineFeed;
    } else if (byte == '\n' && item_ == 5) {
        state_ = State::LineStart;
        item_ = 1;
    } else {
        state_ = State::Failed;  // too many items on the line, or too few
    }
    return state_ != State::Failed;
}

bool CardFileCheck::feed(std::uint8_t byte) {
    constexpr std::uint8_t Quote = '"';
    const bool lineEnd = byte == '\r' || byte == '\n';
    switch (state_) {
        case State::LineStart:
        case State::Blank:
            // A line of nothing but spaces holds no record and is passed over.
            if (byte == ' ') {
                state_ = State::Blank;
            } else if (byte == '\r') {
                state_ = State::LineFeed;
            } else if (byte == '\n') {
                state_ = State::LineStart;
            } else if (byte == Quote) {
                state_ = State::Quoted;
            } else if (byte == ',') {
                return endItem(byte);
            } else {
                state_ = byte == model::EndOfData ? State::Failed : State::Unquoted;
            }
            break;
        case State::ItemStart:
            if (byte == Quote) {
                state_ = State::Quoted;
            } else if (byte == ',' || lineEnd) {
                return endItem(byte);
            } else if (byte != ' ') {
                state_ = byte == model::EndOfData ? State::Failed : State::Unquoted;
            }
            break;
        case State::Unquoted:
            if (byte == ',' || lineEnd) return endItem(byte);
            if (byte == Quote || byte == model::EndOfData) state_ = State::Failed;
            break;
        case State::Quoted:
            if (byte == Quote) state_ = State::AfterQuote;
            else if (lineEnd || byte == model::EndOfData) state_ = State::Failed;
            break;
        case State::AfterQuote:
            if (byte == ',' || lineEnd) return endItem(byte);
            if (byte != ' ') state_ = State::Failed;
            break;
        case State::LineFeed:
            // A CR alone ends no line: only its LF may follow.
            if (byte == '\n') {
                state_ = State::LineStart;
                item_ = 1;
            } else {
                state_ = State::Failed;
            }
            break;
        case State::Failed: break;
    }
    return state_ != State::Failed;
}

namespace {

// The bytes that end a run of an item's text, by state; every other byte
// leaves the state as it is.
constexpr std::array<bool, 256> stops(std::string_view set) {
    std::array<bool, 256> t{};
    for (char c : set) t[static_cast<std::uint8_t>(c)] = true;
    t[model::EndOfData] = true;
    return t;
}
constexpr std::array<bool, 256> QuotedStops = stops("\"\r\n");
constexpr std::array<bool, 256> UnquotedStops = stops("\",\r\n");

}  // namespace

std::size_t CardFileCheck::feed(std::string_view bytes) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Most bytes of a card file are the text of an item: run over them.
        if (state_ == State::Quoted) {
            while (i < n && !QuotedStops[b[i]]) ++i;
        } else if (state_ == State::Unquoted) {
            while (i < n && !UnquotedStops[b[i]]) ++i;
        }
        if (i == n) break;
        if (!feed(b[i])) return i;
        ++i;
    }
    return n;
}

bool CardFileCheck::complete() const {
    switch (state_) {
        case State::LineStart:
        case State::Blank: return true;
        // The last record without its line end, as an editor may leave it.
        case State::Unquoted:
        case State::AfterQuote: return item_ == 5;
        default: return false;
    }
}

namespace {

enum class Direction { Encode, Decode };

struct DirectionText {
    std::string_view working;
    std::string_view endQuestion;
    std::string_view opening;
    std::string_view reading;
    std::string_view creating;
    std::string_view writing;
    std::string_view deleting;
    std::string_view changed;  // the source is no longer what was read: kept
};

constexpr DirectionText EncodeText{
    "*** Encoding ***",
    "File has been ENCODED. Delete original file Y/N:",
    "opening the card file",
    "reading the card file",
    "opening the encoded file for writing",
    "writing the encoded file",
    "deleting the card file",
    "Original file has changed - not deleted.",
};

constexpr DirectionText DecodeText{
    "*** Decoding ***",
    "File has been DECODED. Delete Encoded file Y/N:",
    "opening the encoded file",
    "reading the encoded file",
    "opening the card file for writing",
    "writing the card file",
    "deleting the encoded file",
    "Encoded file has changed - not deleted.",
};

// Why a pass was given up before its target replaced anything.
constexpr std::string_view HoldsChar255 = "File holds character 255 - cannot be ENCODED.";
constexpr std::string_view NotACardFile = "File is not a card file - cannot be ENCODED.";
constexpr std::string_view SeedDoesNotFit = "Seed does not fit this file - not DECODED.";
// Its scrambled copy would be of the sealed bytes, and decoding that would
// give back the sealed file: no use, so no copy.
constexpr std::string_view IsSealed = "File is sealed - cannot be ENCODED.";

constexpr int LowestSeed = 1;
constexpr int HighestSeed = 254;
// With 13 every carriage return would be written as a character 26.
constexpr int RefusedSeed = 13;

void drawMenu(console::Console& con) {
    con.clearScreen();
    console::drawBlankedFrame(con, 9, 26, 17, 55);
    con.moveCursor(11, 33);
    con.writeLine("1 - Encode File");
    con.moveCursor(13, 33);
    con.writeLine("2 - Decode File");
    con.moveCursor(15, 33);
    con.writeLine("3 - Main Menu");
}

// The item chosen, 1 to 3. The bounds are tested on the number as typed; a
// number inside them is then rounded, a half to the even neighbour.
int askSelection(console::Console& con) {
    for (;;) {
        drawMenu(con);
        con.moveCursor(19, 32);
        const double selection = con.readNumber("Enter selection:", false);
        if (selection >= 1 && selection <= 3) return static_cast<int>(console::roundHalfEven(selection));
    }
}

// A seed with a fraction is refused like one out of bounds: it would map two
// neighbouring characters to one byte.
int askSeed(console::Console& con) {
    for (;;) {
        con.clearScreen();
        con.moveCursor(13, 23);
        const double seed = con.readNumber("Enter seed number [1 - 254].:", false);
        if (seed >= LowestSeed && seed <= HighestSeed && seed != RefusedSeed && seed == std::floor(seed))
            return static_cast<int>(seed);
    }
}

// Drawn below wherever the seed question left the cursor; the screen is not
// cleared.
void framedDiskPrompt(console::Console& con) {
    const std::string rule(33, console::glyph::Horizontal);
    con.writeLine();
    con.tabTo(23);
    con.writeLine(console::glyph::TopLeft + rule + console::glyph::TopRight);
    con.tabTo(23);
    con.writeText(std::string(1, console::glyph::Vertical));
    con.tabTo(25);
    con.writeText("Insert data disk - press enter");
    con.writeSpaces(2);
    con.writeLine(std::string(1, console::glyph::Vertical));
    con.tabTo(23);
    con.writeLine(console::glyph::BottomLeft + rule + console::glyph::BottomRight);
    if (!con.waitForEnterOrEscape()) throw shell::CommandGivenUp{};
}

// The working text on a cleared screen, as for every character. Nothing
// can see the screen between two characters of one block (no key is read and
// nothing is shown), so drawing it once for the block leaves the same screen.
void showWorking(console::Console& con, const DirectionText& text) {
    con.clearScreen();
    con.moveCursor(12, 32);
    con.writeLine(text.working);
}

// Reads the source to its end and writes the target, a block at a time.
// Answers the refusal when the pass had to stop, or an empty text when the
// target holds the whole result. Both files are open when it returns.
//
// Each block is taken as its characters would be one by one: the ones before
// a refused character are drawn for and written, the refused one and what
// follows are not. A failed read or write is retried whole: the reader
// starts again where the block began and the writer takes all of a block or
// nothing, so a retry neither loses nor doubles a byte.
std::string_view transcode(Program& p, dos::InFile& in, dos::ReplaceWriter& out, Direction direction, int seed) {
    const DirectionText& text = direction == Direction::Encode ? EncodeText : DecodeText;
    console::Console& con = p.con;
    // The result must read back as a card file: for an encoding the source
    // must be one, or its decoding could never be told from a wrong seed's.
    CardFileCheck check;
    std::string result;

    for (;;) {
        const std::string_view block = shell::guarded(p, text.reading, [&] { return in.peekBlock(); });
        if (block.empty()) break;
        std::size_t taken = block.size();
        std::string_view refusal;
        bool ended = false;
        result.resize(block.size());
        auto* to = reinterpret_cast<std::uint8_t*>(result.data());
        const auto* from = reinterpret_cast<const std::uint8_t*>(block.data());

        if (direction == Direction::Encode) {
            // The card file ends at its first character 26.
            if (const void* mark = std::memchr(block.data(), model::EndOfData, block.size())) {
                taken = static_cast<std::size_t>(static_cast<const char*>(mark) - block.data());
                ended = true;
            }
            // 255 would be written as the code of 0 and come back as 0.
            std::size_t clean = taken;
            if (const void* ff = std::memchr(block.data(), 255, taken))
                clean = static_cast<std::size_t>(static_cast<const char*>(ff) - block.data());
            const std::size_t fits = check.feed(block.substr(0, clean));
            if (fits < clean) refusal = NotACardFile;
            else if (clean < taken) refusal = HoldsChar255;
            taken = fits;
            for (std::size_t i = 0; i < taken; ++i) to[i] = encodeChar(from[i], seed);
        } else {
            // The encoded file is read to its physical end: a 26 there is the
            // code of some character and decodes like any other byte.
            for (std::size_t i = 0; i < taken; ++i) to[i] = decodeChar(from[i], seed);
            const std::size_t fits = check.feed(std::string_view(result.data(), taken));
            if (fits < taken) refusal = SeedDoesNotFit;
            taken = fits;
        }

        in.skip(taken);
        if (taken > 0) {
            showWorking(con, text);
            const std::string_view bytes(result.data(), taken);
            shell::guarded(p, text.writing, [&] { out.write(bytes); });
        }
        if (!refusal.empty()) return refusal;
        if (ended) break;
    }
    if (!check.complete()) return direction == Direction::Encode ? NotACardFile : SeedDoesNotFit;
    return {};
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return a == b || std::filesystem::equivalent(a, b, ec);
}

void encodeOrDecode(shell::Command& c, Direction direction) {
    Program& p = c.run;
    const DirectionText& text = direction == Direction::Encode ? EncodeText : DecodeText;
    std::string& sourceName = direction == Direction::Encode ? c.cardFileName : c.encodedFileName;
    std::string& targetName = direction == Direction::Encode ? c.encodedFileName : c.cardFileName;
    const std::string_view sourceFile = direction == Direction::Encode ? shell::CardFileName : shell::EncodedFileName;
    const std::string_view targetFile = direction == Direction::Encode ? shell::EncodedFileName : shell::CardFileName;
    console::Console& con = p.con;

    const int seed = askSeed(con);
    framedDiskPrompt(con);

    // The source first: a source that cannot be opened leaves the target
    // untouched.
    dos::InFile& source = shell::guardedFile(
        p, text.opening, sourceName, FileUse::Reading, sourceFile,
        [&](const std::string& name) -> dos::InFile& { return c.keep(p.disk.openForReading(name)); });
    // What Y may delete: this file as it is now, not whatever another run
    // has put under its name by then.
    const dos::FileVersion read = shell::guarded(p, text.reading, [&] { return source.version(); });
    dos::ReplaceWriter& target = shell::guardedFile(
        p, text.creating, targetName, FileUse::Creating, targetFile,
        [&](const std::string& name) -> dos::ReplaceWriter& { return c.keep(p.disk.openForReplace(name)); });

    if (direction == Direction::Decode) con.clearScreen();
    const std::string_view refusal = direction == Direction::Encode && source.sealed()
                                         ? IsSealed
                                         : transcode(p, source, target, direction, seed);
    if (!refusal.empty()) {
        c.abandonFiles();
        shell::showRefusal(p, refusal);
        return;
    }
    // Source closed, then the target flushed, synced and renamed into place:
    // only after that may the source go.
    c.closeFiles();

    con.clearScreen();
    con.moveCursor(12, 16);
    con.writeLine(text.endQuestion);
    const console::Key key = con.waitKey();
    // A name typed at a NEW FILE NAME prompt, at the opening or at this
    // deletion, can make the source the very file just written: deleting it
    // then would delete the only copy.
    if (key == "Y" || key == "y") {
        bool kept = false;
        shell::guardedFile(p, text.deleting, sourceName, FileUse::Other, sourceFile, [&](const std::string& name) {
            if (!sameFile(name, targetName)) kept = !p.disk.removeVersion(name, read);
        });
        if (kept) shell::showRefusal(p, text.changed);
    }
}

}  // namespace

void scramblerMenu(shell::Command& c) {
    for (;;) {
        const int item = askSelection(c.run.con);
        if (item == 3) break;
        encodeOrDecode(c, item == 1 ? Direction::Encode : Direction::Decode);
    }
    c.run.con.clearScreen();
}

}  // namespace scrambler
