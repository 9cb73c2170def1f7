// The seed judge and the whole-records check on any bytes. A card file
// check that takes whole records also takes every start of them as the start
// of a longer file; the judge finds at most one seed, always the right one
// for records as this program writes them, and the encoder, which takes a
// file only when the judge finds its seed, can never have that seed refused
// when decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/card_format.hpp"
#include "scrambler/scrambler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the seed, as the seed question would accept it.
    int seed = 1 + data[0] % 254;
    if (seed == 13) seed = 14;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    if (model::holdsWholeRecords(bytes, true))
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
            if (!model::holdsWholeRecords(bytes.substr(0, cut), false)) std::abort();

    // The encoder stops at a 26 and refuses a 255.
    std::string encoded;
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == 255 || b == model::EndOfData) return 0;
        const std::uint8_t e = scrambler::encodeChar(b, seed);
        if (e == 0 || scrambler::decodeChar(e, seed) != b) std::abort();
        encoded += static_cast<char>(e);
    }
    const scrambler::SeedJudge judge(encoded, true);
    int fitting = 0;
    for (int s = 1; s <= 254; ++s)
        if (s != 13 && judge.fits(s)) ++fitting;
    if (encoded.empty() ? fitting != 253 : fitting > 1) std::abort();
    if (judge.seed() != 0 && !judge.fits(judge.seed())) std::abort();
    // Records as this program writes them are told by their first byte:
    // their seed is always the one found.
    if (model::allStoredRecords(bytes, true) && judge.seed() != seed) std::abort();
    return 0;
}
