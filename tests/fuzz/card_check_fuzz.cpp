// The card file check on any bytes. What it takes as a card file must be
// taken again after encoding and decoding with the same seed (the decoder's
// wrong-seed test may never refuse what the encoder wrote), and feeding must
// stay failed once it failed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "scrambler/scrambler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the seed, as the seed question would accept it.
    int seed = 1 + data[0] % 254;
    if (seed == 13) seed = 14;
    ++data, --size;

    scrambler::CardFileCheck plain;
    bool stillGood = true;
    for (std::size_t i = 0; i < size; ++i) {
        const bool ok = plain.feed(data[i]);
        if (!stillGood && ok) std::abort();  // a failure never heals
        stillGood = ok;
        if (!ok) break;
    }
    if (!stillGood || !plain.complete()) return 0;

    // The encoder stops at a 26 and refuses a 255: neither reaches here.
    scrambler::CardFileCheck decoded;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 255 || data[i] == 26) return 0;
        const std::uint8_t e = scrambler::encodeChar(data[i], seed);
        if (e == 0) std::abort();
        if (scrambler::decodeChar(e, seed) != data[i]) std::abort();
        if (!decoded.feed(scrambler::decodeChar(e, seed))) std::abort();
    }
    if (!decoded.complete()) std::abort();
    return 0;
}
