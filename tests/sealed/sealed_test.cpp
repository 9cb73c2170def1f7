#include "sealed/sealed.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/sealing.hpp"

namespace {

using sealed::SealedChunkSize;
using sealed::SealedHeaderSize;
using sealed::SealError;
using sealed::SealFault;
using testing_support::holdPassphrase;

constexpr std::size_t Overhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr std::size_t CipherChunk = SealedChunkSize + Overhead;
// The least work Argon2id takes, so that the tests derive keys quickly.
constexpr sealed::SealLimits Quick{1, 8192};

struct MemorySource : sealed::CipherSource {
    explicit MemorySource(std::string b) : bytes(std::move(b)) {}
    std::size_t readAt(std::uint64_t offset, unsigned char* out, std::size_t n) override {
        if (offset >= bytes.size()) return 0;
        n = std::min<std::size_t>(n, bytes.size() - offset);
        std::memcpy(out, bytes.data() + offset, n);
        return n;
    }
    std::string bytes;
};

struct MemorySink : sealed::CipherSink {
    void write(const unsigned char* b, std::size_t n) override {
        if (failAt && writes++ == *failAt) throw std::runtime_error("disk full");
        bytes.append(reinterpret_cast<const char*>(b), n);
    }
    std::string bytes;
    std::optional<int> failAt;
    int writes = 0;
};

std::string seal(std::string_view plain, std::string_view passphrase = "correct horse",
                 sealed::SealLimits limits = Quick) {
    sealed::SealKeys keys(limits);
    holdPassphrase(keys, passphrase);
    MemorySink sink;
    sealed::SealedWriter w(sink, keys);
    w.write(plain);
    w.finish();
    return sink.bytes;
}

// Reads a sealed file whole, verifying it first as a command does.
std::string unseal(const std::string& sealed, std::string_view passphrase = "correct horse") {
    sealed::SealKeys keys(Quick);
    holdPassphrase(keys, passphrase);
    MemorySource source(sealed);
    const sealed::SealedHeader header = sealed::readSealedHeader(source);
    sealed::SealedReader r(source, header, keys);
    r.verify();
    std::string out;
    for (int c; (c = r.get()) >= 0;) out.push_back(static_cast<char>(c));
    return out;
}

std::optional<SealFault> faultOf(const std::string& sealed, std::string_view passphrase = "correct horse") {
    try {
        unseal(sealed, passphrase);
    } catch (const SealError& e) {
        return e.fault();
    }
    return std::nullopt;
}

std::string cards(std::size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += "\"Card " + std::to_string(i) + "\",\"4000 1234 5678 " + std::to_string(1000 + i % 9000) +
             "\",\"1/84\",\"P.O. Box 1\",\"Wilmington DE 19850\"\r\n";
    s.resize(bytes);
    return s;
}

TEST(Sealed, RoundTripsEveryLengthAroundTheChunkSize) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, SealedChunkSize - 1, SealedChunkSize, SealedChunkSize + 1,
                          3 * SealedChunkSize + 5}) {
        SCOPED_TRACE(n);
        const std::string plain = cards(n);
        const std::string sealed = seal(plain);
        EXPECT_TRUE(sealed::looksSealed(sealed));
        // Whole chunks, then a short final one (empty when the length is a
        // multiple of the chunk size).
        EXPECT_EQ(sealed.size(), SealedHeaderSize + (n / SealedChunkSize) * CipherChunk + n % SealedChunkSize + Overhead);
        EXPECT_EQ(unseal(sealed), plain);
    }
}

TEST(Sealed, EverySealingIsFresh) {
    const std::string plain = cards(5000);
    const std::string a = seal(plain);
    const std::string b = seal(plain);
    ASSERT_EQ(a.size(), b.size());
    // Salt, stream header and every byte after them differ.
    EXPECT_NE(a.substr(26, 16), b.substr(26, 16));
    EXPECT_NE(a.substr(42, 24), b.substr(42, 24));
    EXPECT_NE(a.substr(SealedHeaderSize), b.substr(SealedHeaderSize));
    EXPECT_EQ(plain.find("Wilmington") != std::string::npos, true);
    EXPECT_EQ(a.find("Wilmington"), std::string::npos);
}

TEST(Sealed, PlainCardFilesAreNotSealed) {
    EXPECT_FALSE(sealed::looksSealed(cards(200)));
    EXPECT_FALSE(sealed::looksSealed(""));
    EXPECT_FALSE(sealed::looksSealed(seal("x").substr(0, 7)));  // fewer bytes than the mark
}

