#pragma once
#include <string_view>

#include "sealed/sealed.hpp"
#include "shell/channel.hpp"
#include "shell/program.hpp"

namespace shell {

enum class OutputDevice { screen, printer };

// Screen or printer for a listing; opens outputChannel (on the printer for
// a card listing job) and ends with the insert-disk wait.
OutputDevice chooseOutputDevice(Program& p);
// The wait of a prompt that says "press ENTER": Escape gives the command up
// (throws CommandGivenUp), unless cards typed wait to be written
// (Program::unwrittenCards): then Enter alone goes on.
void awaitEnter(Program& p);
void promptPrinterReady(Program& p);
void promptInsertDataDisk(Program& p);

// Why a command was refused, on a screen of its own, until Enter.
void showRefusal(Program& p, std::string_view why);
// Why a sealed card file was not opened, shown as a refusal.
void showSealRefusal(Program& p, const sealed::SealError& e);

}  // namespace shell
