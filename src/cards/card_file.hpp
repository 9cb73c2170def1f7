#pragma once
// The card file as the commands use it, under the running command's card
// file name (Command::cardFileName). Every failure goes to the recovery; a
// retried read starts again at the item it first started at, a retried
// write leaves the bytes as if the first attempt had succeeded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/disk.hpp"
#include "model/card_table.hpp"
#include "shell/command.hpp"
#include "shell/program.hpp"

namespace cards {

// Reads of the card file a command opened and keeps.
class CardReader {
public:
    CardReader(shell::Program& run, dos::InFile& file) : run_(run), file_(file) {}

    // Reading past the end of the data is "Input past end of file" (62),
    // which the recovery does not recover: callers that must not end the run
    // there ask atEnd() first or use the try forms.
    void read(model::CardRecord& record);
    // As above, but answer false instead of failing when the data ends before
    // an item; what was read of the record stays in it.
    bool tryRead(model::CardRecord& record);
    bool tryReadItem(std::string& field);
    bool atEnd();
    bool sealed() const { return file_.sealed(); }

    // The file's bytes as they stand, for a command that copies records as
    // they were read: the bytes read ahead (empty at the physical end), good
    // until the next call that reads, consumed by skip().
    std::string_view peekBlock();
    void skip(std::size_t n) { file_.skip(n); }
    std::uint64_t tell() const { return file_.tell(); }
    void seek(std::uint64_t offset) { file_.seek(offset); }
    const dos::InFile& file() const { return file_; }

private:
    template <std::size_t N>
    std::size_t readFields(const std::array<std::string*, N>& fields);

    shell::Program& run_;
    dos::InFile& file_;
};

// Writes to the replacement of the card file, or to an append to it, that a
// command opened and keeps.
class CardWriter {
public:
    CardWriter(shell::Program& run, dos::ReplaceWriter& file) : run_(run), file_(file), replacing_(&file) {}
    CardWriter(shell::Program& run, dos::AppendWriter& file) : run_(run), file_(file) {}
    void write(const model::CardRecord& record);
    // Bytes already in the record format, as they were read.
    void writeBytes(std::string_view bytes);
    // The same straight from the plain card file `in` reads: `length` bytes
    // from `from`, copied without passing through this process.
    void copyBytes(const CardReader& in, std::uint64_t from, std::uint64_t length);
    bool replaces(const CardReader& in) const { return file_.replaces(in.file()); }

private:
    shell::Program& run_;
    dos::OutFile& file_;
    dos::ReplaceWriter* replacing_ = nullptr;  // what copyBytes needs: a replacement, not an append
    // One buffer for every line, so that streaming a large file allocates
    // nothing per record.
    std::string line_;
};

// Zeroes the fields' memory and empties them: for cards read from a sealed
// file, once they are no longer needed.
void wipeCard(model::CardRecord& card);

CardReader openCardFileForReading(shell::Command& c);
// For a command that asks its questions before it opens the card file: a
// sealed card file is opened and closed at once (its passphrase asked, the
// file checked whole), so that a wrong passphrase or a damaged file costs no
// typing. Does nothing for any other file.
void checkSealedCardFile(shell::Command& c);
CardWriter openCardFileForAppend(shell::Command& c);
// What was read from a sealed file is written sealed again.
CardWriter openCardFileForWriting(shell::Command& c, const CardReader& readFrom);

// The end of the entry: insert-disk wait, append slots 1 up to the end word,
// close. Returns to the caller, which goes back to the main menu.
void appendNewCards(shell::Command& c);
// The append alone: slots 1 to `count` after the card file's data, closed.
void appendCards(shell::Command& c, int count);

bool isEndWord(const std::string& name);

}  // namespace cards
