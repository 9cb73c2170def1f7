#pragma once
// The sealed card file: the card file's bytes encrypted at rest under a
// random file key, which the header holds wrapped under a key derived from
// the passphrase, with libsodium only (Argon2id for the derivation,
// XChaCha20-Poly1305 for the wrap and the secret stream of the bytes).
// docs/sealed-file.md gives the layout byte by byte, and the first layout,
// which is still read.
//
// Everything here streams: a reader holds one chunk of plain bytes, a writer
// one chunk, whatever the length of the file. Secrets (the passphrase, keys,
// stream states, plain bytes) live only in Secret memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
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

// Makes libsodium ready to use, once for the run: SealError(NoMemory) when it
// cannot be.
void requireSodium();

// Wipes every live Secret. Async-signal-safe: for the handlers of the ending
// signals, so a run stopped by Ctrl-C leaves no secret in its memory.
void wipeSecrets() noexcept;

// No core file, and no other process of the same user may read this one's
// memory (ptrace, /proc/PID/mem): from the start of every run, before
// anything is read or typed, since a secret may come at any moment after.
void keepMemoryPrivate();

// Wipes bytes that held a secret outside Secret memory (a line written to a
// sealing writer, a card's fields), in a way the compiler cannot leave out.
void wipeBytes(void* bytes, std::size_t n) noexcept;

// An allocator that wipes what it frees: for text that carries cards on its
// way out (a letter, a listing), which no freed heap keeps after the job,
// not even the buffers a growing string leaves behind.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipeBytes(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Whether two secrets are the same, in a time that does not tell where they
// first differ.
bool sameSecret(const Secret& a, const Secret& b) noexcept;

// How hard the key derivation works (Argon2id's passes and memory).
struct SealLimits {
    std::uint64_t opsLimit;
    std::uint64_t memLimit;  // bytes
    bool operator==(const SealLimits&) const = default;
};
// What a new sealed file gets: one derivation of about 0.4 s on the
// development machine, paid once a run.
SealLimits defaultSealLimits();
// Lowers what defaultSealLimits() gives, for the whole process: the seam of
// the program the tests build, which runs it dozens of times around a
// derivation (a kill at each write, two runs on one folder). Nothing in the
// installed program calls it.
void setDefaultSealLimitsForTests(SealLimits limits);
// libsodium's smallest limits, which every reader takes.
SealLimits smallestSealLimits();
// The most a reader derives with: a file asking for more is refused before
// any work, as forged or damaged (SealFault::Overlimit).
SealLimits sealLimitsCeiling();

inline constexpr std::size_t SealedMagicSize = 8;
inline constexpr std::size_t SealedHeaderSize = 155;    // the header written now
inline constexpr std::size_t SealedV1HeaderSize = 99;   // the first layout's, still read
inline constexpr std::size_t SealedKeyBlockSize = 114;  // the part kept while the file key is
inline constexpr std::size_t SealedChunkSize = 65536;   // plain bytes of every chunk but the last
inline constexpr std::size_t SealedSaltSize = 16;
inline constexpr std::size_t SealedFileKeySize = 32;

// What the first bytes of a file say it is. Meant: near enough to the mark
// that it was a sealed file once (a changed bit, byte 26 then "WW"), so it
// is damage, never a plain card file with no card in it.
enum class SealMark { Plain, Sealed, Meant };
SealMark sealMarkOf(std::string_view firstBytes);
// Sealed or meant to be: to be read through the sealed reader, which
// refuses what is not whole.
inline bool looksSealed(std::string_view firstBytes) { return sealMarkOf(firstBytes) != SealMark::Plain; }

enum class SealFault {
    WrongPassphrase,
    Damaged,       // cut short, changed, reordered, or not a sealed file at all
    Overlimit,     // asks for more key derivation work than any writer gives
    NewerVersion,  // a layout this program does not know
    NoMemory,      // the key derivation's memory could not be had
    WouldBePlain,  // a card file this run opened sealed, about to be written plain
};

// What() never holds a secret: a fixed text per fault.
class SealError : public std::runtime_error {
public:
    explicit SealError(SealFault fault);
    SealFault fault() const noexcept { return fault_; }

private:
    SealFault fault_;
};

// What may be a passphrase: UTF-8 text of printable characters, so that
// every passphrase can be typed again wherever one is asked for (the menu
// takes characters as typed and no control character).
enum class PassphraseFault { None, Empty, NotUtf8, ControlCharacter };
PassphraseFault checkPassphrase(std::string_view utf8);
// Its length in characters (code points); a short one is warned of.
std::size_t passphraseCharacters(std::string_view utf8);
inline constexpr std::size_t ShortPassphrase = 8;  // fewer characters are short

// How many key derivations this process has made: one per open of a run,
// none per save.
std::uint64_t sealDerivations();

