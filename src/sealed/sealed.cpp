#include "sealed/sealed.hpp"

#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sealed {

namespace {

using State = crypto_secretstream_xchacha20poly1305_state;

constexpr unsigned char Magic[SealedMagicSize] = {0x1a, 'W', 'W', 'S', 'E', 'A', 'L', 0x00};
constexpr unsigned char Version = 2;
constexpr unsigned char KdfArgon2id13 = 1;

constexpr std::size_t StreamHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t ChunkOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr std::size_t CipherChunkSize = SealedChunkSize + ChunkOverhead;
constexpr std::size_t StreamKeySize = crypto_secretstream_xchacha20poly1305_KEYBYTES;
constexpr std::size_t WrapNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t WrapTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Where each field of the header stands; the first four are common to both
// layouts.
constexpr std::size_t VersionAt = 8;
constexpr std::size_t KdfAt = 9;
constexpr std::size_t OpsAt = 10;
constexpr std::size_t MemAt = 18;
constexpr std::size_t SaltAt = 26;
// Version 2: the key block (to WrappedKeyAt + its size), then the stream.
constexpr std::size_t WrapNonceAt = 42;
constexpr std::size_t WrappedKeyAt = 66;
constexpr std::size_t StreamHeaderAt = 114;
constexpr std::size_t HeaderCheckAt = 138;
// Version 1.
constexpr std::size_t V1StreamHeaderAt = 42;
constexpr std::size_t V1KeyCheckAt = 66;
constexpr std::size_t V1ChecksumAt = 83;
constexpr std::size_t ChecksumSize = 16;

static_assert(SaltAt + SealedSaltSize == WrapNonceAt);
static_assert(WrapNonceAt + WrapNonceSize == WrappedKeyAt);
static_assert(WrappedKeyAt + SealedFileKeySize + WrapTagSize == SealedKeyBlockSize);
static_assert(SealedKeyBlockSize == StreamHeaderAt);
static_assert(StreamHeaderAt + StreamHeaderSize == HeaderCheckAt);
static_assert(HeaderCheckAt + ChunkOverhead == SealedHeaderSize);
static_assert(V1StreamHeaderAt + StreamHeaderSize == V1KeyCheckAt);
static_assert(V1KeyCheckAt + ChunkOverhead == V1ChecksumAt);
static_assert(V1ChecksumAt + ChecksumSize == SealedV1HeaderSize);
static_assert(SealedSaltSize == crypto_pwhash_SALTBYTES);
static_assert(SealedFileKeySize == StreamKeySize);
static_assert(SealedFileKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// A file's first 8 bytes this near the mark were a sealed file's.
constexpr int NearMarkBits = 4;

void putLe64(unsigned char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t getLe64(const unsigned char* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

std::atomic<std::uint64_t> derivationCount{0};

// Argon2id of the passphrase, as docs/sealed-file.md gives it.
void derive(Secret& out, const char* passphrase, std::size_t length, const unsigned char* salt, SealLimits limits) {
    out.resize(StreamKeySize);
    ++derivationCount;
    if (::crypto_pwhash(out.data(), StreamKeySize, passphrase, length, salt, limits.opsLimit,
                        static_cast<std::size_t>(limits.memLimit), crypto_pwhash_ALG_ARGON2ID13) != 0) {
        out.wipe();
        throw SealError(SealFault::NoMemory);
    }
}

// The empty first message of a stream, with the header before it as
// additional data: only the right key authenticates it, and the stream's
// nonces depend on it from there on.
bool pullCheck(State& state, const unsigned char* header, std::size_t checkAt) {
    unsigned char tag = 0xff;
    return ::crypto_secretstream_xchacha20poly1305_pull(&state, nullptr, nullptr, &tag, header + checkAt,
                                                        ChunkOverhead, header, checkAt) == 0 &&
           tag == crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
}

State& stateOf(Secret& s) { return *reinterpret_cast<State*>(s.data()); }

void readExactly(CipherSource& source, std::uint64_t offset, unsigned char* bytes, std::size_t n,
                 std::size_t& got) {
    got = 0;
    while (got < n) {
        const std::size_t r = source.readAt(offset + got, bytes + got, n - got);
        if (r == 0) return;
        got += r;
    }
}

}  // namespace

// ------------------------------------------------------------------ faults

namespace {

const char* faultText(SealFault fault) {
    switch (fault) {
        case SealFault::WrongPassphrase: return "wrong passphrase";
        case SealFault::Damaged: return "the sealed file is damaged";
        case SealFault::Overlimit:
            return "the sealed file is damaged: it asks for more key derivation work than any writer gives";
        case SealFault::NewerVersion: return "the sealed file is of a newer version";
        case SealFault::NoMemory: return "not enough memory to derive the key";
        case SealFault::WouldBePlain: return "the card file was sealed: nothing is written to it in plain text";
    }
    return "sealed file fault";
}

}  // namespace

SealError::SealError(SealFault fault) : std::runtime_error(faultText(fault)), fault_(fault) {}

// libsodium's "moderate" level: measured on the development machine at
// 0.38 s (3 passes of 128 MiB take 0.17 s, 4 of 256 MiB 0.47 s, 3 of 512 MiB
// 0.80 s). Now that a run derives once, not on every save, twice the memory
// of the first layout's limits costs an attacker twice as much per guess.
// Constant-initialised: the program the tests run lowers it before main.
static constinit SealLimits gDefaultLimits{3, std::uint64_t{256} << 20};

SealLimits defaultSealLimits() { return gDefaultLimits; }

void setDefaultSealLimitsForTests(SealLimits limits) { gDefaultLimits = limits; }

SealLimits smallestSealLimits() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

// Well above what is written (three times the passes, four times the
// memory: a few seconds), far below what would stall the machine.
SealLimits sealLimitsCeiling() { return {10, std::uint64_t{1} << 30}; }

SealMark sealMarkOf(std::string_view first) {
    const auto* b = reinterpret_cast<const unsigned char*>(first.data());
    if (first.size() >= SealedMagicSize && std::memcmp(b, Magic, SealedMagicSize) == 0) return SealMark::Sealed;
    // Byte 26 then "WW" is where a plain card file's data would end, so no
    // card is lost by taking it for a sealed file's remains.
    if (first.size() >= 3 && b[0] == Magic[0] && b[1] == Magic[1] && b[2] == Magic[2]) return SealMark::Meant;
    if (first.size() >= SealedMagicSize) {
        int bits = 0;
        for (std::size_t i = 0; i < SealedMagicSize; ++i) bits += std::popcount(static_cast<unsigned>(b[i] ^ Magic[i]));
        if (bits <= NearMarkBits) return SealMark::Meant;
    }
    return SealMark::Plain;
}

std::uint64_t sealDerivations() { return derivationCount.load(); }

// ----------------------------------------------------------------- SealKeys

namespace {

// The passphrase is wiped once a derivation has used it, whether or not it
// turned out right.
struct PassphraseSpent {
    SealKeys& keys;
    ~PassphraseSpent() { keys.forgetPassphrase(); }
};

}  // namespace

SealKeys::SealKeys(SealLimits forNewFiles)
    : limits_(forNewFiles), passphrase_(MaxPassphrase), fileKey_(SealedFileKeySize), v1Key_(StreamKeySize) {}

SealKeys::~SealKeys() = default;

bool SealKeys::hold() {
    held_ = passphrase_.size() > 0;
    return held_;
}

void SealKeys::forgetPassphrase() {
    passphrase_.wipe();
    held_ = false;
}

void SealKeys::forget() {
    forgetPassphrase();
    forgetKeys();
}

void SealKeys::forgetKeys() {
    if (held_ || fileKeyHeld_ || v1KeyHeld_) ++keysForgotten_;
    if (held_) forgetPassphrase();
    fileKey_.wipe();
    v1Key_.wipe();
    fileKeyHeld_ = false;
    v1KeyHeld_ = false;
}

bool SealKeys::opens(const SealedHeader& h) const {
    if (h.version == 1)
        return v1KeyHeld_ && std::memcmp(v1Header_.data(), h.bytes.data(), SealedV1HeaderSize) == 0;
    return fileKeyHeld_ && std::memcmp(keyBlock_.data(), h.bytes.data(), SealedKeyBlockSize) == 0;
}

const Secret& SealKeys::streamKeyFor(const SealedHeader& h) const {
    if (!opens(h)) throw std::logic_error("sealed file not unlocked");
    return h.version == 1 ? v1Key_ : fileKey_;
}

void SealKeys::unlock(const SealedHeader& h) {
    if (opens(h)) return;
    if (!held_) throw SealError(SealFault::WrongPassphrase);
    // Wiped however this ends: a key held from here on serves instead.
    const PassphraseSpent spent{*this};
    const auto* pass = reinterpret_cast<const char*>(passphrase_.data());
    Secret derived(StreamKeySize);
    derive(derived, pass, passphrase_.size(), h.salt.data(), h.limits);
    if (h.version == 1) {
        Secret state(sizeof(State));
        if (::crypto_secretstream_xchacha20poly1305_init_pull(&stateOf(state), h.bytes.data() + V1StreamHeaderAt,
                                                              derived.data()) != 0 ||
            !pullCheck(stateOf(state), h.bytes.data(), V1KeyCheckAt))
            throw SealError(SealFault::WrongPassphrase);
        // The first write makes it a version 2 file; its key is made now,
        // while the passphrase is at hand, so that nothing needs it later.
        if (keepFirstLayoutForWriting_) wrapNewFileKey(pass, passphrase_.size());
        v1Key_.resize(StreamKeySize);
        std::memcpy(v1Key_.data(), derived.data(), StreamKeySize);
        std::memcpy(v1Header_.data(), h.bytes.data(), SealedV1HeaderSize);
        v1KeyHeld_ = true;
        noteLimits(h.limits);
        return;
    }
    Secret key(SealedFileKeySize);
    unsigned long long len = 0;
    if (::crypto_aead_xchacha20poly1305_ietf_decrypt(key.data(), &len, nullptr, h.bytes.data() + WrappedKeyAt,
                                                     SealedFileKeySize + WrapTagSize, h.bytes.data(), WrappedKeyAt,
                                                     h.bytes.data() + WrapNonceAt, derived.data()) != 0 ||
        len != SealedFileKeySize)
        throw SealError(SealFault::WrongPassphrase);
    fileKey_.resize(SealedFileKeySize);
    std::memcpy(fileKey_.data(), key.data(), SealedFileKeySize);
    std::memcpy(keyBlock_.data(), h.bytes.data(), SealedKeyBlockSize);
    fileKeyHeld_ = true;
    noteLimits(h.limits);
}

// Its key block stays through every save, and so do its limits: only a
// rekey makes it as hard to guess at as a new file.
void SealKeys::noteLimits(SealLimits opened) {
    if (opened.opsLimit < limits_.opsLimit || opened.memLimit < limits_.memLimit) weakOpened_ = true;
}

bool SealKeys::takeWeakNotice() {
    if (!weakOpened_ || weakTold_) return false;
    weakTold_ = true;
    return true;
}

void SealKeys::makeFileKey() {
    if (!held_) throw SealError(SealFault::WrongPassphrase);
    const PassphraseSpent spent{*this};
    wrapNewFileKey(reinterpret_cast<const char*>(passphrase_.data()), passphrase_.size());
}

void SealKeys::wrapNewFileKey(const char* passphrase, std::size_t length) {
    std::array<unsigned char, SealedKeyBlockSize> block{};
    std::memcpy(block.data(), Magic, SealedMagicSize);
    block[VersionAt] = Version;
    block[KdfAt] = KdfArgon2id13;
    putLe64(block.data() + OpsAt, limits_.opsLimit);
    putLe64(block.data() + MemAt, limits_.memLimit);
    ::randombytes_buf(block.data() + SaltAt, SealedSaltSize);
    ::randombytes_buf(block.data() + WrapNonceAt, WrapNonceSize);
    Secret wrapping(StreamKeySize);
    derive(wrapping, passphrase, length, block.data() + SaltAt, limits_);
    Secret key(SealedFileKeySize);
    key.resize(SealedFileKeySize);
    ::crypto_secretstream_xchacha20poly1305_keygen(key.data());
    unsigned long long len = 0;
    ::crypto_aead_xchacha20poly1305_ietf_encrypt(block.data() + WrappedKeyAt, &len, key.data(), SealedFileKeySize,
                                                 block.data(), WrappedKeyAt, nullptr, block.data() + WrapNonceAt,
                                                 wrapping.data());
    fileKey_.resize(SealedFileKeySize);
    std::memcpy(fileKey_.data(), key.data(), SealedFileKeySize);
    keyBlock_ = block;
    fileKeyHeld_ = true;
}

// ------------------------------------------------------------------ header

SealedHeader readSealedHeader(CipherSource& source) {
    SealedHeader h;
    std::size_t got = 0;
    readExactly(source, 0, h.bytes.data(), SealedHeaderSize, got);
    const std::string_view first(reinterpret_cast<const char*>(h.bytes.data()), got);
    if (sealMarkOf(first) != SealMark::Sealed) throw SealError(SealFault::Damaged);
    // A version byte past ours may come with any layout after it.
    if (got > VersionAt && h.bytes[VersionAt] > Version) throw SealError(SealFault::NewerVersion);
    if (got <= VersionAt || h.bytes[VersionAt] == 0) throw SealError(SealFault::Damaged);
    h.version = h.bytes[VersionAt];
    h.size = h.version == 1 ? SealedV1HeaderSize : SealedHeaderSize;
    if (got < h.size) throw SealError(SealFault::Damaged);

    requireSodium();
    if (h.version == 1) {
        // An unkeyed checksum: it finds damage, not a forgery, which the key
        // check and the stream do.
        unsigned char sum[ChecksumSize];
        ::crypto_generichash(sum, ChecksumSize, h.bytes.data(), V1ChecksumAt, nullptr, 0);
        if (::sodium_memcmp(sum, h.bytes.data() + V1ChecksumAt, ChecksumSize) != 0)
            throw SealError(SealFault::Damaged);
        std::memset(h.bytes.data() + SealedV1HeaderSize, 0, SealedHeaderSize - SealedV1HeaderSize);
    }
    if (h.bytes[KdfAt] != KdfArgon2id13) throw SealError(SealFault::Damaged);

    h.limits = {getLe64(h.bytes.data() + OpsAt), getLe64(h.bytes.data() + MemAt)};
    if (h.limits.opsLimit < crypto_pwhash_OPSLIMIT_MIN || h.limits.memLimit < crypto_pwhash_MEMLIMIT_MIN ||
        (h.version == 2 && h.limits.memLimit % 1024 != 0))
        throw SealError(SealFault::Damaged);
    // Refused before any derivation: a forged header must not make a
    // reader spend minutes and gigabytes to find the passphrase "wrong".
    const SealLimits ceiling = sealLimitsCeiling();
    if (h.limits.opsLimit > ceiling.opsLimit || h.limits.memLimit > ceiling.memLimit)
        throw SealError(SealFault::Overlimit);
    std::memcpy(h.salt.data(), h.bytes.data() + SaltAt, SealedSaltSize);
    return h;
}

// ------------------------------------------------------------ SealedReader

SealedReader::SealedReader(CipherSource& source, const SealedHeader& header, SealKeys& keys)
    : source_(source), key_(StreamKeySize), state_(sizeof(State)), plain_(SealedChunkSize),
      cipher_(new unsigned char[CipherChunkSize]) {
    header_ = header.bytes;
    headerSize_ = header.size;
    keys.unlock(header);
    const Secret& key = keys.streamKeyFor(header);
    key_.resize(StreamKeySize);
    std::memcpy(key_.data(), key.data(), StreamKeySize);
    restart();
}

SealedReader::~SealedReader() = default;

// The stream from its start: the header check again, and no chunk at hand.
void SealedReader::restart() {
    const bool v1 = headerSize_ == SealedV1HeaderSize;
    if (::crypto_secretstream_xchacha20poly1305_init_pull(
            &stateOf(state_), header_.data() + (v1 ? V1StreamHeaderAt : StreamHeaderAt), key_.data()) != 0 ||
        // The key was checked when it was unlocked; a check that fails now
        // is a header changed after the key block.
        !pullCheck(stateOf(state_), header_.data(), v1 ? V1KeyCheckAt : HeaderCheckAt))
        throw SealError(SealFault::Damaged);
    nextIndex_ = 0;
    chunkStart_ = 0;
    plain_.wipe();
    pos_ = 0;
    final_ = false;
}

bool SealedReader::pullChunk() {
    const std::uint64_t offset = headerSize_ + nextIndex_ * CipherChunkSize;
    std::size_t got = 0;
    readExactly(source_, offset, cipher_.get(), CipherChunkSize, got);
    if (got < ChunkOverhead) throw SealError(SealFault::Damaged);  // cut at or inside a chunk
    plain_.resize(got - ChunkOverhead);
    unsigned long long len = 0;
    unsigned char tag = 0;
    if (::crypto_secretstream_xchacha20poly1305_pull(&stateOf(state_), plain_.data(), &len, &tag, cipher_.get(), got,
                                                     nullptr, 0) != 0) {
        plain_.wipe();
        throw SealError(SealFault::Damaged);
    }
    // Every chunk but the last is whole and tagged as a message; the last is
    // short (empty, if need be) and tagged final. Bytes after it would have
    // been read into it, and failed with it.
    const bool whole = got == CipherChunkSize;
    const bool isFinal = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    if (whole == isFinal || (!isFinal && tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)) {
        plain_.wipe();
        throw SealError(SealFault::Damaged);
    }
    ++nextIndex_;
    final_ = isFinal;
    return true;
}

bool SealedReader::nextChunk() {
    if (final_) return false;
    const std::uint64_t next = chunkStart_ + plain_.size();
    pullChunk();
    chunkStart_ = next;
    pos_ = 0;
    // An empty final chunk ends the data at once.
    return !plain_.view().empty();
}

std::string_view SealedReader::available() {
    if (pos_ == plain_.size() && !nextChunk()) return {};
    return plain_.view().substr(pos_);
}

void SealedReader::seek(std::uint64_t offset) {
    if (offset >= chunkStart_ && offset <= chunkStart_ + plain_.size()) {
        pos_ = static_cast<std::size_t>(offset - chunkStart_);
        return;
    }
    // Before the chunk at hand: the stream state cannot go back, so the
    // stream is read again from its start (no new key derivation).
    if (offset < chunkStart_) restart();
    while (offset > chunkStart_ + plain_.size()) {
        if (!nextChunk()) {
            pos_ = plain_.size();
            return;
        }
    }
    pos_ = static_cast<std::size_t>(offset - chunkStart_);
}

std::uint64_t SealedReader::verify() {
    // The chunks to the final one go through plain_ and are dropped; the
    // chunk at hand is then decrypted again by going back to where the
    // reader stood.
    const std::uint64_t here = tell();
    try {
        while (!final_) nextChunk();
    } catch (...) {
        restart();
        throw;
    }
    const std::uint64_t size = chunkStart_ + plain_.size();
    seek(here);
    return size;
}

// ------------------------------------------------------------ SealedWriter

SealedWriter::SealedWriter(CipherSink& sink, SealKeys& keys)
    : sink_(sink), state_(sizeof(State)), next_(sizeof(State)), plain_(SealedChunkSize),
      cipher_(new unsigned char[CipherChunkSize]) {
    if (!keys.hasFileKey()) keys.makeFileKey();
    // The key block as it is, a new stream: the file key is used again, a
    // stream header (24 random bytes) never.
    std::memcpy(header_.data(), keys.keyBlock().data(), SealedKeyBlockSize);
    ::crypto_secretstream_xchacha20poly1305_init_push(&stateOf(state_), header_.data() + StreamHeaderAt,
                                                      keys.fileKey().data());
    ::crypto_secretstream_xchacha20poly1305_push(&stateOf(state_), header_.data() + HeaderCheckAt, nullptr, nullptr, 0,
                                                 header_.data(), HeaderCheckAt,
                                                 crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
}

SealedWriter::~SealedWriter() = default;

// Encrypts the chunk being filled with a copy of the state, and keeps the
// new state only once the sink has taken the chunk: a failed write leaves
// the writer as it was, and the same chunk encrypts to the same bytes again.
void SealedWriter::emit(bool final) {
    if (!headerWritten_) {
        sink_.write(header_.data(), header_.size());
        headerWritten_ = true;
    }
    std::memcpy(next_.data(), state_.data(), sizeof(State));
    unsigned long long len = 0;
    ::crypto_secretstream_xchacha20poly1305_push(
        &stateOf(next_), cipher_.get(), &len, plain_.data(), plain_.size(), nullptr, 0,
        final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    sink_.write(cipher_.get(), static_cast<std::size_t>(len));
    std::memcpy(state_.data(), next_.data(), sizeof(State));
    chunkStart_ += plain_.size();
    plain_.wipe();
}

void SealedWriter::write(std::string_view bytes) {
    if (broken_ || finished_) throw std::logic_error("sealed writer is closed");
    const std::uint64_t start = mark();
    try {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), SealedChunkSize - plain_.size());
            const std::size_t at = plain_.size();
            plain_.resize(at + n);
            std::memcpy(plain_.data() + at, bytes.data(), n);
            bytes.remove_prefix(n);
            // Sent as soon as it is whole, so the final chunk is always short.
            if (plain_.size() == SealedChunkSize) emit(false);
        }
    } catch (...) {
        if (start >= chunkStart_)
            plain_.resize(static_cast<std::size_t>(start - chunkStart_));
        else
            broken_ = true;
        throw;
    }
}

void SealedWriter::finish() {
    if (finished_) return;
    if (broken_) throw std::logic_error("sealed writer is closed");
    emit(true);
    finished_ = true;
}

}  // namespace sealed