TEST(Sealed, AWrongPassphraseIsToldApartFromDamage) {
    const std::string sealed = seal(cards(1000), "correct horse");
    EXPECT_EQ(faultOf(sealed, "correct hors"), SealFault::WrongPassphrase);
    EXPECT_EQ(faultOf(sealed, "Correct horse"), SealFault::WrongPassphrase);
    EXPECT_EQ(faultOf(sealed, "correct horse"), std::nullopt);
}

TEST(Sealed, OneChangedByteAnywhereIsRefused) {
    const std::string plain = cards(2 * SealedChunkSize + 300);
    const std::string sealed = seal(plain);
    const std::size_t secondChunk = SealedHeaderSize + CipherChunk;
    const std::size_t finalChunk = SealedHeaderSize + 2 * CipherChunk;
    struct Case {
        const char* region;
        std::size_t at;
    } cases[] = {
        {"mark", 3},
        {"version", 8},
        {"key derivation", 9},
        {"passes", 10},
        {"memory", 20},
        {"salt", 30},
        {"stream header", 50},
        {"key check", 70},
        {"checksum", 90},
        {"first chunk's tag", SealedHeaderSize},
        {"first chunk's text", SealedHeaderSize + 1000},
        {"first chunk's MAC", secondChunk - 1},
        {"second chunk", secondChunk + 5},
        {"final chunk's tag", finalChunk},
        {"final chunk's text", finalChunk + 10},
        {"last byte", sealed.size() - 1},
    };
    for (const Case& c : cases) {
        for (unsigned char flip : {0x01, 0x80}) {
            SCOPED_TRACE(std::string(c.region) + " flip " + std::to_string(flip));
            std::string bad = sealed;
            bad[c.at] = static_cast<char>(bad[c.at] ^ flip);
            // A damaged header or chunk is damage, never a wrong passphrase;
            // only a version byte raised says it is newer.
            const SealFault want =
                c.at == 8 && static_cast<unsigned char>(bad[8]) > 1 ? SealFault::NewerVersion : SealFault::Damaged;
            EXPECT_EQ(faultOf(bad), want);
        }
    }
}

TEST(Sealed, CutReorderedOrLengthenedFilesAreRefused) {
    const std::string sealed = seal(cards(3 * SealedChunkSize + 100));
    const std::string chunk0 = sealed.substr(SealedHeaderSize, CipherChunk);
    const std::string chunk1 = sealed.substr(SealedHeaderSize + CipherChunk, CipherChunk);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut by one byte", sealed.substr(0, sealed.size() - 1)},
        {"cut by the final chunk", sealed.substr(0, SealedHeaderSize + 3 * CipherChunk)},
        {"cut by one whole chunk more", sealed.substr(0, SealedHeaderSize + 2 * CipherChunk)},
        {"cut inside the final chunk's MAC", sealed.substr(0, SealedHeaderSize + 3 * CipherChunk + 10)},
        {"header alone", sealed.substr(0, SealedHeaderSize)},
        {"cut inside the header", sealed.substr(0, 60)},
        {"a byte more", sealed + "x"},
        {"a chunk more", sealed + chunk1},
        {"two chunks swapped", sealed.substr(0, SealedHeaderSize) + chunk1 + chunk0 +
                                   sealed.substr(SealedHeaderSize + 2 * CipherChunk)},
        {"a chunk twice", sealed.substr(0, SealedHeaderSize) + chunk0 + chunk0 +
                              sealed.substr(SealedHeaderSize + 2 * CipherChunk)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(faultOf(c.bytes), SealFault::Damaged);
    }
}

TEST(Sealed, AnEmptyFileSealsToHeaderAndFinalChunk) {
    const std::string sealed = seal("");
    EXPECT_EQ(sealed.size(), SealedHeaderSize + Overhead);
    EXPECT_EQ(unseal(sealed), "");
    EXPECT_EQ(faultOf(sealed, "other"), SealFault::WrongPassphrase);
    EXPECT_EQ(faultOf(sealed.substr(0, SealedHeaderSize)), SealFault::Damaged);
}

TEST(Sealed, TheLimitsAreStoredAndUsedFromTheFile) {
    const std::string sealed = seal("abc", "pw", sealed::SealLimits{2, 16384});
    std::uint64_t ops = 0, mem = 0;
    for (int i = 7; i >= 0; --i) ops = (ops << 8) | static_cast<unsigned char>(sealed[10 + i]);
    for (int i = 7; i >= 0; --i) mem = (mem << 8) | static_cast<unsigned char>(sealed[18 + i]);
    EXPECT_EQ(ops, 2u);
    EXPECT_EQ(mem, 16384u);
    EXPECT_EQ(unseal(sealed, "pw"), "abc");  // read with keys whose own limits are others
}

