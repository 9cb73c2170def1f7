#pragma once
#include "console/channel.hpp"
#include "shell/program.hpp"

namespace shell {

enum class OutputDevice { screen, printer };

// Screen or printer for a listing; opens outputChannel and ends with the
// insert-disk wait.
OutputDevice chooseOutputDevice(Program& p);
void promptPrinterReady(Program& p);
void promptInsertDataDisk(Program& p);

}  // namespace shell
