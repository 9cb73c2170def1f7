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

// Follows bytes one at a time and tells whether they form a card file that
// reads back record for record: every line five items separated by commas,
// each item either between double quotes (with nothing but spaces after the
// closing one) or unquoted without any double quote; lines ended by CR LF or
// by LF alone, the last one also by nothing; lines of nothing but spaces
// anywhere; no CR, LF or character 26 anywhere else. No bytes at all count
// as a card file. A wrong seed turns the commas, quotes and line ends into
// other characters, so its result fails this on any real file.
class CardFileCheck {
public:
    // False from the first byte that no card file could hold there on.
    bool feed(std::uint8_t byte);
    // The same for each byte in turn: how many were taken before the first
    // that failed (all of them when none did).
    std::size_t feed(std::string_view bytes);
    // True when the bytes fed so far are whole records.
    bool complete() const;
    bool failed() const { return state_ == State::Failed; }

private:
    enum class State { LineStart, Blank, ItemStart, Unquoted, Quoted, AfterQuote, LineFeed, Failed };
    bool endItem(std::uint8_t byte);

    State state_ = State::LineStart;
    int item_ = 1;  // 1 to 5 within the line
};

// The command behind the main menu's item 5: its own menu, encode, decode.
// Returns when its item 3 is chosen.
void scramblerMenu(shell::Command& c);

}  // namespace scrambler
