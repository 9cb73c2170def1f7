/*
 * Gives the main menu's table its card commands, each run on a fresh shell::Command.
 */
#pragma once
#include "shell/command.hpp"

namespace cards {

void listCards(shell::Command& c);
void enterCards(shell::Command& c);
void deleteCard(shell::Command& c);

}  // namespace cards
