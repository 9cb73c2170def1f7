/*
 * Ties a command's files and its place in the run to the life of one object. closeFiles() commits
 * the writer and then delivers the output; the destructor abandons whatever is still held and puts
 * the outer place back.
 */
#include "shell/command.hpp"

#include <utility>

#include "shell/recovery.hpp"

namespace shell {

Command::Command(Program& program, std::string_view name)
    : run(program),
      cardFileName(program.cardFile),
      encodedFileName(program.encodedFile),
      outerPlace_(std::exchange(program.where, std::string(name))) {}

Command::~Command() {
    abandonFiles();
    run.where = std::move(outerPlace_);
}

dos::InFile& Command::keep(std::unique_ptr<dos::InFile> file) {
    reading_ = std::move(file);
    return *reading_;
}

void Command::closeFiles() {
    reading_.reset();
    if (writing_) {
        // The writer is let go only after this returns, so a throw leaves it held for another
        // call.
        guarded(run, "writing out the files", [&] { writing_->commit(); });
        writing_.reset();
    }
    if (run.outputChannel.isOpen()) guarded(run, "printing", [&] { run.outputChannel.close(); });
}

void Command::abandonFiles() {
    reading_.reset();
    if (writing_) {
        writing_->abandon();
        writing_.reset();
    }
    run.outputChannel.discard();
}

}  // namespace shell
