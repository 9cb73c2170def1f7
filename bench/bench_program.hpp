#pragma once
// What every benchmark of a command needs: a printer that takes nothing, and
// a program whose data path is a directory of the benchmark's.
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/printer.hpp"
#include "shell/command.hpp"
#include "shell/program.hpp"

namespace bench {

class NoPrinter : public console::Printer {
public:
    void open() override {}
    void deliver(std::string_view, const console::JobKind&) override {}
};

// Data path `dir` + "/", the screen set up as at start-up.
inline void prepare(shell::Program& p, const std::string& dir) {
    p.dataPath = dir + "/";
    p.con.selectTextMode();
    p.con.setColors(7, 1);
    p.con.clearScreen();
}

}  // namespace bench
