#pragma once
// The menu room: the one place that knows every command. Start-up, the title
// screen, the data path question and the main menu with its command table.
#include <string>

#include "shell/program.hpp"

namespace app {

// Start-up, title screen, data path question and main menu; returns the
// exit status when the run ends (6 at the menu, or a report).
int startProgram(shell::Program& p);
void showTitleScreen(shell::Program& p);
void askDataPath(shell::Program& p);
// Runs until item 6; throws RunEnded at the end of the run.
void mainMenu(shell::Program& p);
[[noreturn]] void exitProgram(shell::Program& p);
// `row` (code page 437, at most one screen row: dos::rowNaming makes one
// that names a file) on row 25 the next time the main menu is drawn, once;
// the menu's own rows stay as they are. Notices wait their turn, one a
// drawing.
void noticeAtMainMenu(shell::Program& p, std::string row);

}  // namespace app
