// The card file reader on any bytes: it must end, never read past the data,
// a record it reads must come back the same when written and read again, and
// the quick pass over stored records must tell them as the slow one does,
// and as the reader reads them: the deletion tells records by their quotes,
// the listing and the letters by the reader, and they must agree on where
// each record ends and what it is called.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/card_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    model::ByteSource in(bytes);
    std::string fields[5];
    int n = 0;
    // Where the reader began each record and where it ended it.
    std::vector<std::size_t> starts, ends;
    std::size_t start = 0;
    while (!model::atEndOfData(in)) {
        const std::size_t before = in.position();
        if (n == 0) start = before;
        std::optional<std::string> item = model::readItem(in);
        if (!item) break;
        if (in.position() == before) std::abort();  // no progress: it would loop for ever
        fields[n++] = std::move(*item);
        if (n < 5) continue;
        n = 0;
        starts.push_back(start);
        ends.push_back(in.position());
        // A record told by its quotes is the record the reader read there.
        const model::StoredRecord told = model::storedRecordAt(bytes.substr(start));
        if (told.form == model::Stored::Yes &&
            (start + told.length != in.position() || bytes.substr(start + 1, told.nameLength) != fields[0]))
            std::abort();
        // A field the format can carry (no quote, no 26) survives a round trip.
        model::CardRecord r{fields[0], fields[1], fields[2], fields[3], fields[4]};
        bool storable = true;
        for (const std::string& f : fields)
            if (f.find('"') != std::string::npos || f.find('\x1a') != std::string::npos) storable = false;
        if (!storable) continue;
        const std::string line = model::formatCardRecord(r);
        model::ByteSource back(line);
        for (const std::string& f : fields) {
            std::optional<std::string> again = model::readItem(back);
            if (!again || *again != f) std::abort();
        }
        if (!model::atEndOfData(back)) std::abort();
    }
    if (in.position() > size) std::abort();

    // The stored records passed over a block at a time are those told one
    // by one, up to the first of the name sought (here "a").
    const std::string_view clean = bytes.substr(0, std::min(bytes.find('\0'), bytes.find('\x1a')));
    std::size_t at = 0;
    for (;;) {
        const model::StoredRecord r = model::storedRecordAt(clean.substr(at), true);
        if (r.form != model::Stored::Yes || clean.substr(at + 1, r.nameLength) == "a") break;
        at += r.length;
    }
    if (model::storedRecordsBefore(clean, "a") != at) std::abort();
    // And every record passed over is one the reader read whole, so the
    // search goes on where the reader would.
    std::size_t passed = 0;
    for (std::size_t i = 0; passed < at; passed = ends[i++])
        if (i == starts.size() || starts[i] != passed) std::abort();
    if (passed != at) std::abort();
    return 0;
}
