#pragma once
// What lives for one command: made when the menu starts the command and
// destroyed when it ends, however it ends (it returns, it is given up, the
// run ends in a report). The command's files are held here, so its end
// closes what is still open and throws away a replacement it did not
// commit: the card file is left as it was unless the command committed.
#include <concepts>
#include <memory>
#include <string>
#include <string_view>

#include "dos/disk.hpp"
#include "shell/program.hpp"

namespace shell {

class Command {
public:
    // The run stands in `name` ("in the card listing") until the command ends.
    Command(Program& program, std::string_view name);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    Program& run;

    // The names this command uses, from the data path. A name typed at a NEW
    // FILE NAME prompt replaces one of them for the rest of the command.
    std::string cardFileName;
    std::string encodedFileName;

    // Takes an opened file into the command's keeping (one to read and one
    // to write; the card commands use one at a time, the scrambler both).
    // Reads and writes go through the answer.
    dos::InFile& keep(std::unique_ptr<dos::InFile> file);
    template <class Writer>
        requires std::derived_from<Writer, dos::OutFile>
    Writer& keep(std::unique_ptr<Writer> file) {
        Writer& w = *file;
        writing_ = std::move(file);
        return w;
    }

    // Closes every file kept and the output channel, writing out what is
    // buffered and adding nothing. Retryable: what was closed stays closed.
    void closeFiles();
    // Closes everything without writing anything out: a command given up
    // leaves every file as it was.
    void abandonFiles();
    bool keepsFiles() const { return reading_ || writing_; }

private:
    std::string outerPlace_;
    std::unique_ptr<dos::InFile> reading_;
    std::unique_ptr<dos::OutFile> writing_;
};

}  // namespace shell
