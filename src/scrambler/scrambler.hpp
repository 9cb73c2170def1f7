#pragma once
#include <cstdint>

#include "shell/program.hpp"

namespace scrambler {

std::uint8_t encodeChar(std::uint8_t c, int seed);
std::uint8_t decodeChar(std::uint8_t e, int seed);

void scramblerMenu(shell::Program& p);

}  // namespace scrambler
