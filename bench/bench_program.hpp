#pragma once
// What every benchmark of a command needs: a printer that takes nothing, and
// a program whose data path is a directory of the benchmark's.
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "printer/printer.hpp"
#include "shell/command.hpp"
#include "shell/program.hpp"

namespace bench {

inline std::string cardName(long i) { return "Card " + std::to_string(i); }

// The benchmarks' card number i, one record with its CR LF. Built by appending:
// GCC 12 warns (-Wrestrict, falsely) on a chain of string additions here.
inline std::string cardLine(long i) {
    const std::string n = std::to_string(i);
    std::string line = "\"Card ";
    line += n;
    line += "\",\"4000 1234 5678 ";
    line += n;
    line += "\",\"12/29\",\"";
    line += n;
    line += " Long Street\",\"Springfield, IL 62701\"\r\n";
    return line;
}

class NoPrinter : public printer::Printer {
public:
    void open() override {}
    void deliver(std::string_view, const printer::JobKind&) override {}
};

// Data path `dir` + "/", the screen set up as at start-up.
inline void prepare(shell::Program& p, const std::string& dir) {
    p.cardFile = dir + "/" + std::string(shell::CardFileName);
    p.encodedFile = dir + "/" + std::string(shell::EncodedFileName);
    p.con.selectTextMode();
    p.con.setColors(7, 1);
    p.con.clearScreen();
}

}  // namespace bench
