#pragma once
// Turning the card file into a scrambled copy with a seed number, and back.
// It keeps the cards from a casual look; it is not encryption.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/command.hpp"

namespace scrambler {

// For whole seeds 1 to 254: c + seed, wrapped by 255 (not 256), so the result
// lies in 1 to 255. 255 and 0 both give the seed: 255 has no code of its own.
std::uint8_t encodeChar(std::uint8_t c, int seed);
// e - seed, wrapped by 255; the result lies in 0 to 254.
std::uint8_t decodeChar(std::uint8_t e, int seed);

// What encodeChar or decodeChar gives for every byte value with one seed:
// a pass looks each byte up instead of working it out.
using ByteTable = std::array<std::uint8_t, 256>;
ByteTable encodeTable(int seed);
ByteTable decodeTable(int seed);
// `in` through `table` into `out`, which has room for `n` bytes.
void translateBytes(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t n);

// The bytes of the encoded file that tell its seed: its first block (the
// whole file when it is no longer).
inline constexpr std::size_t SeedSample = 1 << 16;
// How much of that block is read for the records' structure.
inline constexpr std::size_t StructureSample = 1 << 12;

// Which seed an encoded file was written with. Adding the seed shifts every
// character by the same amount, so each seed's decoding is weighed, each
// kind of evidence deciding only where those before it tie:
//  1. records exactly as this program writes them, from the first byte
//     (only one seed turns that byte into a quote, so at most one seed
//     has this; a file this program wrote has it, unless its first record
//     is longer than the sample);
//  2. the fewest control characters (but tab, CR and LF): no text file
//     holds them, and most wrong seeds turn some letter or the line ends
//     into them;
//  3. the most lines of five items, as another program may write records
//     (LF line ends, unquoted), in the first StructureSample bytes, a line
//     ended by its line end counting twice;
//  4. the most plain text (space to tilde) and line ends.
// When the best is shared by two seeds, no seed can be told and none fits.
// An empty file fits every seed.
class SeedJudge {
public:
    // `encoded`: the file's first SeedSample bytes; `whole`: they are all of it.
    SeedJudge(std::string_view encoded, bool whole);
    bool fits(int seed) const { return empty_ || seed == seed_; }
    // The seed found; 0 when none could be told.
    int seed() const { return seed_; }

private:
    bool empty_ = false;
    int seed_ = 0;
};

// The command behind the main menu's item 5: its own menu, encode, decode.
// Returns when its item 3 is chosen.
void scramblerMenu(shell::Command& c);

}  // namespace scrambler
