#pragma once
// The card file's bytes, the one place of their grammar: how a record is
// written, how items and records are read back, what counts as whole records, and which records can be copied as they were read. Pure: the reader works on any source of bytes with peek() and get()
// (each -1 at the physical end) and peekBlock() and skip() (the bytes read
// ahead, empty at the end, and consuming some of them), so it can be tested
// and fuzzed on its own.
//
// Written: every field between double quotes, commas between, CR LF after.
// Read: items, five to a record, without regard to lines; the data ends at
// the physical end or the first character 26.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/card_table.hpp"

namespace model {

inline constexpr int EndOfData = 26;

// One record line: 16 bytes plus the lengths of the five fields.
std::string formatCardRecord(const CardRecord& record);
// The same into `line`, reusing its buffer.
void formatCardRecord(const CardRecord& record, std::string& line);

template <class Source>
bool atEndOfData(Source& in) {
    int c = in.peek();
    return c < 0 || c == EndOfData;
}

// How the reading rules ended an item.
enum class ItemEnd {
    None,      // no item: the data ended before its first character
    Comma,     // a comma, consumed
    LineEnd,   // a CR, consumed with an LF directly after it
    DataEnd,   // the end of the data
    Unclosed,  // the end of the data inside the item's quotes
    Left,      // its closing quote followed by another character, left unread
};

namespace detail {
template <class Source>
int nextByte(Source& in) {
    return atEndOfData(in) ? -1 : in.get();
}
// The text of a quoted item up to its closing quote, which is consumed, or
// to the end of the data (false); NULs are dropped. Most of a card file is
// such text, so it is taken a run at a time from the bytes read ahead.
template <class Source>
bool readQuotedText(Source& in, std::string& text) {
    for (;;) {
        const std::string_view block = in.peekBlock();
        if (block.empty()) return false;
        std::size_t n = 0;
        while (n < block.size() && block[n] != '"' && block[n] != EndOfData && block[n] != '\0') ++n;
        text.append(block.data(), n);
        in.skip(n);
        if (n == block.size()) continue;
        if (block[n] == EndOfData) return false;
        in.skip(1);
        if (block[n] == '"') return true;
    }
}

}  // namespace detail

// Reads the next item into `text`, reusing its buffer, and tells how it
// ended. ItemEnd::None, with `text` untouched, when the data ends before the
// item's first character (reading past the end of the file).
template <class Source>
ItemEnd readItemEnding(Source& in, std::string& text) {
    using detail::nextByte;
    while (!atEndOfData(in) && in.peek() == ' ') in.get();
    if (atEndOfData(in)) return ItemEnd::None;

    text.clear();
    if (in.peek() == '"') {
        in.get();
        if (!detail::readQuotedText(in, text)) return ItemEnd::Unclosed;
        while (!atEndOfData(in) && in.peek() == ' ') in.get();
        if (atEndOfData(in)) return ItemEnd::DataEnd;
        if (in.peek() == ',') {
            in.get();
            return ItemEnd::Comma;
        }
        if (in.peek() != '\r') return ItemEnd::Left;
        in.get();
        if (!atEndOfData(in) && in.peek() == '\n') in.get();
        return ItemEnd::LineEnd;
    }

    ItemEnd end = ItemEnd::DataEnd;
    bool afterLf = false;
    for (int c; (c = nextByte(in)) >= 0;) {
        if (c == ',') {
            end = ItemEnd::Comma;
            break;
        }
        if (c == '\r') {
            if (afterLf) {  // a CR right after LFs belongs to them
                afterLf = false;
                continue;
            }
            if (!atEndOfData(in) && in.peek() == '\n') in.get();
            end = ItemEnd::LineEnd;
            break;
        }
        if (c == '\n') {
            afterLf = true;
            continue;
        }
        afterLf = false;
        if (c != 0) text.push_back(static_cast<char>(c));
    }
    // Leading spaces and tabs go, trailing spaces only.
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) {
        text.clear();
        return end;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, b);
    return end;
}

// As readItemEnding; false when the data ends before the item's first
// character.
template <class Source>
bool readItemInto(Source& in, std::string& text) {
    return readItemEnding(in, text) != ItemEnd::None;
}

