#include "shell/recovery.hpp"

#include <chrono>
#include <string>

namespace shell {

namespace {

// The recovery of the table in dos/error.cpp. A missing path (76), or a
// directory where a file should be (75), would end the run on the PC; here
// opening a file gets the NEW FILE NAME prompt, so a mistyped data path
// costs a prompt, not every card typed.
const dos::Prompt* promptFor(dos::Code code, FileUse use) {
    const dos::Recovery r = dos::recoveryOf(code);
    switch (use) {
        case FileUse::Reading: return r.reading;
        case FileUse::Creating: return r.creating;
        case FileUse::Other: break;
    }
    return r.other;
}

}  // namespace

void installErrorRecovery(Program& p) {
    p.recovering = false;
    if (p.command.empty()) p.command = "at start-up";
}

Decision handleFailure(Program& p, dos::Code code, std::string_view operation, FileUse use, bool mayGiveUp) {
    if (p.recovering) endRunWithReport(p, code, operation);
    const dos::Prompt* prompt = promptFor(code, use);
    if (!prompt) endRunWithReport(p, code, operation);

    p.recovering = true;
    std::string answer;
    try {
        answer = p.con.readField(prompt->text, prompt->mark);
    } catch (const dos::DosError& e) {
        endRunWithReport(p, e.code(), "answering an operator prompt");
    }
    p.recovering = false;

    Decision d;
    if (prompt->asksName) {
        if (!answer.empty()) {
            d.kind = Decision::RetryWithName;
            d.name = answer;
        } else if (mayGiveUp) {
            d.kind = Decision::GiveUp;
        }
    }
    return d;
}

void endRunWithReport(Program& p, dos::Code code, std::string_view operation) {
    console::Console& con = p.con;
    p.recovering = false;
    if (con.screen().column() != 1) con.writeLine();
    std::string line(dos::errorText(code));
    line += ' ';
    line += p.command;
    if (!operation.empty()) {
        line += ", ";
        line += operation;
    }
    con.writeLine(line);
    con.writeLine();
    con.writeText("Hit any key to return to system");
    // A key typed in a hurry before the report was readable must not end it.
    con.pause(std::chrono::milliseconds(500));
    while (!con.pollKey().empty()) {
    }
    con.waitKey();
    con.writeLine();
    throw RunEnded{1};
}

}  // namespace shell
