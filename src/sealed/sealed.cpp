#include "sealed/sealed.hpp"

#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace sealed {

namespace {

using State = crypto_secretstream_xchacha20poly1305_state;

constexpr unsigned char Magic[SealedMagicSize] = {0x1a, 'W', 'W', 'S', 'E', 'A', 'L', 0x00};
constexpr unsigned char Version = 1;
constexpr unsigned char KdfArgon2id13 = 1;

// Where each field of the header stands.
constexpr std::size_t VersionAt = 8;
constexpr std::size_t KdfAt = 9;
constexpr std::size_t OpsAt = 10;
constexpr std::size_t MemAt = 18;
constexpr std::size_t SaltAt = 26;
constexpr std::size_t StreamHeaderAt = 42;
constexpr std::size_t KeyCheckAt = 66;
constexpr std::size_t ChecksumAt = 83;
constexpr std::size_t ChecksumSize = 16;
constexpr std::size_t StreamHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t ChunkOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr std::size_t CipherChunkSize = SealedChunkSize + ChunkOverhead;
constexpr std::size_t KeySize = crypto_secretstream_xchacha20poly1305_KEYBYTES;

static_assert(SaltAt + SealedSaltSize == StreamHeaderAt);
static_assert(StreamHeaderAt + StreamHeaderSize == KeyCheckAt);
static_assert(KeyCheckAt + ChunkOverhead == ChecksumAt);
static_assert(ChecksumAt + ChecksumSize == SealedHeaderSize);
static_assert(SealedSaltSize == crypto_pwhash_SALTBYTES);

// Limits a reader accepts: a file asking for more is taken as damaged rather
// than let it take the machine's memory or minutes of work.
constexpr std::uint64_t MaxOpsLimit = 64;
constexpr std::uint64_t MaxMemLimit = std::uint64_t{4} << 30;

void requireSodium() {
    if (::sodium_init() < 0) throw SealError(SealFault::NoMemory);
}

void putLe64(unsigned char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t getLe64(const unsigned char* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

// The live secrets, where a signal handler can find them: fixed slots and
// lock-free values, nothing that allocates.
constexpr int SecretSlots = 64;
struct SecretSlot {
    std::atomic<unsigned char*> data{nullptr};
    std::atomic<std::size_t> size{0};
};
SecretSlot secretSlots[SecretSlots];

int registerSecret(unsigned char* data, std::size_t size) {
    for (int i = 0; i < SecretSlots; ++i) {
        unsigned char* expected = nullptr;
        if (secretSlots[i].data.compare_exchange_strong(expected, data)) {
            secretSlots[i].size.store(size);
            return i;
        }
    }
    return -1;  // more secrets than slots: still wiped when freed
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

// ------------------------------------------------------------------- Secret

Secret::Secret(std::size_t capacity) : capacity_(capacity) {
    requireSodium();
    data_ = static_cast<unsigned char*>(::sodium_malloc(capacity == 0 ? 1 : capacity));
    if (!data_) throw std::bad_alloc();
    ::sodium_memzero(data_, capacity == 0 ? 1 : capacity);
    slot_ = registerSecret(data_, capacity_);
}

Secret::~Secret() {
    if (slot_ >= 0) {
        secretSlots[slot_].size.store(0);
        secretSlots[slot_].data.store(nullptr);
    }
    ::sodium_free(data_);  // wipes
}

void Secret::resize(std::size_t size) {
    if (size > capacity_) throw std::length_error("secret too long");
    if (size < size_) ::sodium_memzero(data_ + size, size_ - size);
    size_ = size;
}

bool Secret::append(unsigned char byte) {
    if (size_ == capacity_) return false;
    data_[size_++] = byte;
    return true;
}

void wipeSecrets() noexcept {
    for (SecretSlot& s : secretSlots) {
        unsigned char* data = s.data.load();
        const std::size_t size = s.size.load();
        if (data) ::sodium_memzero(data, size);
    }
}

void wipeBytes(void* bytes, std::size_t n) noexcept { sodium_memzero(bytes, n); }

bool sameSecret(const Secret& a, const Secret& b) noexcept {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void keepMemoryPrivate() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// ------------------------------------------------------------------ faults

namespace {

const char* faultText(SealFault fault) {
    switch (fault) {
        case SealFault::WrongPassphrase: return "wrong passphrase";
        case SealFault::Damaged: return "the sealed file is damaged";
        case SealFault::NewerVersion: return "the sealed file is of a newer version";
        case SealFault::NoMemory: return "not enough memory to derive the key";
    }
    return "sealed file fault";
}

}  // namespace

SealError::SealError(SealFault fault) : std::runtime_error(faultText(fault)), fault_(fault) {}

SealLimits defaultSealLimits() { return {3, std::uint64_t{128} << 20}; }

bool looksSealed(std::string_view firstBytes) {
    return firstBytes.size() >= SealedMagicSize && std::memcmp(firstBytes.data(), Magic, SealedMagicSize) == 0;
}

// ----------------------------------------------------------------- SealKeys

SealKeys::SealKeys(SealLimits forNewFiles) : limits_(forNewFiles), passphrase_(MaxPassphrase), key_(KeySize) {}

SealKeys::~SealKeys() = default;

bool SealKeys::hold() {
    held_ = passphrase_.size() > 0;
    keyHeld_ = false;
    if (held_) keepMemoryPrivate();
    return held_;
}

void SealKeys::forget() {
    passphrase_.wipe();
    key_.wipe();
    held_ = false;
    keyHeld_ = false;
}

const Secret& SealKeys::keyFor(const std::array<unsigned char, SealedSaltSize>& salt, SealLimits limits) {
    if (keyHeld_ && salt == keySalt_ && limits == keyLimits_) return key_;
    keyHeld_ = false;
    key_.resize(KeySize);
    if (::crypto_pwhash(key_.data(), KeySize, reinterpret_cast<const char*>(passphrase_.data()),
                        passphrase_.size(), salt.data(), limits.opsLimit, static_cast<std::size_t>(limits.memLimit),
                        crypto_pwhash_ALG_ARGON2ID13) != 0) {
        key_.wipe();
        throw SealError(SealFault::NoMemory);
    }
    keySalt_ = salt;
    keyLimits_ = limits;
    keyHeld_ = true;
    return key_;
}

// ------------------------------------------------------------------ header

SealedHeader readSealedHeader(CipherSource& source) {
    SealedHeader h;
    std::size_t got = 0;
    readExactly(source, 0, h.bytes.data(), SealedHeaderSize, got);
    if (!looksSealed(std::string_view(reinterpret_cast<const char*>(h.bytes.data()), got)))
        throw SealError(SealFault::Damaged);
    // A version byte past ours may come with any layout after it.
    if (got > VersionAt && h.bytes[VersionAt] > Version) throw SealError(SealFault::NewerVersion);
    if (got < SealedHeaderSize) throw SealError(SealFault::Damaged);

    requireSodium();
    unsigned char sum[ChecksumSize];
    ::crypto_generichash(sum, ChecksumSize, h.bytes.data(), ChecksumAt, nullptr, 0);
    if (::sodium_memcmp(sum, h.bytes.data() + ChecksumAt, ChecksumSize) != 0) throw SealError(SealFault::Damaged);
    if (h.bytes[VersionAt] != Version || h.bytes[KdfAt] != KdfArgon2id13) throw SealError(SealFault::Damaged);

    h.limits = {getLe64(h.bytes.data() + OpsAt), getLe64(h.bytes.data() + MemAt)};
    if (h.limits.opsLimit < crypto_pwhash_OPSLIMIT_MIN || h.limits.opsLimit > MaxOpsLimit ||
        h.limits.memLimit < crypto_pwhash_MEMLIMIT_MIN || h.limits.memLimit > MaxMemLimit)
        throw SealError(SealFault::Damaged);
    std::memcpy(h.salt.data(), h.bytes.data() + SaltAt, SealedSaltSize);
    return h;
}

// ------------------------------------------------------------ SealedReader

SealedReader::SealedReader(CipherSource& source, const SealedHeader& header, SealKeys& keys)
    : source_(source), key_(KeySize), state_(sizeof(State)), plain_(SealedChunkSize),
      cipher_(new unsigned char[CipherChunkSize]) {
    header_ = header.bytes;
    std::memcpy(streamHeader_.data(), header.bytes.data() + StreamHeaderAt, StreamHeaderSize);
    const Secret& key = keys.keyFor(header.salt, header.limits);
    key_.resize(KeySize);
    std::memcpy(key_.data(), key.data(), KeySize);
    restart();
}

SealedReader::~SealedReader() = default;

// The stream from its start: the key check again, and no chunk at hand.
void SealedReader::restart() {
    if (::crypto_secretstream_xchacha20poly1305_init_pull(&stateOf(state_), streamHeader_.data(), key_.data()) != 0)
        throw SealError(SealFault::Damaged);
    unsigned char tag = 0;
    // The key check is an empty message bound to the header before it: only
    // the right key authenticates it.
    if (::crypto_secretstream_xchacha20poly1305_pull(&stateOf(state_), nullptr, nullptr, &tag,
                                                     header_.data() + KeyCheckAt, ChunkOverhead, header_.data(),
                                                     KeyCheckAt) != 0 ||
        tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
        throw SealError(SealFault::WrongPassphrase);
    nextIndex_ = 0;
    chunkStart_ = 0;
    plain_.wipe();
    pos_ = 0;
    final_ = false;
}

bool SealedReader::pullChunk() {
    const std::uint64_t offset = SealedHeaderSize + nextIndex_ * CipherChunkSize;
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
    const SealLimits limits = keys.limitsForNewFiles();
    std::array<unsigned char, SealedSaltSize> salt{};
    ::randombytes_buf(salt.data(), salt.size());
    const Secret& key = keys.keyFor(salt, limits);

    std::memcpy(header_.data(), Magic, SealedMagicSize);
    header_[VersionAt] = Version;
    header_[KdfAt] = KdfArgon2id13;
    putLe64(header_.data() + OpsAt, limits.opsLimit);
    putLe64(header_.data() + MemAt, limits.memLimit);
    std::memcpy(header_.data() + SaltAt, salt.data(), SealedSaltSize);
    ::crypto_secretstream_xchacha20poly1305_init_push(&stateOf(state_), header_.data() + StreamHeaderAt, key.data());
    ::crypto_secretstream_xchacha20poly1305_push(&stateOf(state_), header_.data() + KeyCheckAt, nullptr, nullptr, 0,
                                                 header_.data(), KeyCheckAt,
                                                 crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    ::crypto_generichash(header_.data() + ChecksumAt, ChecksumSize, header_.data(), ChecksumAt, nullptr, 0);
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
