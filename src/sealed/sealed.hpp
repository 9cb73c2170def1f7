#pragma once
// The sealed card file: the card file's bytes encrypted at rest under a key
// derived from a passphrase, with libsodium only (Argon2id for the key,
// XChaCha20-Poly1305 secret streams for the bytes). docs/sealed-file.md
// gives the layout byte by byte.
//
// Everything here streams: a reader holds one chunk of plain bytes, a writer
// one chunk, whatever the length of the file. Secrets (the passphrase, keys,
// stream states, plain bytes) live only in Secret memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace sealed {

// Memory for a secret: from sodium_malloc, so it is kept out of swap, fenced
// by guard pages and wiped when freed; wipeSecrets() wipes it from a signal
// handler too.
class Secret {
public:
    explicit Secret(std::size_t capacity);
    ~Secret();
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    // Within the capacity; bytes past the new size are wiped.
    void resize(std::size_t size);
    bool append(unsigned char byte);  // false when full
    void wipe() { resize(0); }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    unsigned char* data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    int slot_ = -1;
};

// Wipes every live Secret. Async-signal-safe: for the handlers of the ending
// signals, so a run stopped by Ctrl-C leaves no secret in its memory.
void wipeSecrets() noexcept;

// Once a passphrase is held: no core file, and no other process of the same
// user may read this one's memory (ptrace, /proc/PID/mem).
void keepMemoryPrivate();

// Wipes bytes that held a secret outside Secret memory (a line written to a
// sealing writer, a card's fields), in a way the compiler cannot leave out.
void wipeBytes(void* bytes, std::size_t n) noexcept;

// Whether two secrets are the same, in a time that does not tell where they
// first differ.
bool sameSecret(const Secret& a, const Secret& b) noexcept;

// How hard the key derivation works (Argon2id's passes and memory).
struct SealLimits {
    std::uint64_t opsLimit;
    std::uint64_t memLimit;  // bytes
    bool operator==(const SealLimits&) const = default;
};
// What a new sealed file gets: opening it takes about 0.2 s on the
// development machine.
SealLimits defaultSealLimits();

inline constexpr std::size_t SealedMagicSize = 8;
inline constexpr std::size_t SealedHeaderSize = 99;
inline constexpr std::size_t SealedChunkSize = 65536;  // plain bytes of every chunk but the last
inline constexpr std::size_t SealedSaltSize = 16;

// Whether bytes that begin a file mark it as sealed. Fewer bytes than the
// mark are never a sealed file.
bool looksSealed(std::string_view firstBytes);

enum class SealFault {
    WrongPassphrase,
    Damaged,       // cut short, changed, reordered, or not a sealed file at all
    NewerVersion,  // a layout this program does not know
    NoMemory,      // the key derivation's memory could not be had
};

// What() never holds a secret: a fixed text per fault.
class SealError : public std::runtime_error {
public:
    explicit SealError(SealFault fault);
    SealFault fault() const noexcept { return fault_; }

private:
    SealFault fault_;
};

// The run's passphrase, and the key last derived from it, so that a file is
// opened without a new derivation when its salt has not changed.
class SealKeys {
public:
    static constexpr std::size_t MaxPassphrase = 1024;

    explicit SealKeys(SealLimits forNewFiles = defaultSealLimits());
    ~SealKeys();
    SealKeys(const SealKeys&) = delete;
    SealKeys& operator=(const SealKeys&) = delete;

    bool hasPassphrase() const { return held_; }
    // Typed into directly, then taken with hold(); an empty one is not held.
    Secret& passphraseBuffer() { return passphrase_; }
    bool hold();
    // Drops the passphrase and the key (after a wrong passphrase).
    void forget();
    SealLimits limitsForNewFiles() const { return limits_; }
    void setLimitsForNewFiles(SealLimits limits) { limits_ = limits; }

    // The key for a salt and limits; derived when it is not the one held.
    const Secret& keyFor(const std::array<unsigned char, SealedSaltSize>& salt, SealLimits limits);

private:
    SealLimits limits_;
    Secret passphrase_;
    Secret key_;
    std::array<unsigned char, SealedSaltSize> keySalt_{};
    SealLimits keyLimits_{0, 0};
    bool held_ = false;
    bool keyHeld_ = false;
};

