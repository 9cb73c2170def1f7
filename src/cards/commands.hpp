#pragma once
#include "shell/program.hpp"

namespace cards {

void listCards(shell::Program& p);
void enterCards(shell::Program& p);
void deleteCard(shell::Program& p);

}  // namespace cards
