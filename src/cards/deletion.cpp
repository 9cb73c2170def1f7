// Deleting cards by name, in two passes over the card file. The search reads
// it record by record, offers each card of the name and remembers where the
// confirmed ones lie; only then, with "End of File." on the screen, is the
// replacement opened, and the second pass copies the bytes between the
// dropped records. Neither pass holds more than a record, so a file of any
// length works in constant memory, and a run that ends half-way (a kill, a
// failure that ends the run, a file that ends inside a record) leaves the
// card file exactly as it was.
//
// The records are read as the listing and the letters read them, by the one
// reader, so a card is offered under the name they show. A kept record is
// never written anew: its bytes stay as they were, so it reads back the same
// however another program wrote it, and a dropped record takes with it only
// the bytes its own five items were read from. Records whose bytes are in the
// stored form are told by their quotes, which read as the reader does.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card_file.hpp"
#include "cards/commands.hpp"
#include "console/frame.hpp"
#include "model/card_format.hpp"

namespace cards {

namespace {

// Said where "Record Deleted" would stand, when a confirmed card was kept
// because the file could not be written anew without losing what follows.
constexpr std::string_view EndsInsideARecord = "File ends inside a record - nothing deleted.";

// Only a whole answer of one Y confirms; "yes", "N" and Enter keep the card.
bool confirms(const std::string& answer) { return answer == "Y" || answer == "y"; }

bool confirmDeletion(shell::Program& p, const model::CardRecord& card) {
    console::Console& con = p.con;
    con.clearScreen();
    con.moveCursor(12, 15);
    // Item by item, each placed by the line-width rule on its own: a long
    // line breaks between fields and the name stays at row 12, column 15.
    con.writeText(card.cardName);
    con.writeText(" ");
    con.writeText(card.accountNumber);
    con.writeText(" ");
    con.writeLine(card.expirationDate);
    con.moveCursor(14, 25);
    return confirms(con.readField("Is this the record you want Y/N:", true));
}

// The card file one record at a time, from where it stands. A record in the
// stored form is told by its bytes in the block read ahead, without a copy;
// any other is read by the reading rules.
class RecordWalk {
public:
    explicit RecordWalk(CardReader& in) : in_(in), fast_(!in.sealed()) {}

    enum class Next { Record, End, Broken };
    Next next();
    // Passes over the stored records ahead not named `cardName`, told
    // a block at a time by their quotes alone: most of a search.
    void skipOthers(std::string_view cardName);
    // Fills `card` for a record told by its bytes.
    void readCard();

    // Of the record next() found: where its bytes lie, and either its name
    // (stored; good until the next call) or its fields.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool stored = false;
    std::string_view name;
    model::CardRecord card;

private:
    // The block read ahead, up to the end of the data.
    std::string_view dataAhead();
    bool tellStored(std::string_view data);

    CardReader& in_;
    const bool fast_;
    // Where the block read ahead ends, where the data ends in it (a
    // character 26) and where its first NUL stands: looked for once a
    // block, not once a record.
    std::uint64_t blockEnd_ = ~std::uint64_t{0};
    std::uint64_t dataEnd_ = 0;
    std::uint64_t nul_ = 0;
    std::string carry_;  // a record across two blocks
};

std::string_view RecordWalk::dataAhead() {
    const std::string_view block = in_.peekBlock();
    if (block.empty()) return {};
    const std::uint64_t at = in_.tell();
    if (at + block.size() != blockEnd_) {
        blockEnd_ = at + block.size();
        const auto offset = [&](const void* found) {
            return found ? at + static_cast<std::uint64_t>(static_cast<const char*>(found) - block.data()) : blockEnd_;
        };
        dataEnd_ = offset(std::memchr(block.data(), model::EndOfData, block.size()));
        nul_ = offset(std::memchr(block.data(), '\0', block.size()));
    }
    return block.substr(0, dataEnd_ > at ? static_cast<std::size_t>(dataEnd_ - at) : 0);
}

bool RecordWalk::tellStored(std::string_view data) {
    model::StoredRecord r = model::storedRecordAt(data, nul_ >= start + data.size());
    if (r.form == model::Stored::Incomplete && !data.empty() && dataEnd_ == blockEnd_) {
        // The block ends inside the record: it is put together from the
        // end of this block and the start of the next.
        carry_.assign(data);
        in_.skip(data.size());
        const std::string_view more = dataAhead();
        carry_.append(more);
        r = model::storedRecordAt(carry_);
        if (r.form != model::Stored::Yes) {
            in_.seek(start);
            return false;
        }
        in_.skip(r.length - data.size());
        data = carry_;
    } else if (r.form != model::Stored::Yes) {
        return false;
    } else {
        in_.skip(r.length);
    }
    name = data.substr(1, r.nameLength);
    end = start + r.length;
    return true;
}

void RecordWalk::skipOthers(std::string_view cardName) {
    if (!fast_) return;
    for (;;) {
        const std::uint64_t at = in_.tell();
        std::string_view data = dataAhead();
        // Up to the block's first NUL: beyond it the quotes alone tell nothing.
        if (nul_ < at) return;
        data = data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), nul_ - at)));
        const std::size_t passed = model::storedRecordsBefore(data, cardName);
        in_.skip(passed);
        if (passed == 0 || passed < data.size()) return;
    }
}

