#include "app/merge_command.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/seal_command.hpp"
#include "cards/card_file.hpp"
#include "dos/cp437.hpp"
#include "dos/disk.hpp"
#include "dos/error.hpp"
#include "model/card_format.hpp"
#include "shell/program.hpp"

namespace app {

// Apart from the other verbs' helpers, which a unity build puts beside these.
namespace {
namespace merging {

// Whatever carries cards is wiped when freed: either file may be sealed.
using Bytes = sealed::WipedString;

struct BytesHash {
    std::size_t operator()(const Bytes& b) const noexcept { return std::hash<std::string_view>{}(b); }
};
using CardKeys = std::unordered_set<Bytes, BytesHash, std::equal_to<>, sealed::WipingAllocator<Bytes>>;

// Why nothing changed, and of which file.
struct Refusal {
    std::string path;
    std::string why;
};

[[noreturn]] void refuse(const std::string& path, std::string why) { throw Refusal{path, std::move(why)}; }

// Runs `f`, a failure of it being a refusal about `path`.
template <class F>
auto about(const std::string& path, F&& f) {
    try {
        return f();
    } catch (const dos::DosError& e) {
        refuse(path, e.what());
    } catch (const sealed::SealError& e) {
        refuse(path, e.what());
    }
}

// A file name as the terminal is given it: a name that came from another
// machine may hold control characters, which are no orders to the terminal.
std::string shown(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return s;
}

Bytes readWhole(dos::InFile& in) {
    Bytes bytes;
    for (std::string_view block; !(block = in.peekBlock()).empty(); in.skip(block.size())) bytes.append(block);
    return bytes;
}

// The data of a card file: up to its first character 26, where every reader
// of it stops.
std::string_view dataOf(std::string_view bytes) { return bytes.substr(0, bytes.find(char(model::EndOfData))); }

// A double quote cannot be stored inside a field (an unquoted item written
// by another program may hold one): it goes, as it does from a typed answer.
void makeStorable(model::CardRecord& card) {
    for (std::string* field : model::fieldsOf(card)) std::erase(*field, '"');
}

// One text for the five fields: a NUL never reaches a field, so it can part
// them.
void keyOf(const model::CardRecord& card, Bytes& key) {
    key.clear();
    for (const std::string* field : model::fieldsOf(card)) {
        key.append(*field);
        key.push_back('\0');
    }
}

// Reads every record of a card file's data into `card` in turn, as the
// listing reads them, calling `each` for it; false, having read nothing,
// when the data is not whole records, one to a line. A blank line is no
// card file's: the listing reads it as an empty item that shifts every later
// field, so it is refused rather than passed over.
template <class Each>
bool forEachCard(std::string_view data, model::CardRecord& card, Each&& each) {
    if (!model::holdsWholeRecords(data, true)) return false;
    model::ByteSource in(data);
    while (!model::atEndOfData(in)) {
        model::readFieldsInto(in, model::fieldsOf(card));
        makeStorable(card);
        each(card);
    }
    return true;
}

// The line that names a card added: enough to tell it from the others and
// to find it in the listing, not its whole account number. Its fields are
// drawn as the listing draws them: another machine's file may hold a
// terminal's escape sequences.
void nameAdded(const model::CardRecord& card, Bytes& lines) {
    lines += "Added: ";
    lines += card.cardName.empty() ? std::string("(no name)") : dos::glyphsToUtf8(card.cardName);
    const std::string_view account = card.accountNumber;
    if (!account.empty()) {
        lines += ", account ending ";
        lines += dos::glyphsToUtf8(account.substr(account.size() - std::min<std::size_t>(4, account.size())));
    }
    if (!card.expirationDate.empty()) {
        lines += ", expires ";
        lines += dos::glyphsToUtf8(card.expirationDate);
    }
    lines += '\n';
}

// What may go between the card file's data and the first card added, in
// the order tried: nothing after a line end; else a line end; else, after
// an unquoted item that ends in LF (which does not end it, nor a CR right
// after it), a space first.
std::vector<std::string_view> separatorsAfter(std::string_view data) {
    if (data.empty()) return {""};
    if (data.ends_with("\r\n")) return {"", "\r\n", " \r\n"};
    return {"\r\n", " \r\n"};
}

// The passphrase questions: each file's asked once, and the card file's
// tried on FILE first, so that two files of one passphrase ask once.
class Unsealing {
public:
    explicit Unsealing(MergeQuestions& ask) : ask_(ask), typed_(sealed::SealKeys::MaxPassphrase) {}
    ~Unsealing() { typed_.wipe(); }

