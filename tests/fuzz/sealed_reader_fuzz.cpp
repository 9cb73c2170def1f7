// The sealed reader on any bytes: the header, the key wrap and the chunks.
// It must end, refuse with a SealError or read, and what it reads must hold
// together: the size verify() gives is the size read, the bytes read again
// after a seek back are the same, and a file opened once opens again with
// the key held, no derivation. Files asking for more than the least work
// are read as far as their header only, so each input takes microseconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sealed/sealed.hpp"

namespace {

struct Bytes : sealed::CipherSource {
    Bytes(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    std::size_t readAt(std::uint64_t offset, unsigned char* out, std::size_t n) override {
        if (offset >= size) return 0;
        n = std::min<std::size_t>(n, size - static_cast<std::size_t>(offset));
        std::memcpy(out, data + offset, n);
        return n;
    }
    const std::uint8_t* data;
    std::size_t size;
};

constexpr sealed::SealLimits Least{1, 8192};

std::string readAll(sealed::SealedReader& r) {
    std::string out;
    for (std::string_view piece; !(piece = r.available()).empty(); r.consume(piece.size())) out += piece;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes source(data, size);
    sealed::SealedHeader header;
    try {
        header = sealed::readSealedHeader(source);
    } catch (const sealed::SealError&) {
        return 0;
    }
    // What the header took in it gave back whole and within the ceiling.
    const sealed::SealLimits ceiling = sealed::sealLimitsCeiling();
    if (!sealed::looksSealed(std::string_view(reinterpret_cast<const char*>(data), size)) ||
        header.limits.opsLimit > ceiling.opsLimit || header.limits.memLimit > ceiling.memLimit ||
        (header.version != 1 && header.version != 2))
        std::abort();
    if (!(header.limits == Least)) return 0;

    sealed::SealKeys keys(Least);
    for (const char* c = "fuzz"; *c; ++c) keys.passphraseBuffer().append(static_cast<unsigned char>(*c));
    keys.hold();
    std::string first;
    try {
        sealed::SealedReader r(source, header, keys);
        if (keys.hasPassphrase()) std::abort();  // wiped once used
        const std::uint64_t n = r.verify();
        first = readAll(r);
        if (first.size() != n) std::abort();
        r.seek(n / 2);
        if (readAll(r) != first.substr(static_cast<std::size_t>(n / 2))) std::abort();
    } catch (const sealed::SealError&) {
        return 0;
    }
    // Opened: again with the key held, the same bytes, nothing derived.
    if (!keys.opens(header)) std::abort();
    const std::uint64_t derived = sealed::sealDerivations();
    sealed::SealedReader again(source, header, keys);
    again.verify();
    if (readAll(again) != first || sealed::sealDerivations() != derived) std::abort();
    return 0;
}
