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

namespace {

constexpr int LowestSeed = 1;
constexpr int HighestSeed = 254;
// With 13 every carriage return would be written as a character 26.
constexpr int RefusedSeed = 13;

// Plain text, and the line feed; a carriage return counts only before a line
// feed, or a file with LF line ends would have a rival in the seed that
// turns each of them into a CR.
bool isPlain(std::uint8_t c) { return (c >= ' ' && c <= '~') || c == '\n'; }

}  // namespace

SeedJudge::SeedJudge(std::string_view encoded, bool whole) {
    if (encoded.empty()) {
        empty_ = true;
        return;
    }
    std::array<std::size_t, 256> counts{};
    for (char c : encoded) ++counts[static_cast<std::uint8_t>(c)];
    std::array<std::uint8_t, 256> present{};
    std::size_t kinds = 0;
    for (int b = 0; b < 256; ++b)
        if (counts[static_cast<std::size_t>(b)] > 0) present[kinds++] = static_cast<std::uint8_t>(b);

    // For each seed, the CR LF pairs its decoding holds: a pair is two
    // neighbours whose first byte is the seed's code of CR and whose second
    // is its code of LF.
    std::array<int, 256> crSeed{};
    for (int seed = LowestSeed; seed <= HighestSeed; ++seed)
        if (seed != RefusedSeed) crSeed[encodeChar('\r', seed)] = seed;
    std::array<std::size_t, HighestSeed + 1> lineEnds{};
    for (std::size_t i = 0; i + 1 < encoded.size(); ++i) {
        const auto first = static_cast<std::uint8_t>(encoded[i]);
        const int seed = crSeed[first];
        if (seed != 0 && static_cast<std::uint8_t>(encoded[i + 1]) == encodeChar('\n', seed)) ++lineEnds[seed];
    }

    std::size_t best = 0;
    std::array<int, HighestSeed + 1> tied{};
    std::size_t ties = 0;
    for (int seed = LowestSeed; seed <= HighestSeed; ++seed) {
        if (seed == RefusedSeed) continue;
        std::size_t plain = lineEnds[static_cast<std::size_t>(seed)];
        for (std::size_t k = 0; k < kinds; ++k)
            if (isPlain(decodeChar(present[k], seed))) plain += counts[present[k]];
        if (plain > best) {
            best = plain;
            ties = 0;
        }
        if (plain == best) tied[ties++] = seed;
    }
    if (ties == 1) {
        seed_ = tied[0];
        return;
    }
    std::string decoded(encoded.size(), '\0');
    int found = 0;
    for (std::size_t t = 0; t < ties; ++t) {
        for (std::size_t i = 0; i < encoded.size(); ++i)
            decoded[i] = static_cast<char>(decodeChar(static_cast<std::uint8_t>(encoded[i]), tied[t]));
        if (!model::holdsWholeRecords(decoded, whole)) continue;
        if (found != 0) return;  // two seeds fit as well as each other
        found = tied[t];
    }
    seed_ = found;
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
// A file whose decoding could not be told from another seed's: so short and
// without a line end that two seeds give text as plain as each other.
constexpr std::string_view SeedCannotBeTold = "Seed could not be checked on this file - not ENCODED.";
constexpr std::string_view SeedDoesNotFit = "Seed does not fit this file - not DECODED.";
// Its scrambled copy would be of the sealed bytes, and decoding that would
// give back the sealed file: no use, so no copy.
constexpr std::string_view IsSealed = "File is sealed - cannot be ENCODED.";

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
// nothing is shown), so drawing it once for the block leaves the same screen;
// each block asks for one update, which the terminal paces.
void showWorking(console::Console& con, const DirectionText& text) {
    con.clearScreen();
    con.moveCursor(12, 32);
    con.writeLine(text.working);
}

// One block of the source translated into `to` from `at` on (`to` grows
// when it must, and is otherwise written over), as its characters would be
// one by one: the ones before a refused character are taken, the refused
// one and what follows are not.
struct Step {
    std::size_t taken;
    bool ended;  // the data ended in the block
    std::string_view refusal;
};

Step translate(std::string_view block, Direction direction, int seed, std::string& to, std::size_t at) {
    Step step{block.size(), false, {}};
    if (direction == Direction::Encode) {
        // The card file ends at its first character 26.
        if (const void* mark = std::memchr(block.data(), model::EndOfData, block.size())) {
            step.taken = static_cast<std::size_t>(static_cast<const char*>(mark) - block.data());
            step.ended = true;
        }
        // 255 would be written as the code of 0 and come back as 0.
        if (const void* ff = std::memchr(block.data(), 255, step.taken)) {
            step.taken = static_cast<std::size_t>(static_cast<const char*>(ff) - block.data());
            step.refusal = HoldsChar255;
        }
    }
    // The encoded file is read to its physical end: a 26 there is the code
    // of some character and decodes like any other byte.
    if (to.size() < at + step.taken) to.resize(at + step.taken);
    auto* out = reinterpret_cast<std::uint8_t*>(to.data() + at);
    const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    if (direction == Direction::Encode)
        for (std::size_t i = 0; i < step.taken; ++i) out[i] = encodeChar(in[i], seed);
    else
        for (std::size_t i = 0; i < step.taken; ++i) out[i] = decodeChar(in[i], seed);
    return step;
}

// Reads the source to its end and writes the target, a block at a time.
// Answers the refusal when the pass had to stop, or an empty text when the
// target holds the whole result. Both files are open when it returns.
//
// The first block is judged before anything is written: decoding takes only
// the seed the encoded file tells, and encoding only a seed that decoding
// will be able to tell again. A failed read or write is retried whole: the
// reader starts again where the block began and the writer takes all of a
// block or nothing, so a retry neither loses nor doubles a byte.
std::string_view transcode(Program& p, dos::InFile& in, dos::ReplaceWriter& out, Direction direction, int seed) {
    const DirectionText& text = direction == Direction::Encode ? EncodeText : DecodeText;
    console::Console& con = p.con;
    const auto peek = [&] { return shell::guarded(p, text.reading, [&] { return in.peekBlock(); }); };
    const auto write = [&](std::string_view bytes) { shell::guarded(p, text.writing, [&] { out.write(bytes); }); };

    std::string result;  // the translated bytes of the block in hand
    std::size_t length = 0;
    std::string encoded;  // the encoded file's first block, when decoding
    bool ended = false;
    bool shown = false;
    while (!ended && length < SeedSample) {
        const std::string_view block = peek().substr(0, SeedSample - length);
        if (block.empty()) {
            ended = true;
            break;
        }
        const Step step = translate(block, direction, seed, result, length);
        length += step.taken;
        if (direction == Direction::Decode) encoded.append(block);
        in.skip(step.taken);
        // However short the pass, the working screen reaches the terminal
        // as it starts, even right after a key, when updates are held back.
        if (!shown && step.taken > 0) {
            showWorking(con, text);
            con.present();
            shown = true;
        }
        if (!step.refusal.empty()) return step.refusal;
        ended = step.ended;
    }
    if (!ended) {
        const std::string_view next = peek();
        ended = next.empty() || (direction == Direction::Encode && next[0] == model::EndOfData);
    }
    const SeedJudge judge(direction == Direction::Encode ? std::string_view(result.data(), length) : encoded, ended);
    if (!judge.fits(seed)) return direction == Direction::Encode ? SeedCannotBeTold : SeedDoesNotFit;
    if (length > 0) write(std::string_view(result.data(), length));

    while (!ended) {
        const std::string_view block = peek();
        if (block.empty()) break;
        const Step step = translate(block, direction, seed, result, 0);
        in.skip(step.taken);
        if (step.taken > 0) {
            showWorking(con, text);
            con.update();
            write(std::string_view(result.data(), step.taken));
        }
        if (!step.refusal.empty()) return step.refusal;
        ended = step.ended;
    }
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