    void open(dos::Disk& disk, dos::InFile& in, const std::string& path) {
        if (!in.sealed()) return;
        about(path, [&] {
            try {
                disk.unseal(in);
                return;
            } catch (const dos::PassphraseNeeded&) {
            }
            if (typed_.size() > 0) {
                hold(disk.sealKeys());
                try {
                    disk.unseal(in);
                    return;
                } catch (const sealed::SealError& e) {
                    if (e.fault() != sealed::SealFault::WrongPassphrase) throw;
                }
            }
            if (!ask_.canAsk()) refuse(path, "no terminal to ask the passphrase on");
            if (!ask_.passphrase("Passphrase of " + shown(path) + ": ", typed_) || typed_.size() == 0)
                refuse(path, "no passphrase given");
            hold(disk.sealKeys());
            disk.unseal(in);
        });
    }

private:
    void hold(sealed::SealKeys& keys) {
        sealed::Secret& buffer = keys.passphraseBuffer();
        buffer.resize(typed_.size());
        std::copy_n(typed_.data(), typed_.size(), buffer.data());
        keys.hold();
    }

    MergeQuestions& ask_;
    sealed::Secret typed_;
};

struct Merged {
    std::size_t added = 0;
    std::size_t there = 0;
    Bytes lines;  // one a card added
};

// The card file's bytes with FILE's cards that it does not hold after its
// own; nothing when no card is new.
Merged merge(const std::string& cardPath, std::string_view card, const std::string& filePath, std::string_view file,
             Bytes& into) {
    model::CardRecord record;
    Bytes key;
    CardKeys held;
    std::size_t cardCount = 0;
    const std::string_view cardData = dataOf(card);
    if (!forEachCard(cardData, record, [&](const model::CardRecord& r) {
            keyOf(r, key);
            held.insert(key);
            ++cardCount;
        }))
        refuse(cardPath, "does not read as records of five fields");

    Merged m;
    Bytes added;
    std::string line;
    std::vector<const Bytes*> addedKeys;
    if (!forEachCard(dataOf(file), record, [&](const model::CardRecord& r) {
            keyOf(r, key);
            const auto [at, fresh] = held.insert(key);
            if (!fresh) {
                ++m.there;
                return;
            }
            addedKeys.push_back(&*at);
            model::formatCardRecord(r, line);
            added += line;
            nameAdded(r, m.lines);
        }))
        refuse(filePath, "not a card file: it does not read as records of five fields");
    sealed::wipeBytes(line.data(), line.capacity());
    m.added = addedKeys.size();
    if (m.added == 0) {
        cards::wipeCard(record);
        return m;
    }

    // What follows a character 26 is never read: it stays behind the cards.
    const std::string_view tail = card.substr(cardData.size());
    for (const std::string_view separator : separatorsAfter(cardData)) {
        into.clear();
        into.reserve(card.size() + separator.size() + added.size());
        into.append(cardData).append(separator).append(added).append(tail);
        // Read back as any reader will: the card file's cards, then the new
        // ones in FILE's order, or it is not written.
        std::size_t n = 0;
        bool same = true;
        const bool whole = forEachCard(dataOf(into), record, [&](const model::CardRecord& r) {
            if (n >= cardCount && n - cardCount < addedKeys.size()) {
                keyOf(r, key);
                same = same && key == *addedKeys[n - cardCount];
            }
            ++n;
        });
        if (whole && same && n == cardCount + m.added) {
            cards::wipeCard(record);
            return m;
        }
    }
    cards::wipeCard(record);
    refuse(cardPath, "its last record ends in a way no card can follow");
}

int mergeInto(const char* dir, const std::string& file, MergeQuestions& ask, std::FILE* out, std::FILE* err) {
    const std::string cardPath = fileInFolder(dir, shell::CardFileName);
    // Two disks, since each file may be sealed under a key of its own and
    // the card file is sealed again under its own.
    dos::Disk cardDisk;
    dos::Disk fileDisk;
    // A card file `seal` listed is not written plain, whatever it is now.
    cardDisk.keepSealedMemoryIn(userSealedMemory());
    try {
        // The writer first: its lock keeps every other writer out from the
        // read to the rename, so a card another run appends meanwhile is
        // not overwritten by the old contents.
        std::unique_ptr<dos::ReplaceWriter> writer = about(cardPath, [&] { return cardDisk.openForReplace(cardPath); });
        std::unique_ptr<dos::InFile> cardIn = about(cardPath, [&] { return cardDisk.openForReading(cardPath); });
        if (!writer->replaces(*cardIn)) refuse(cardPath, "changed while it was read");
        std::unique_ptr<dos::InFile> fileIn = about(file, [&] { return fileDisk.openForReading(file); });
        const dos::FileVersion cardOpened = about(cardPath, [&] { return cardIn->version(); });
        const dos::FileVersion fileOpened = about(file, [&] { return fileIn->version(); });
        if (fileOpened.device == cardOpened.device && fileOpened.inode == cardOpened.inode)
            refuse(file, "this is the card file itself");
        Unsealing unsealing(ask);
        unsealing.open(cardDisk, *cardIn, cardPath);
        unsealing.open(fileDisk, *fileIn, file);
        const Bytes card = about(cardPath, [&] { return readWhole(*cardIn); });
        const Bytes other = about(file, [&] { return readWhole(*fileIn); });
        const dos::FileVersion cardRead = about(cardPath, [&] { return cardIn->version(); });
        const dos::FileVersion fileRead = about(file, [&] { return fileIn->version(); });

        Bytes merged;
        const Merged m = merge(cardPath, card, file, other, merged);
        if (m.added > 0) {
            about(cardPath, [&] {
                if (cardIn->sealed()) writer->seal(cardDisk.sealKeys());
                writer->write(merged);
                // The lock keeps out this program, not a synchroniser, which
                // may have put its copy there meanwhile: that one stays.
                if (!writer->replaces(*cardIn) || cardIn->version() != cardRead)
                    refuse(cardPath, "changed by another program while the merge was at work");
                writer->commit();
            });
        }
        writer.reset();
        // A plain card file is the person's own choice, kept; but the cards
        // of a sealed copy are now stored in the clear, which they should
        // know.
        if (m.added > 0 && fileIn->sealed() && !cardIn->sealed())
            std::fprintf(err,
                         "walletward: %s: the cards of this sealed file were written into the plain card file %s; "
                         "walletward seal seals it\n",
                         shown(file).c_str(), shown(cardPath).c_str());
        std::fprintf(out, "%zu card%s added from %s, %zu already there.\n", m.added, m.added == 1 ? "" : "s",
                     shown(file).c_str(), m.there);
        std::fwrite(m.lines.data(), 1, m.lines.size(), out);
        std::fflush(out);

        // Its cards are in the card file now; the file as it was read can go.
        fileIn.reset();
        if (!ask.yes("Delete " + shown(file) + "? (y/N) ")) return 0;
        try {
            if (!fileDisk.removeVersion(file, fileRead))
                std::fprintf(err, "walletward: %s: changed since it was read; it is still there\n", shown(file).c_str());
        } catch (const dos::DosError& e) {
            std::fprintf(err, "walletward: %s: %s; it is still there\n", shown(file).c_str(), e.what());
        }
        return 0;
    } catch (const Refusal& r) {
        std::fprintf(err, "walletward: %s: %s; nothing changed\n", shown(r.path).c_str(), r.why.c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        // Both files are held whole: a FILE far larger than any card file.
        std::fprintf(err, "walletward: %s: Out of memory; nothing changed\n", shown(file).c_str());
        return 1;
    }
}

}  // namespace merging
}  // namespace

int mergeCardFile(const std::string& file, const char* dir, MergeQuestions& ask, std::FILE* out, std::FILE* err) {
    return merging::mergeInto(dir, file, ask, out, err);
}

}  // namespace app