// A file whose header is well formed but asks for absurd work is refused
// before any key is derived, so a planted file cannot take the machine.
TEST(Sealed, LimitsOutOfBoundsAreRefused) {
    const std::string sealed = seal("abc");
    auto withLimits = [&](std::uint64_t ops, std::uint64_t mem) {
        std::string bad = sealed;
        for (int i = 0; i < 8; ++i) bad[10 + i] = static_cast<char>(ops >> (8 * i));
        for (int i = 0; i < 8; ++i) bad[18 + i] = static_cast<char>(mem >> (8 * i));
        unsigned char sum[16];
        crypto_generichash(sum, 16, reinterpret_cast<const unsigned char*>(bad.data()), 83, nullptr, 0);
        std::memcpy(bad.data() + 83, sum, 16);
        return bad;
    };
    EXPECT_EQ(faultOf(withLimits(1, 8192)), std::nullopt);  // the rewrite itself is sound
    EXPECT_EQ(faultOf(withLimits(0, 8192)), SealFault::Damaged);
    EXPECT_EQ(faultOf(withLimits(1u << 30, 8192)), SealFault::Damaged);
    EXPECT_EQ(faultOf(withLimits(1, std::uint64_t{1} << 40)), SealFault::Damaged);
    EXPECT_EQ(faultOf(withLimits(1, 100)), SealFault::Damaged);
}

TEST(Sealed, SeekingBackIntoAnEarlierChunkReadsTheSameBytes) {
    const std::string plain = cards(2 * SealedChunkSize + 50);
    const std::string sealed = seal(plain);
    sealed::SealKeys keys(Quick);
    holdPassphrase(keys, "correct horse");
    MemorySource source(sealed);
    sealed::SealedReader r(source, sealed::readSealedHeader(source), keys);
    for (std::uint64_t i = 0; i < SealedChunkSize + 10; ++i) r.get();
    r.seek(SealedChunkSize - 3);  // into the chunk before the one at hand
    EXPECT_EQ(r.tell(), SealedChunkSize - 3);
    std::string got;
    for (int i = 0; i < 20; ++i) got.push_back(static_cast<char>(r.get()));
    EXPECT_EQ(got, plain.substr(SealedChunkSize - 3, 20));
    r.seek(plain.size() - 2);  // forward, past chunks not read yet
    EXPECT_EQ(r.get(), static_cast<unsigned char>(plain[plain.size() - 2]));
    r.verify();  // keeps the place
    EXPECT_EQ(r.get(), static_cast<unsigned char>(plain.back()));
    EXPECT_EQ(r.get(), -1);
}

TEST(Sealed, VerifyFindsDamageBeforeAnyLaterChunkIsShown) {
    std::string sealed = seal(cards(3 * SealedChunkSize));
    sealed[sealed.size() - 5] ^= 0x10;
    sealed::SealKeys keys(Quick);
    holdPassphrase(keys, "correct horse");
    MemorySource source(sealed);
    sealed::SealedReader r(source, sealed::readSealedHeader(source), keys);
    EXPECT_EQ(r.get(), '"');  // the first chunk itself is sound
    EXPECT_THROW(r.verify(), SealError);
}

// A sink that fails part way (a full disk) leaves the writer where it was:
// the same write run again gives exactly the file one clean run gives.
TEST(Sealed, AFailedWriteIsTakenBackAndRetried) {
    const std::string record = cards(900);
    for (int failAt : {0, 1, 2, 3}) {
        SCOPED_TRACE(failAt);
        sealed::SealKeys keys(Quick);
        holdPassphrase(keys, "pw");
        MemorySink sink;
        sink.failAt = failAt;
        sealed::SealedWriter w(sink, keys);
        std::string expected;
        bool failed = false;
        for (int i = 0; i < 160; ++i) {  // about two chunks of records
            const std::uint64_t start = w.mark();
            try {
                w.write(record);
            } catch (const std::runtime_error&) {
                failed = true;
                EXPECT_EQ(w.mark(), start);
                w.write(record);
            }
            expected += record;
        }
        try {
            w.finish();
        } catch (const std::runtime_error&) {
            failed = true;
            w.finish();
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(unseal(sink.bytes, "pw"), expected);
    }
}

TEST(Sealed, WipeSecretsClearsLiveSecrets) {
    sealed::Secret s(16);
    for (char c : std::string_view("hunter2")) s.append(static_cast<unsigned char>(c));
    sealed::wipeSecrets();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 7), std::string(7, '\0'));
}

}  // namespace
