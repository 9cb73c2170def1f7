#include "model/card_format.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // A blank line is no exception: it is one empty item ended by a line
    // end, which shifts every later field.
    for (;;) {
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

bool allStoredRecords(std::string_view bytes, bool whole) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const StoredRecord r = storedRecordAt(bytes.substr(at));
        if (r.form == Stored::Incomplete) return !whole && at > 0;
        if (r.form == Stored::No) return false;
        at += r.length;
    }
    return at > 0;
}

RecordLines recordLinesIn(std::string_view bytes, bool whole) {
    const char* const b = bytes.data();
    const std::size_t n = bytes.size();
    const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
    std::size_t i = 0;
    RecordLines records;
    while (i < n) {
        int items = 0;
        bool blank = true, broken = false, ended = false, atDataEnd = false;
        for (;;) {
            while (i < n && (b[i] == ' ' || b[i] == '\t')) ++i;
            if (i < n && b[i] == '"') {
                blank = false;
                const void* q = std::memchr(b + i + 1, '"', n - i - 1);
                if (!q) return records;  // a quote that never closes holds no record
                i = static_cast<std::size_t>(static_cast<const char*>(q) - b) + 1;
                while (i < n && b[i] == ' ') ++i;
            } else {
                for (; i < n && b[i] != ',' && !isLineEnd(b[i]); ++i)
                    if (b[i] != ' ' && b[i] != '\t') blank = false;
            }
            ++items;
            if (i == n) {
                ended = atDataEnd = whole;
                break;
            }
            const char c = b[i++];
            if (c == ',') {
                blank = false;
                continue;
            }
            if (isLineEnd(c)) {
                if (c == '\r' && i < n && b[i] == '\n') ++i;
                ended = true;
                break;
            }
            // A closing quote followed by text: this line holds no record.
            broken = true;
            while (i < n && !isLineEnd(b[i])) ++i;
            if (i < n && b[i++] == '\r' && i < n && b[i] == '\n') ++i;
            break;
        }
        if (!ended || broken || blank || items != 5) continue;
        if (atDataEnd)
            records.unended = true;
        else
            ++records.ended;
    }
    return records;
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

namespace {

// Bit i set where p[i] is a quote, for the 64 bytes at p.
std::uint64_t quotesIn64(const char* p) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))} << (16 * k);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= std::uint64_t{p[i] == '"'} << i;
    return mask;
#endif
}

// The quotes of some bytes, one after another.
class Quotes {
public:
    explicit Quotes(std::string_view bytes) : b_(bytes.data()), n_(bytes.size()) { mask_ = maskAt(0); }
    static constexpr std::size_t None = ~std::size_t{0};
    std::size_t next() {
        while (mask_ == 0) {
            base_ += 64;
            if (base_ >= n_) return None;
            mask_ = maskAt(base_);
        }
        const std::size_t at = base_ + static_cast<std::size_t>(std::countr_zero(mask_));
        mask_ &= mask_ - 1;
        return at;
    }

private:
    std::uint64_t maskAt(std::size_t at) const {
        if (at + 64 <= n_) return quotesIn64(b_ + at);
        std::uint64_t mask = 0;
        for (std::size_t i = at; i < n_; ++i) mask |= std::uint64_t{b_[i] == '"'} << (i - at);
        return mask;
    }
    const char* b_;
    std::size_t n_;
    std::size_t base_ = 0;
    std::uint64_t mask_ = 0;
};

}  // namespace

std::size_t storedRecordsBefore(std::string_view bytes, std::string_view name) {
    const char* const b = bytes.data();
    const std::size_t n = bytes.size();
    Quotes quotes(bytes);
    std::size_t record = 0;
    while (record < n) {
        // A record begins with its opening quote; each field's closing quote
        // is followed by `,"` (the next field's opening quote, the next quote
        // of all) or, after the fifth, by CR LF.
        if (quotes.next() != record) return record;
        std::size_t close = quotes.next();
        if (close == Quotes::None) return record;
        const std::size_t nameEnd = close;
        for (int field = 2; field <= 5; ++field) {
            const std::size_t open = quotes.next();
            if (open != close + 2 || b[close + 1] != ',') return record;
            close = quotes.next();
            if (close == Quotes::None) return record;
        }
        if (close + 2 >= n || b[close + 1] != '\r' || b[close + 2] != '\n') return record;
        if (nameEnd - record - 1 == name.size() && (name.empty() || std::memcmp(b + record + 1, name.data(), name.size()) == 0))
            return record;
        record = close + 3;
    }
    return record;
}

std::string joinLastLine(std::string_view lastLine) {
    ByteSource in(lastLine);
    std::string text;
    int items = 0;
    ItemEnd end = ItemEnd::None;
    for (;;) {
        const ItemEnd e = readItemEnding(in, text);
        if (e == ItemEnd::None) break;
        ++items;
        end = e;
        if (e == ItemEnd::DataEnd || e == ItemEnd::Unclosed) break;
    }
    // A comma at the end has begun one more item.
    if (end == ItemEnd::Comma) ++items;
    int missing = (5 - items % 5) % 5;
    // A CR alone ended the line: its LF, then the rest of the record.
    const bool afterCr = end == ItemEnd::LineEnd;
    std::string join;
    if (end == ItemEnd::Unclosed) join += '"';
    if (afterCr) join += '\n';
    if (end == ItemEnd::Comma) {
        join += "\"\"";
    } else if (afterCr && missing > 0) {
        join += "\"\"";
        --missing;
    }
    for (int i = 0; i < missing; ++i) join += ",\"\"";
    if (!afterCr || join.size() > 1) join += "\r\n";
    return join;
}

}  // namespace model
