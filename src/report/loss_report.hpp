#pragma once
#include "shell/program.hpp"

namespace report {

void reportLostCards(shell::Program& p);

}  // namespace report