struct SealedHeader;

// The passphrase while it is needed, and the file key it unwrapped for the
// rest of the run. The passphrase is wiped as soon as it has given a key:
// later opens and saves of the same file use the key, and a file whose key
// block changed (another run sealed or rekeyed it) needs the passphrase
// typed again.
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
    void forgetPassphrase();
    // Drops the passphrase and every key.
    void forget();
    // Drops every key and a passphrase held, but not one still being typed
    // into passphraseBuffer(): a run left alone at its question gets the
    // rest of it when its user comes back.
    void forgetKeys();
    // How many times forgetKeys() has dropped a key or a passphrase held: a
    // command that shows what it read can tell that the run locked
    // meanwhile.
    unsigned keysForgotten() const { return keysForgotten_; }
    SealLimits limitsForNewFiles() const { return limits_; }
    void setLimitsForNewFiles(SealLimits limits) { limits_ = limits; }

    // Whether the file of this header opens with a key held, no passphrase.
    bool opens(const SealedHeader& header) const;
    // Makes the key for the header from the passphrase (unless one is held)
    // and checks it; the passphrase is wiped either way. A first-layout
    // file also gets a new file key and key block at once, for its first
    // write. Throws SealError: WrongPassphrase (also when none is held),
    // NoMemory.
    void unlock(const SealedHeader& header);
    // Off for a run that writes a first-layout file only under a new
    // passphrase (a rekey): its open then derives once, not twice.
    void setFirstLayoutKeptForWriting(bool on) { keepFirstLayoutForWriting_ = on; }
    // A new random file key wrapped under the passphrase held, with a new
    // salt: for a new sealed file and a rekey. Wipes the passphrase. Throws
    // SealError(NoMemory, WrongPassphrase when none is held).
    void makeFileKey();
    // What a writer seals with: the file key and its key block (the first
    // bytes of every header written with it).
    bool hasFileKey() const { return fileKeyHeld_; }
    const Secret& fileKey() const { return fileKey_; }
    const std::array<unsigned char, SealedKeyBlockSize>& keyBlock() const { return keyBlock_; }
    // The key a reader of the header decrypts its stream with (unlocked).
    const Secret& streamKeyFor(const SealedHeader& header) const;

    // True once, the first time it is asked after a file was unlocked whose
    // limits are below those of new files (cheaper to guess at): for the
    // notice that says so.
    bool takeWeakNotice();

private:
    void wrapNewFileKey(const char* passphrase, std::size_t length);
    void noteLimits(SealLimits opened);

    SealLimits limits_;
    Secret passphrase_;
    Secret fileKey_;
    std::array<unsigned char, SealedKeyBlockSize> keyBlock_{};
    bool fileKeyHeld_ = false;
    // A first-layout file's key, and the header bytes it belongs to.
    Secret v1Key_;
    std::array<unsigned char, SealedV1HeaderSize> v1Header_{};
    bool v1KeyHeld_ = false;
    bool keepFirstLayoutForWriting_ = true;
    bool held_ = false;
    bool weakOpened_ = false;
    bool weakTold_ = false;
    unsigned keysForgotten_ = 0;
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
    unsigned version = 0;
    std::size_t size = 0;  // SealedHeaderSize, or SealedV1HeaderSize
    std::array<unsigned char, SealedHeaderSize> bytes{};
    SealLimits limits{0, 0};
    std::array<unsigned char, SealedSaltSize> salt{};
};
// Throws SealError: Damaged (no mark, cut short, changed), Overlimit,
// NewerVersion. Derives nothing.
SealedHeader readSealedHeader(CipherSource& source);

// The plain bytes of a sealed file, a chunk at a time, with the peek/get of
// a byte source. A chunk is shown only once it has been authenticated, but
// a later chunk may still turn out to be damaged: verify() authenticates the
// whole file first, for callers that must not act on a part of it.
class SealedReader {
public:
    // Unlocks the keys for the header (deriving only when no key held
    // opens it). Throws SealError: WrongPassphrase, NoMemory, Damaged.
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
    std::array<unsigned char, SealedHeaderSize> header_{};
    std::size_t headerSize_ = 0;
    std::unique_ptr<unsigned char[]> cipher_;
    std::uint64_t nextIndex_ = 0;   // chunk the state decrypts next
    std::uint64_t chunkStart_ = 0;  // plain offset of plain_
    std::size_t pos_ = 0;
    bool final_ = false;  // plain_ holds the final chunk
};

// Writes a sealed file: the key block of the file key held, and a fresh
// stream. A write that fails is undone, so the same write run again adds its
// bytes once, which is what a retried write of a record needs.
class SealedWriter {
public:
    // With no file key held, makes one from the passphrase held (see
    // SealKeys::makeFileKey). Nothing reaches the sink before the first
    // whole chunk or finish().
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
