#pragma once
// The card file's bytes: how a record is written, and how items are read
// back. Pure: the reader works on any source of bytes with peek() and get()
// (each -1 at the physical end) and peekBlock() and skip() (the bytes read
// ahead, empty at the end, and consuming some of them), so it can be tested
// and fuzzed on its own.
//
// Written: every field between double quotes, commas between, CR LF after.
// Read: items, five to a record, without regard to lines; the data ends at
// the physical end or the first character 26.
#include <algorithm>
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

namespace detail {
template <class Source>
int nextByte(Source& in) {
    return atEndOfData(in) ? -1 : in.get();
}
// The text of a quoted item up to its closing quote, which is consumed, or
// to the end of the data; NULs are dropped. Most of a card file is such
// text, so it is taken a run at a time from the bytes read ahead.
template <class Source>
void readQuotedText(Source& in, std::string& text) {
    for (;;) {
        const std::string_view block = in.peekBlock();
        if (block.empty()) return;
        std::size_t n = 0;
        while (n < block.size() && block[n] != '"' && block[n] != EndOfData && block[n] != '\0') ++n;
        text.append(block.data(), n);
        in.skip(n);
        if (n == block.size()) continue;
        if (block[n] == EndOfData) return;
        in.skip(1);
        if (block[n] == '"') return;
    }
}

}  // namespace detail

// Reads the next item into `text`, reusing its buffer. False, with `text`
// untouched, when the data ends before the item's first character (reading
// past the end of the file).
template <class Source>
bool readItemInto(Source& in, std::string& text) {
    using detail::nextByte;
    while (!atEndOfData(in) && in.peek() == ' ') in.get();
    if (atEndOfData(in)) return false;

    text.clear();
    if (in.peek() == '"') {
        in.get();
        detail::readQuotedText(in, text);
        while (!atEndOfData(in) && in.peek() == ' ') in.get();
        if (!atEndOfData(in)) {
            if (in.peek() == ',') {
                in.get();
            } else if (in.peek() == '\r') {
                in.get();
                if (!atEndOfData(in) && in.peek() == '\n') in.get();
            }
        }
        return true;
    }

    bool afterLf = false;
    for (int c; (c = nextByte(in)) >= 0;) {
        if (c == ',') break;
        if (c == '\r') {
            if (afterLf) {  // a CR right after LFs belongs to them
                afterLf = false;
                continue;
            }
            if (!atEndOfData(in) && in.peek() == '\n') in.get();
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
        return true;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, b);
    return true;
}

// The next item, or nothing when the data ends before the item's first
// character.
template <class Source>
std::optional<std::string> readItem(Source& in) {
    std::string text;
    if (!readItemInto(in, text)) return std::nullopt;
    return text;
}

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

private:
    std::string_view bytes_;
    std::size_t block_;
    std::size_t pos_ = 0;
};

}  // namespace model
