// The scrambler: its menu, the seed question, and one pass over the source
// file that writes the target a block at a time.
//
// The target is always written to a temporary file and renamed into place
// only once the whole pass has succeeded, so nothing is lost when a pass is
// refused half-way, fails, or the run is killed: the old target stays as it
// was until the new one is on the disk, and the source is deleted (on Y)
// only after that.
#include "scrambler/scrambler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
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

ByteTable encodeTable(int seed) {
    ByteTable t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = encodeChar(static_cast<std::uint8_t>(c), seed);
    return t;
}

ByteTable decodeTable(int seed) {
    ByteTable t{};
    for (int e = 0; e < 256; ++e) t[static_cast<std::size_t>(e)] = decodeChar(static_cast<std::uint8_t>(e), seed);
    return t;
}

void translateBytes(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    // Four at a time: the loads and stores of neighbours overlap.
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint8_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
    }
    for (; i < n; ++i) out[i] = table[in[i]];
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

// What no text file holds: the control characters but tab, CR and LF.
bool isControl(std::uint8_t c) { return (c < ' ' && c != '\t' && c != '\r' && c != '\n') || c == 127; }

// The evidence for one seed, in the order it counts.
struct Weight {
    bool stored = false;       // records as this program writes them
    std::size_t controls = 0;  // fewer is better
    std::size_t records = 0;   // lines of five items, in the head
    std::size_t plain = 0;
    auto operator<=>(const Weight& o) const {
        if (stored != o.stored) return stored <=> o.stored;
        if (controls != o.controls) return o.controls <=> controls;
        if (records != o.records) return records <=> o.records;
        return plain <=> o.plain;
    }
    bool operator==(const Weight&) const = default;
};
using Weights = std::array<Weight, HighestSeed + 1>;

bool accepted(int seed) { return seed != RefusedSeed; }

// What the counts of the byte values tell of each seed: its plain text, its
// line ends and its control characters.
Weights weighByCounts(std::string_view encoded) {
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
        if (accepted(seed)) crSeed[encodeChar('\r', seed)] = seed;
    Weights w{};
    for (std::size_t i = 0; i + 1 < encoded.size(); ++i) {
        const int seed = crSeed[static_cast<std::uint8_t>(encoded[i])];
        if (seed != 0 && static_cast<std::uint8_t>(encoded[i + 1]) == encodeChar('\n', seed))
            ++w[static_cast<std::size_t>(seed)].plain;
    }
    for (int seed = LowestSeed; seed <= HighestSeed; ++seed) {
        Weight& ws = w[static_cast<std::size_t>(seed)];
        for (std::size_t k = 0; k < kinds; ++k) {
            const std::uint8_t d = decodeChar(present[k], seed);
            if (isPlain(d)) ws.plain += counts[present[k]];
            if (isControl(d)) ws.controls += counts[present[k]];
        }
    }
    return w;
}

}  // namespace

SeedJudge::SeedJudge(std::string_view encoded, bool whole) {
    if (encoded.empty()) {
        empty_ = true;
        return;
    }
    Weights weights = weighByCounts(encoded);
    std::string decoded;
    const auto decode = [&](int seed, std::string_view bytes) -> std::string_view {
        decoded.resize(bytes.size());
        translateBytes(decodeTable(seed), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       reinterpret_cast<std::uint8_t*>(decoded.data()), bytes.size());
        return decoded;
    };

    // Only the one seed that turns the first byte into a quote can give
    // stored records: they are looked for in the whole sample.
    const int quoteSeed = decodeChar(static_cast<std::uint8_t>(encoded[0]), '"');
    if (quoteSeed >= LowestSeed && quoteSeed <= HighestSeed && accepted(quoteSeed))
        weights[static_cast<std::size_t>(quoteSeed)].stored = model::allStoredRecords(decode(quoteSeed, encoded), whole);

    // The lines of records are counted only where they can decide: for the
    // seeds that weigh as much as the best on the evidence before them, and
    // whose head has the four commas a record needs.
    const std::string_view head = encoded.substr(0, StructureSample);
    const bool headWhole = whole && head.size() == encoded.size();
    std::array<std::size_t, 256> headCounts{};
    for (char c : head) ++headCounts[static_cast<std::uint8_t>(c)];
    Weight leader = weights[LowestSeed];
    for (int seed = LowestSeed; seed <= HighestSeed; ++seed) {
        const Weight& w = weights[static_cast<std::size_t>(seed)];
        if (accepted(seed) && (w.stored != leader.stored ? w.stored : w.controls < leader.controls)) leader = w;
    }
    for (int seed = LowestSeed; seed <= HighestSeed; ++seed) {
        Weight& w = weights[static_cast<std::size_t>(seed)];
        if (accepted(seed) && w.stored == leader.stored && w.controls == leader.controls &&
            headCounts[encodeChar(',', seed)] >= 4) {
            // A record line ended by its line end weighs more than a last line
            // without one: a wrong seed whose decoding is one long line with
            // four commas in it gives the latter, seldom the former.
            const model::RecordLines lines = model::recordLinesIn(decode(seed, head), headWhole);
            w.records = 2 * lines.ended + (lines.unended ? 1 : 0);
        }
    }

    bool shared = false;
    for (int seed = LowestSeed; seed <= HighestSeed; ++seed) {
        if (!accepted(seed)) continue;
        const Weight& w = weights[static_cast<std::size_t>(seed)];
        if (seed_ == 0 || w > weights[static_cast<std::size_t>(seed_)]) {
            seed_ = seed;
            shared = false;
        } else if (w == weights[static_cast<std::size_t>(seed_)]) {
            shared = true;
        }
    }
    if (shared) seed_ = 0;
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

Step translate(std::string_view block, Direction direction, const ByteTable& table, std::string& to,
               std::size_t at) {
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
    translateBytes(table, in, out, step.taken);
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

    const ByteTable table = direction == Direction::Encode ? encodeTable(seed) : decodeTable(seed);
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
        const Step step = translate(block, direction, table, result, length);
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
        const Step step = translate(block, direction, table, result, 0);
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
        try {
            encodeOrDecode(c, item == 1 ? Direction::Encode : Direction::Decode);
        } catch (const shell::CommandGivenUp&) {
            // A pass given up (Escape at a prompt) leads back to this menu,
            // where it was chosen, with its files left as they were.
            c.abandonFiles();
        }
    }
    c.run.con.clearScreen();
}

}  // namespace scrambler
