#pragma once
// Turning the card file into a scrambled copy with a seed number, and back.
// It keeps the cards from a casual look; it is not encryption.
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

// The bytes of the encoded file that tell its seed: its first block (the
// whole file when it is no longer).
inline constexpr std::size_t SeedSample = 1 << 16;

// Which seed an encoded file was written with. Adding the seed shifts every
// character by the same amount, so the right seed is the one whose decoding
// holds the most characters of plain text (space to tilde) and line ends;
// among seeds that tie on that (a short file without a line end), the one
// whose decoding holds whole card records. When that still leaves more than
// one, no seed can be told and none fits. An empty file fits every seed.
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
