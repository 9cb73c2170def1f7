#include "cards/card_file.hpp"

#include "model/card_format.hpp"
#include "dos/error.hpp"
#include "shell/prompts.hpp"
#include "shell/recovery.hpp"

namespace cards {

using shell::FileUse;
using shell::Program;

namespace {

constexpr std::string_view Reading = "reading the card file";
constexpr std::string_view Writing = "writing the card file";

dos::InFile& in(Program& p) {
    if (!p.reading) throw dos::DosError(dos::BadFileMode);
    return *p.reading;
}

dos::ReplaceWriter& out(Program& p) {
    if (!p.writing) throw dos::DosError(dos::BadFileMode);
    return *p.writing;
}

// Reads the fields given from where the file stands. A failed read starts
// again where it first started, so a retry reads the same items. Answers
// how many fields were read before the data ended.
template <std::size_t N>
std::size_t readFields(Program& p, const std::array<std::string*, N>& fields) {
    dos::InFile& file = in(p);
    const std::uint64_t start = file.tell();
    return shell::guarded(p, Reading, [&] {
        file.seek(start);
        std::size_t n = 0;
        // Straight into the fields, whose buffers a caller reading record
        // after record into one place reuses.
        for (std::string* f : fields) {
            if (!model::readItemInto(file, *f)) break;
            ++n;
        }
        return n;
    });
}

}  // namespace

void openCardFileForReading(Program& p) {
    shell::guardedFile(p, "opening the card file", p.cardFileName, FileUse::Reading, true,
                       [&](const std::string& name) { p.reading = p.disk.openUnsealed(name); });
}

void openCardFileForAppend(Program& p) {
    // Giving up here would throw away the cards just typed: an empty answer
    // at a NEW FILE NAME prompt tries the same name again.
    shell::guardedFile(p, "opening the card file for appending", p.cardFileName, FileUse::Creating, false,
                       [&](const std::string& name) { p.writing = p.disk.openForAppend(name); });
}

void openCardFileForWriting(Program& p) {
    // What was read from a sealed file is written sealed again.
    const bool sealed = p.reading && p.reading->sealed();
    shell::guardedFile(p, "opening the card file for writing", p.cardFileName, FileUse::Creating, true,
                       [&](const std::string& name) {
                           p.writing = sealed ? p.disk.openSealedForReplace(name) : p.disk.openForReplace(name);
                       });
}

bool tryReadCardItem(Program& p, std::string& field) {
    return readFields(p, std::array<std::string*, 1>{&field}) == 1;
}

bool tryReadCardRecord(Program& p, model::CardRecord& record) {
    return readFields(p, model::fieldsOf(record)) == 5;
}

void readCardRecord(Program& p, int slot) {
    if (!tryReadCardRecord(p, p.table[slot])) shell::endRunWithReport(p, dos::InputPastEnd, Reading);
}

void writeCardRecord(Program& p, const model::CardRecord& record) {
    dos::ReplaceWriter& file = out(p);
    // One buffer for every line, so that streaming a large file allocates
    // nothing per record.
    thread_local std::string line;
    model::formatCardRecord(record, line);
    // One write, all or nothing: a retry adds the line once.
    shell::guarded(p, Writing, [&] { file.write(line); });
}

void writeCardRecord(Program& p, int slot) { writeCardRecord(p, p.table[slot]); }

bool cardFileAtEnd(Program& p) {
    dos::InFile& file = in(p);
    return shell::guarded(p, Reading, [&] { return model::atEndOfData(file); });
}

bool isEndWord(const std::string& name) { return name == "END" || name == "end"; }

void appendNewCards(Program& p) {
    shell::promptInsertDataDisk(p);
    openCardFileForAppend(p);
    for (int k = 1; k <= model::MaxCards; ++k) {
        if (isEndWord(p.table[k].cardName)) break;
        writeCardRecord(p, k);
    }
    shell::closeAllFiles(p);
}

}  // namespace cards