// The next item, or nothing when the data ends before the item's first
// character.
template <class Source>
std::optional<std::string> readItem(Source& in) {
    std::string text;
    if (!readItemInto(in, text)) return std::nullopt;
    return text;
}

// Reads items into `fields` in turn, as far as the data holds them, and
// answers how many were read: a record is the next five items, wherever the
// lines end. The one reading of records, so that every command that reads a
// card file sees the same cards in it.
template <class Source, std::size_t N>
std::size_t readFieldsInto(Source& in, const std::array<std::string*, N>& fields) {
    std::size_t n = 0;
    for (std::string* f : fields) {
        if (!readItemInto(in, *f)) break;
        ++n;
    }
    return n;
}

// True when `bytes`, read by the rules above, are whole records: five items
// to a line, the first four ended by commas and the fifth by a line end (the
// last also by the end of the data); no closing quote followed by anything
// but a separator, no quote left open, no character 26. A blank line is an
// empty item ended by a line end, so bytes that hold one are not.
// With `whole` false the bytes are the start of a longer file, and a record
// they end inside counts for as much of it as they hold.
bool holdsWholeRecords(std::string_view bytes, bool whole);
// True when `bytes` are nothing but records exactly as formatCardRecord
// writes them (storedRecordAt), at least one of them whole; with `whole`
// false the bytes are the start of a longer file, and the last record may
// be cut short.
bool allStoredRecords(std::string_view bytes, bool whole);

// The lines of `bytes` that hold one record each as another program may
// write them: five items, quoted or not, separated by commas and ended by
// CR LF, LF alone or CR alone (quotes keep what they hold, line ends
// included, as the reader does). Looser than the reading rules, which take
// no LF after a closing quote: it counts what was meant to be records, not
// how they read back.
struct RecordLines {
    std::size_t ended = 0;  // ended by a line end
    bool unended = false;   // the last line is one without its line end
};
// With `whole` false a line cut short by the end of the bytes is not one.
RecordLines recordLinesIn(std::string_view bytes, bool whole);

// Whether `bytes` begin with a record exactly as formatCardRecord writes it,
// whose fields read back to those bytes again: every field quoted, holding
// no quote, NUL or character 26, no space around the commas, CR LF after.
// Such a record can be copied as it was read.
enum class Stored {
    Yes,         // `length` bytes are that record; its name is at 1
    No,          // it is not
    Incomplete,  // the bytes end before the record could be told
};
struct StoredRecord {
    Stored form;
    std::size_t length = 0;
    std::size_t nameLength = 0;
};
// `clean`: the caller knows the bytes hold no NUL and no character 26, so
// only the quotes need finding.
StoredRecord storedRecordAt(std::string_view bytes, bool clean = false);

// How many bytes at the start of `bytes`, which hold no NUL and no character
// 26, are whole records in the stored form none of which is named `name`:
// there begins the first record of that name, or the first one that is not
// in the stored form or not whole in `bytes`. As storedRecordAt would tell
// them one by one, but found by their quotes 64 bytes at a time, so a
// search goes at the speed of reading memory.
std::size_t storedRecordsBefore(std::string_view bytes, std::string_view name);

// What makes a card file's last line whole when it has no line end (a
// record cut short, as a disk that filled up left it): its open quote
// closed, empty fields up to the record's five, CR LF. What is appended
// after it then reads as records of their own, and the line's own bytes
// stay as they are: a card with the name it got so far.
std::string joinLastLine(std::string_view lastLine);

// A source over bytes in memory, for tests and for whole small files; it
// hands out at most `block` bytes at a time, as a file read in blocks does.
class ByteSource {
public:
    explicit ByteSource(std::string_view bytes, std::size_t block = std::string_view::npos)
        : bytes_(bytes), block_(block) {}
    int peek() const { return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_]) : -1; }
    int get() { return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_++]) : -1; }
    std::string_view peekBlock() const { return bytes_.substr(std::min(pos_, bytes_.size()), block_); }
    void skip(std::size_t n) { pos_ += std::min(n, bytes_.size() - pos_); }
    std::size_t position() const { return pos_; }
    std::size_t tell() const { return pos_; }
    void seek(std::size_t offset) { pos_ = std::min(offset, bytes_.size()); }

private:
    std::string_view bytes_;
    std::size_t block_;
    std::size_t pos_ = 0;
};

}  // namespace model
