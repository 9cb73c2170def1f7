#pragma once
// The typesetting program of the PDF route (walletward-typeset), run once
// for each job: the job on its standard input, the document on its output.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "sealed/sealed.hpp"

namespace printer {

struct TypesetterRun {
    int status = 0;         // as waitpid gives it
    // What it wrote on its standard output, wiped as it grows and when it
    // goes: the document holds what the job held.
    sealed::WipedString document;
    std::string said;       // the start of its standard error
    bool timedOut = false;  // still running at its time limit: ended
};

// Where the typesetter is: installed, in the program's libexec folder; in a
// build tree, beside the running program. "" when neither has it.
std::string typesetterProgram();

// Runs `program` with `args` and `job` on its standard input, until it ends
// or `timeout` has passed (then its process group is killed). It gets a
// process group of its own, which stopPrintCommand() ends as it ends a print
// command. Throws DosError 24 when it cannot be started.
TypesetterRun runTypesetter(const std::string& program, const std::vector<std::string>& args, std::string_view job,
                            std::chrono::milliseconds timeout);

}  // namespace printer
