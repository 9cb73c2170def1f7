#include "cards/card_file.hpp"

#include <cstdint>

#include "dos/error.hpp"
#include "model/card_format.hpp"
#include "sealed/sealed.hpp"
#include "shell/prompts.hpp"
#include "shell/recovery.hpp"

namespace cards {

using shell::FileUse;

namespace {

constexpr std::string_view Reading = "reading the card file";
constexpr std::string_view Writing = "writing the card file";

}  // namespace

// Reads the fields given from where the file stands. A failed read starts
// again where it first started, so a retry reads the same items. Answers
// how many fields were read before the data ended.
template <std::size_t N>
std::size_t CardReader::readFields(const std::array<std::string*, N>& fields) {
    const std::uint64_t start = file_.tell();
    return shell::guarded(run_, Reading, [&] {
        file_.seek(start);
        // Straight into the fields, whose buffers a caller reading record
        // after record into one place reuses.
        return model::readFieldsInto(file_, fields);
    });
}

bool CardReader::tryReadItem(std::string& field) { return readFields(std::array<std::string*, 1>{&field}) == 1; }

bool CardReader::tryRead(model::CardRecord& record) { return readFields(model::fieldsOf(record)) == 5; }

void CardReader::read(model::CardRecord& record) {
    if (!tryRead(record)) shell::endRunWithReport(run_, dos::InputPastEnd, Reading);
}

bool CardReader::atEnd() {
    return shell::guarded(run_, Reading, [&] { return model::atEndOfData(file_); });
}

std::string_view CardReader::peekBlock() {
    return shell::guarded(run_, Reading, [&] { return file_.peekBlock(); });
}

void CardWriter::writeBytes(std::string_view bytes) {
    shell::guarded(run_, Writing, [&] { file_.write(bytes); });
}

void CardWriter::copyBytes(const CardReader& in, std::uint64_t from, std::uint64_t length) {
    if (!replacing_) throw dos::DosError(dos::IllegalFunctionCall);
    shell::guarded(run_, Writing, [&] { replacing_->copyRange(in.file(), from, length); });
}

void CardWriter::write(const model::CardRecord& record) {
    model::formatCardRecord(record, line_);
    // One write, all or nothing: a retry adds the line once.
    shell::guarded(run_, Writing, [&] { file_.write(line_); });
    // A sealing writer holds its plain bytes in secret memory; the line
    // is not left behind either.
    if (file_.sealing()) sealed::wipeBytes(line_.data(), line_.size());
}

void wipeCard(model::CardRecord& card) {
    for (std::string* field : model::fieldsOf(card)) {
        sealed::wipeBytes(field->data(), field->capacity());
        field->clear();
    }
}

CardReader openCardFileForReading(shell::Command& c) {
    dos::Disk& disk = c.run.disk;
    return {c.run, shell::guardedFile(c.run, "opening the card file", c.cardFileName, FileUse::Reading,
                                      shell::CardFileName, [&](const std::string& name) -> dos::InFile& {
                                          return c.keep(disk.openUnsealed(name));
                                      })};
}

void checkSealedCardFile(shell::Command& c) {
    // A card file that cannot be looked at is a failure like any other, so
    // that a sealed one is never taken for plain.
    const bool sealed = shell::guardedNaming(c.run, "opening the card file", c.cardFileName,
                                             [&] { return c.run.disk.isSealed(c.cardFileName); });
    if (!sealed) return;
    openCardFileForReading(c);
    c.closeFiles();
}

CardWriter openCardFileForAppend(shell::Command& c) {
    dos::Disk& disk = c.run.disk;
    // The cards typed wait in the table through a sealed file's faults too:
    // one sealed anew or rekeyed by another run meanwhile asks for its
    // passphrase again, and what goes wrong then is said and tried again.
    return {c.run, shell::guardedSealed(c.run, [&]() -> dos::AppendWriter& {
                return shell::guardedFile(c.run, "opening the card file for appending", c.cardFileName,
                                          FileUse::Creating, shell::CardFileName,
                                          [&](const std::string& name) -> dos::AppendWriter& {
                                              return c.keep(disk.openForAppend(name, model::joinLastLine));
                                          });
            })};
}

CardWriter openCardFileForWriting(shell::Command& c, const CardReader& readFrom) {
    dos::Disk& disk = c.run.disk;
    const bool sealed = readFrom.sealed();
    return {c.run, shell::guardedFile(c.run, "opening the card file for writing", c.cardFileName,
                                      FileUse::Creating, shell::CardFileName, [&](const std::string& name) -> dos::ReplaceWriter& {
                                          return c.keep(sealed ? disk.openSealedForReplace(name)
                                                               : disk.openForReplace(name));
                                      })};
}

bool isEndWord(const std::string& name) { return name == "END" || name == "end"; }

void appendNewCards(shell::Command& c) {
    shell::promptInsertDataDisk(c.run);
    int count = 0;
    while (count < model::MaxCards && !isEndWord(c.run.table[count + 1].cardName)) ++count;
    appendCards(c, count);
}

void appendCards(shell::Command& c, int count) {
    CardWriter out = openCardFileForAppend(c);
    for (int k = 1; k <= count; ++k) out.write(c.run.table[k]);
    c.closeFiles();
}

}  // namespace cards