RecordWalk::Next RecordWalk::next() {
    if (in_.atEnd()) return Next::End;
    start = in_.tell();
    stored = fast_ && tellStored(dataAhead());
    if (stored) return Next::Record;
    if (!in_.tryRead(card)) return Next::Broken;
    end = in_.tell();
    return Next::Record;
}

void RecordWalk::readCard() {
    if (!stored) return;
    in_.seek(start);
    in_.tryRead(card);
}

struct Span {
    std::uint64_t start, end;
};

struct Search {
    // False when the data ended inside a record, or before the first one.
    bool wholeFile = true;
    std::vector<Span> dropped;
    std::uint64_t dataEnd = 0;
};

// Reads the card file record by record, offering each card of the name.
Search findCardToDelete(shell::Program& p, CardReader& in, const std::string& deleteName) {
    Search s;
    RecordWalk walk(in);
    for (;;) {
        walk.skipOthers(deleteName);
        const RecordWalk::Next next = walk.next();
        if (next == RecordWalk::Next::End) break;
        if (next == RecordWalk::Next::Broken) {
            s.wholeFile = false;
            break;
        }
        if ((walk.stored ? walk.name : std::string_view(walk.card.cardName)) != deleteName) continue;
        walk.readCard();
        if (confirmDeletion(p, walk.card)) s.dropped.push_back({walk.start, walk.end});
    }
    s.dataEnd = in.tell();
    if (in.sealed()) wipeCard(walk.card);
    return s;
}

// Writes every record the search kept: the bytes between the dropped ones.
// False when the file is no longer the one searched: its data no longer
// ends where it did.
bool writeKept(CardReader& in, CardWriter& out, const Search& s) {
    std::uint64_t from = 0;
    const auto keep = [&](std::uint64_t to) {
        if (!in.sealed()) {
            // By the kernel.
            out.copyBytes(in, from, to - from);
            return;
        }
        // A sealed file's plain bytes are only in the reader's memory.
        in.seek(from);
        while (in.tell() < to) {
            const std::string_view block = in.peekBlock();
            if (block.empty()) break;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - in.tell()));
            out.writeBytes(block.substr(0, n));
            in.skip(n);
        }
    };
    for (const Span& d : s.dropped) {
        keep(d.start);
        from = d.end;
    }
    keep(s.dataEnd);
    in.seek(s.dataEnd);
    return in.atEnd();
}

}  // namespace

void deleteCard(shell::Command& c) {
    shell::Program& p = c.run;
    console::Console& con = p.con;
    con.clearScreen();
    con.moveCursor(12, 20);
    const std::string deleteName = con.readField("Enter Credit card name: ", false);

    for (;;) {
        CardReader in = openCardFileForReading(c);
        const std::string readName = c.cardFileName;
        const Search s = findCardToDelete(p, in, deleteName);
        con.moveCursor(18, 34);
        con.writeLine("End of File.");

        // With nothing dropped the file is left alone: a rewrite would give
        // the same records in the same bytes. A file that ends inside a record is left alone too, as
        // writing it anew would lose that record; a confirmed card then
        // gets a word why it is still there.
        if (!s.wholeFile || s.dropped.empty()) {
            if (!s.dropped.empty()) {
                con.moveCursor(16, 41 - static_cast<int>(EndsInsideARecord.size()) / 2);
                con.writeLine(EndsInsideARecord);
            }
            c.abandonFiles();
            break;
        }
        CardWriter out = openCardFileForWriting(c, in);
        // A name typed at the writer's NEW FILE NAME prompt is where the
        // operator wants the cards read to go. Otherwise the writer's lock
        // now keeps the card file as it is; if another run replaced it
        // during the search (this one may have waited for it at DISK NOT
        // READY), or changed it since, the search is made again on what it
        // wrote, rather than that lost: sealed or not, as it is now.
        if ((c.cardFileName != readName || out.replaces(in)) && writeKept(in, out, s)) {
            c.closeFiles();
            con.moveCursor(16, 33);
            con.writeLine("Record Deleted");
            break;
        }
        c.abandonFiles();
    }

    console::drawFrame(con, 20, 28, 25, {" Press ENTER to continue "});
    con.waitForEnter();
}

}  // namespace cards
