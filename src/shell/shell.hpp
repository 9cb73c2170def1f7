#pragma once
#include "shell/program.hpp"

namespace shell {

// Start-up, title screen, data path question and main menu; returns the
// exit status when the run ends (6 at the menu, or a report).
int startProgram(Program& p);
void showTitleScreen(Program& p);
void askDataPath(Program& p);
// Runs until item 6; throws RunEnded at the end of the run.
void mainMenu(Program& p);
[[noreturn]] void exitProgram(Program& p);

}  // namespace shell
