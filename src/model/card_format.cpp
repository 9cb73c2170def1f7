#include "model/card_format.hpp"

#include <array>
#include <cstring>

namespace model {

std::string formatCardRecord(const CardRecord& r) {
    std::string line;
    formatCardRecord(r, line);
    return line;
}

void formatCardRecord(const CardRecord& r, std::string& line) {
    const auto fields = fieldsOf(r);
    std::size_t length = 16;
    for (const std::string* f : fields) length += f->size();
    line.clear();
    line.reserve(length);
    for (const std::string* f : fields) {
        if (!line.empty()) line += ',';
        line += '"';
        line += *f;
        line += '"';
    }
    line += "\r\n";
}

}  // namespace model

namespace model {

bool holdsWholeRecords(std::string_view bytes, bool whole) {
    ByteSource in(bytes);
    std::string text;
    // The start of a longer file may stop anywhere; its last record is
    // judged only as far as it goes.
    const auto cutShort = [&](ItemEnd end) {
        return !whole && in.position() == bytes.size() &&
               (end == ItemEnd::None || end == ItemEnd::DataEnd || end == ItemEnd::Unclosed);
    };
    for (;;) {
        skipBlankLines(in);
        // A character 26 would end the card file before these bytes do.
        if (atEndOfData(in)) return in.position() == bytes.size();
        for (int item = 1; item <= 5; ++item) {
            const ItemEnd end = readItemEnding(in, text);
            if (cutShort(end)) return true;
            const bool fits = item < 5 ? end == ItemEnd::Comma : end == ItemEnd::LineEnd || end == ItemEnd::DataEnd;
            if (!fits) return false;
        }
    }
}

namespace {

// Bytes that end the text of a field in stored form, or show it is not.
constexpr std::array<bool, 256> StoredStops = [] {
    std::array<bool, 256> t{};
    t['"'] = true;
    t[0] = true;
    t[EndOfData] = true;
    return t;
}();

}  // namespace

StoredRecord storedRecordAt(std::string_view bytes, bool clean) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (n == 0) return {Stored::Incomplete};
    if (b[0] != '"') return {Stored::No};
    StoredRecord r{Stored::Yes};
    std::size_t i = 1;
    for (int field = 1; field <= 5; ++field) {
        if (clean) {
            const void* q = std::memchr(b + i, '"', n - i);
            i = q ? static_cast<std::size_t>(static_cast<const unsigned char*>(q) - b) : n;
        } else {
            while (i < n && !StoredStops[b[i]]) ++i;
        }
        if (i == n) return {Stored::Incomplete};
        if (b[i] != '"') return {Stored::No};
        if (field == 1) r.nameLength = i - 1;
        ++i;
        // The separator: `","` between fields, CR LF after the last.
        const char* const sep = field < 5 ? ",\"" : "\r\n";
        for (int k = 0; k < 2; ++k, ++i) {
            if (i == n) return {Stored::Incomplete};
            if (b[i] != static_cast<unsigned char>(sep[k])) return {Stored::No};
        }
    }
    r.length = i;
    return r;
}

}  // namespace model