// Where a sealed file's bytes come from.
class CipherSource {
public:
    virtual ~CipherSource() = default;
    // Up to n bytes from offset: fewer only at the end of the file. Throws
    // on a failure of the file.
    virtual std::size_t readAt(std::uint64_t offset, unsigned char* bytes, std::size_t n) = 0;
};

// Where a sealed file's bytes go. A write is all or nothing: one that throws
// has added nothing.
class CipherSink {
public:
    virtual ~CipherSink() = default;
    virtual void write(const unsigned char* bytes, std::size_t n) = 0;
};

// A sealed file's header, read and checked; no passphrase is needed for it.
struct SealedHeader {
    std::array<unsigned char, SealedHeaderSize> bytes{};
    SealLimits limits{0, 0};
    std::array<unsigned char, SealedSaltSize> salt{};
};
// Throws SealError: Damaged (no mark, cut short, changed), NewerVersion.
SealedHeader readSealedHeader(CipherSource& source);

// The plain bytes of a sealed file, a chunk at a time, with the peek/get of
// a byte source. A chunk is shown only once it has been authenticated, but
// a later chunk may still turn out to be damaged: verify() authenticates the
// whole file first, for callers that must not act on a part of it.
class SealedReader {
public:
    // Checks the passphrase. Throws SealError: WrongPassphrase, NoMemory.
    SealedReader(CipherSource& source, const SealedHeader& header, SealKeys& keys);
    ~SealedReader();
    SealedReader(const SealedReader&) = delete;
    SealedReader& operator=(const SealedReader&) = delete;

    // Reads every chunk to the final one, keeping none; the reader then
    // stands where it stood. Answers the number of plain bytes. Throws
    // SealError(Damaged).
    std::uint64_t verify();

    // Next plain byte, or -1 at the end. Throw SealError(Damaged) on a chunk
    // that fails, and whatever the source throws.
    int peek() {
        if (pos_ == plain_.size() && !nextChunk()) return -1;
        return plain_.data()[pos_];
    }
    int get() {
        const int c = peek();
        if (c >= 0) ++pos_;
        return c;
    }
    // The plain bytes of the chunk at hand from where the reader stands;
    // empty at the end. consume() moves past n of them.
    std::string_view available();
    void consume(std::size_t n) { pos_ += n; }

    std::uint64_t tell() const { return chunkStart_ + pos_; }
    // Back (or on) to a plain offset told before.
    void seek(std::uint64_t offset);

private:
    bool nextChunk();
    void restart();
    // Decrypts the chunk that follows into plain_; false past the final one.
    bool pullChunk();

    CipherSource& source_;
    Secret key_;
    Secret state_;
    Secret plain_;
    std::array<unsigned char, 24> streamHeader_{};
    std::array<unsigned char, SealedHeaderSize> header_{};
    std::unique_ptr<unsigned char[]> cipher_;
    std::uint64_t nextIndex_ = 0;   // chunk the state decrypts next
    std::uint64_t chunkStart_ = 0;  // plain offset of plain_
    std::size_t pos_ = 0;
    bool final_ = false;  // plain_ holds the final chunk
};

// Writes a new sealed file: a fresh salt (so a fresh key) and a fresh stream.
// A write that fails is undone, so the same write run again adds its bytes
// once, which is what a retried write of a record needs.
class SealedWriter {
public:
    // Derives the new key (becoming the keys' held one). Throws SealError
    // (NoMemory). Nothing reaches the sink before the first whole chunk or
    // finish().
    SealedWriter(CipherSink& sink, SealKeys& keys);
    ~SealedWriter();
    SealedWriter(const SealedWriter&) = delete;
    SealedWriter& operator=(const SealedWriter&) = delete;

    // All or nothing when the bytes fit in what is left of the chunk being
    // filled; a longer write that fails leaves the writer unusable.
    void write(std::string_view plain);
    void put(unsigned char byte) { write(std::string_view(reinterpret_cast<const char*>(&byte), 1)); }
    std::uint64_t mark() const { return chunkStart_ + plain_.size(); }
    // Writes the final chunk. Retryable after a failure of the sink.
    void finish();
    bool finished() const { return finished_; }

private:
    void emit(bool final);

    CipherSink& sink_;
    Secret state_;
    Secret next_;
    Secret plain_;
    std::array<unsigned char, SealedHeaderSize> header_{};
    std::unique_ptr<unsigned char[]> cipher_;
    std::uint64_t chunkStart_ = 0;
    bool headerWritten_ = false;
    bool finished_ = false;
    bool broken_ = false;
};

}  // namespace sealed
