/*
 * Prints a loss letter for each card not declined.
 */
#pragma once
#include "shell/command.hpp"

namespace report {

// Overwrites the slots of c.run.table as it reads.
void reportLostCards(shell::Command& c);

}  // namespace report
