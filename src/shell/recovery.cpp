#include "shell/recovery.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "dos/typed_path.hpp"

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

// What a device said about its failure, on row 25 for as long as the prompt
// waits: the prompt keeps its text and its place, and the row is given back
// as it was. Not where the prompt itself stands on row 25. Inside the
// viewport the prompt's own lines may scroll the row up or write over part
// of it: it is followed up, and each cell that still shows the detail is
// given back.
class DetailShown {
public:
    DetailShown(console::Console& con, std::string_view detail) : con_(con) {
        const console::Screen& s = con.screen();
        if (detail.empty()) return;
        if (s.cursorRow() == console::Rows) {
            // The prompt would stand on the row itself (prompts repeated
            // down a viewport that reaches it): the viewport moves up first
            // by the line its answer's Enter would have moved it, so the
            // prompt stands a row higher, where the screen after the answer
            // is the same.
            const int column = s.column();
            if (s.viewportBottom() != console::Rows || s.viewportTop() == console::Rows || column > console::Cols)
                return;
            con.writeLine();
            con.moveCursor(console::Rows - 1, column);
        }
        shown_ = true;
        scrolls_ = s.viewportBottom() == console::Rows ? std::optional(s.scrolls()) : std::nullopt;
        saved_ = con.rowCells(console::Rows);
        con.showOnRow(console::Rows, detail.substr(0, console::Cols));
        shownCells_ = con.rowCells(console::Rows);
    }
    ~DetailShown() {
        if (!shown_) return;
        int row = console::Rows;
        if (scrolls_) {
            const std::uint64_t moved = con_.screen().scrolls() - *scrolls_;
            if (moved > static_cast<std::uint64_t>(console::Rows - con_.screen().viewportTop())) return;
            row -= static_cast<int>(moved);
        }
        console::Console::RowCells now = con_.rowCells(row);
        for (std::size_t c = 0; c < now.size(); ++c)
            if (now[c] == shownCells_[c]) now[c] = saved_[c];
        con_.putRow(row, now);
    }
    DetailShown(const DetailShown&) = delete;
    DetailShown& operator=(const DetailShown&) = delete;

private:
    console::Console& con_;
    bool shown_ = false;
    std::optional<std::uint64_t> scrolls_;  // inside the viewport: the scrolls when shown
    console::Console::RowCells saved_{};
    console::Console::RowCells shownCells_{};
};

// Row 25 while a prompt waits: the reason; beside a NEW FILE NAME prompt, at
// the end of the row, the keys that do not name a file, which the prompt
// does not say itself.
std::string rowBeside(const dos::FileRow& reason, bool asksName) {
    if (reason.empty()) return {};
    constexpr std::string_view Hint = "Enter tries again, Escape gives up";
    return dos::rowNaming(reason.before, reason.path, reason.after, asksName ? Hint : std::string_view());
}

// One failure taken up, from its prompt until the failed operation starts
// again; whatever way the prompt is left, the failure is over.
class FailureTakenUp {
public:
    explicit FailureTakenUp(Program& p) : p_(p) { p_.recovering = true; }
    ~FailureTakenUp() { p_.recovering = false; }
    FailureTakenUp(const FailureTakenUp&) = delete;
    FailureTakenUp& operator=(const FailureTakenUp&) = delete;

private:
    Program& p_;
};

}  // namespace

dos::FileRow reasonOf(const dos::DosError& e, std::string_view name) {
    if (!e.detail().empty()) return e.row();
    if (name.empty()) return {};
    return {{}, std::string(name), ": " + std::string(dos::errorText(e.code()))};
}

Decision handleFailure(Program& p, dos::Code code, std::string_view operation, FileUse use,
                       const dos::FileRow& reason, std::string_view fileName) {
    if (p.recovering) endRunWithReport(p, code, operation);
    const dos::Prompt* prompt = promptFor(code, use);
    if (!prompt) endRunWithReport(p, code, operation);

    std::optional<std::string> answer;
    {
        FailureTakenUp failure(p);
        try {
            // At a NEW FILE NAME prompt Enter alone and Escape do what no
            // other answer to a question does: row 25 says so.
            DetailShown shown(p.con, rowBeside(reason, prompt->asksName));
            if (prompt->asksName)
                answer = p.con.readFileNameOrLeave(prompt->text, prompt->mark);
            else if (p.con.readFieldOrLeave(prompt->text, prompt->mark))
                answer.emplace();
        } catch (const dos::DosError& e) {
            endRunWithReport(p, e.code(), "answering an operator prompt");
        }
    }
    // The way out of a fault that cannot be put right from here: the command
    // is given up, its files left as they were; where that would drop the
    // cards typed, only once the person has agreed.
    if (!answer) {
        giveUpCommand(p);
        return {};
    }

    Decision d;
    // An empty answer is the one the person gives once the cause is put
    // right: the same name is tried again.
    if (prompt->asksName && !answer->empty()) {
        d.kind = Decision::RetryWithName;
        d.name = dos::fileNameTyped(*answer, dos::TypedAt::NewFileName, fileName);
    }
    return d;
}

void giveUpCommand(Program& p) {
    const int cards = p.unwrittenCards;
    if (cards == 0) throw CommandGivenUp{};
    console::Console& con = p.con;
    if (con.screen().column() != 1) con.writeLine();
    con.writeText(cards == 1 ? std::string("THE CARD TYPED WILL NOT BE WRITTEN.")
                             : "THE " + std::to_string(cards) + " CARDS TYPED WILL NOT BE WRITTEN.");
    con.writeText(" GIVE UP (Y/N)");
    const console::Key k = con.waitKey();
    con.writeLine();
    if (k == "Y" || k == "y") throw CommandGivenUp{};
}

void handleSealFault(Program& p, const sealed::SealError& e) {
    std::string_view text;
    switch (e.fault()) {
        case sealed::SealFault::WrongPassphrase: text = "WRONG PASSPHRASE. PRESS ENTER TO TRY AGAIN."; break;
        case sealed::SealFault::Damaged:
        case sealed::SealFault::Overlimit: text = "SEALED FILE DAMAGED. MEND IT AND PRESS ENTER."; break;
        case sealed::SealFault::NewerVersion: text = "SEALED FILE OF A NEWER VERSION. PRESS ENTER."; break;
        case sealed::SealFault::NoMemory: text = "NOT ENOUGH MEMORY FOR THE SEALED FILE. PRESS ENTER."; break;
        case sealed::SealFault::WouldBePlain: text = "CARD FILE NO LONGER SEALED. SEAL IT AND PRESS ENTER."; break;
    }
    bool left = false;
    {
        FailureTakenUp failure(p);
        p.con.writeLine();
        left = !p.con.readFieldOrLeave(text, false);
    }
    if (left) giveUpCommand(p);
}

void endRunWithReport(Program& p, dos::Code code, std::string_view operation) {
    console::Console& con = p.con;
    p.recovering = false;
    if (con.screen().column() != 1) con.writeLine();
    std::string line(dos::errorText(code));
    line += ' ';
    line += p.where;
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
