#include "shell/recovery.hpp"

#include <chrono>
#include <string>

namespace shell {

namespace {

struct Prompt {
    const char* text;
    bool mark;
    bool asksName;  // the answer may be a new file name
};

constexpr Prompt DeviceNotReady{"DEVICE NOT READY. FIX AND PRESS ENTER.", false, false};
constexpr Prompt NewNameNotFound{"FILE NOT FOUND. NEW FILE NAME", true, true};
constexpr Prompt NewNameBad{"BAD FILE NAME. NEW FILE NAME", true, true};
constexpr Prompt BadDisk{"BAD DISK. REPLACE AND PRESS ENTER.", false, false};
constexpr Prompt DiskFull{"DISK FULL. REPLACE AND PRESS ENTER.", false, false};
constexpr Prompt WriteProtected{"DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.", false, false};
constexpr Prompt DiskNotReady{"DISK NOT READY. FIX AND PRESS ENTER.", false, false};

// The recovery table. A missing path (76), or a directory where a file
// should be (75), would end the run on the PC; here they get the NEW FILE
// NAME prompt, so a mistyped data path costs a prompt, not every card typed.
const Prompt* promptFor(int code, FileUse use) {
    switch (code) {
        case dos::DeviceTimeout:
        case dos::DeviceFault:
        case dos::OutOfPaper: return &DeviceNotReady;
        case dos::FileNotFound: return &NewNameNotFound;
        case dos::DeviceIoError:
        case dos::DiskMediaError: return &BadDisk;
        case dos::DiskFull:
        case dos::TooManyFiles: return &DiskFull;
        case dos::BadFileName: return &NewNameBad;
        case dos::PermissionDenied: return &WriteProtected;
        case dos::DiskNotReady: return &DiskNotReady;
        case dos::PathNotFound:
        case dos::PathFileAccessError:
            if (use == FileUse::Reading) return &NewNameNotFound;
            if (use == FileUse::Creating) return &NewNameBad;
            return nullptr;
        default: return nullptr;
    }
}

}  // namespace

void installErrorRecovery(Program& p) {
    p.recovering = false;
    if (p.command.empty()) p.command = "at start-up";
}

Decision handleFailure(Program& p, int code, std::string_view operation, FileUse use, bool mayGiveUp) {
    if (p.recovering) endRunWithReport(p, code, operation);
    const Prompt* prompt = promptFor(code, use);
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

void endRunWithReport(Program& p, int code, std::string_view operation) {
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
