#include "sealed/sealed.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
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
    // Salt, wrap nonce, wrapped key, stream header and every byte after
    // them differ.
    for (auto [at, n] : {std::pair{26, 16}, {42, 24}, {66, 48}, {114, 24}})
        EXPECT_NE(a.substr(at, n), b.substr(at, n)) << at;
    EXPECT_NE(a.substr(SealedHeaderSize), b.substr(SealedHeaderSize));
    EXPECT_EQ(plain.find("Wilmington") != std::string::npos, true);
    EXPECT_EQ(a.find("Wilmington"), std::string::npos);
}

// Two writes with one file key share the key block and nothing after it.
TEST(Sealed, LaterWritesKeepTheKeyBlockAndMakeANewStream) {
    sealed::SealKeys keys(Quick);
    holdPassphrase(keys, "pw");
    const std::uint64_t before = sealed::sealDerivations();
    auto write = [&](std::string_view plain) {
        MemorySink sink;
        sealed::SealedWriter w(sink, keys);
        w.write(plain);
        w.finish();
        return sink.bytes;
    };
    const std::string a = write(cards(3000));
    EXPECT_FALSE(keys.hasPassphrase());  // wiped once the file key was made
    const std::string b = write(cards(3000));
    EXPECT_EQ(sealed::sealDerivations() - before, 1u);
    EXPECT_EQ(a.substr(0, sealed::SealedKeyBlockSize), b.substr(0, sealed::SealedKeyBlockSize));
    EXPECT_NE(a.substr(sealed::SealedKeyBlockSize, 24), b.substr(sealed::SealedKeyBlockSize, 24));
    EXPECT_NE(a.substr(SealedHeaderSize), b.substr(SealedHeaderSize));
    EXPECT_EQ(unseal(b, "pw"), cards(3000));
}

// What the first bytes of a file make of it: only the whole mark is a sealed
// file, a mark with a few bits changed or byte 26 then "WW" is one damaged,
// and anything else (a card file's quote, a lone 26, an empty file) is plain.
TEST(Sealed, TheMarkAndWhatIsNearIt) {
    const std::string mark("\x1aWWSEAL\0", 8);
    auto flipped = [&](std::initializer_list<int> bits) {
        std::string m = mark;
        for (int b : bits) m[b / 8] = static_cast<char>(m[b / 8] ^ (1 << (b % 8)));
        return m;
    };
    struct Case {
        std::string bytes;
        sealed::SealMark want;
    } cases[] = {
        {mark, sealed::SealMark::Sealed},
        {mark + "\x02\x01rest", sealed::SealMark::Sealed},
        {flipped({0}), sealed::SealMark::Meant},
        {flipped({7}), sealed::SealMark::Meant},
        {flipped({63}), sealed::SealMark::Meant},
        {flipped({1, 20, 40, 62}), sealed::SealMark::Meant},
        {flipped({0, 8, 16, 24, 32}), sealed::SealMark::Plain},  // too far: no longer near
        {"\x1aWW", sealed::SealMark::Meant},
        {"\x1aWWxxxxxxxx", sealed::SealMark::Meant},
        {"\x1aWWSEA", sealed::SealMark::Meant},  // cut inside the mark
        {"\x1a", sealed::SealMark::Plain},
        {"\x1aW", sealed::SealMark::Plain},
        {"", sealed::SealMark::Plain},
        {cards(200), sealed::SealMark::Plain},
        {"\"WWSEAL\",\"1\",\"2\",\"3\",\"4\"\r\n", sealed::SealMark::Plain},  // a card of that name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 12)));
        EXPECT_EQ(sealed::sealMarkOf(c.bytes), c.want);
    }
    // Every single bit of the mark changed is still taken as a sealed file.
    for (int bit = 0; bit < 64; ++bit) EXPECT_EQ(sealed::sealMarkOf(flipped({bit}) + "xx"), sealed::SealMark::Meant) << bit;
}

// A near mark reaches the sealed reader, which calls it damage.
TEST(Sealed, ANearMarkIsDamage) {
    std::string bad = seal("abc");
    bad[5] ^= 0x04;
    EXPECT_EQ(faultOf(bad), SealFault::Damaged);
    EXPECT_EQ(faultOf(std::string("\x1aWW", 3)), SealFault::Damaged);
}

TEST(Sealed, AWrongPassphraseIsToldApartFromDamage) {
    const std::string sealed = seal(cards(1000), "correct horse");
    EXPECT_EQ(faultOf(sealed, "correct hors"), SealFault::WrongPassphrase);
    EXPECT_EQ(faultOf(sealed, "Correct horse"), SealFault::WrongPassphrase);
    EXPECT_EQ(faultOf(sealed, "correct horse"), std::nullopt);
}

// Every byte is bound. A change in the key block (the salt, the limits,
// the wrap) leaves the file key unwrapped, which looks like a wrong
// passphrase; anywhere else it is damage, never a wrong passphrase.
TEST(Sealed, OneChangedByteAnywhereIsRefused) {
    const std::string plain = cards(2 * SealedChunkSize + 300);
    const std::string sealed = seal(plain);
    const std::size_t secondChunk = SealedHeaderSize + CipherChunk;
    const std::size_t finalChunk = SealedHeaderSize + 2 * CipherChunk;
    constexpr auto Wrong = SealFault::WrongPassphrase;
    constexpr auto Damaged = SealFault::Damaged;
    struct Case {
        const char* region;
        std::size_t at;
        SealFault low, high;  // flipping bit 0, flipping bit 7
    } cases[] = {
        {"mark", 3, Damaged, Damaged},
        {"version", 8, SealFault::NewerVersion, SealFault::NewerVersion},
        {"key derivation", 9, Damaged, Damaged},
        {"passes", 10, Damaged, SealFault::Overlimit},  // 1 becomes 0, or 129
        {"memory", 20, Wrong, Wrong},                    // still within bounds
        {"salt", 30, Wrong, Wrong},
        {"wrap nonce", 50, Wrong, Wrong},
        {"wrapped key", 70, Wrong, Wrong},
        {"wrap tag", 113, Wrong, Wrong},
        {"stream header", 120, Damaged, Damaged},
        {"header check", 140, Damaged, Damaged},
        {"first chunk's tag", SealedHeaderSize, Damaged, Damaged},
        {"first chunk's text", SealedHeaderSize + 1000, Damaged, Damaged},
        {"first chunk's MAC", secondChunk - 1, Damaged, Damaged},
        {"second chunk", secondChunk + 5, Damaged, Damaged},
        {"final chunk's tag", finalChunk, Damaged, Damaged},
        {"final chunk's text", finalChunk + 10, Damaged, Damaged},
        {"last byte", sealed.size() - 1, Damaged, Damaged},
    };
    for (const Case& c : cases) {
        for (unsigned char flip : {0x01, 0x80}) {
            SCOPED_TRACE(std::string(c.region) + " flip " + std::to_string(flip));
            std::string bad = sealed;
            bad[c.at] = static_cast<char>(bad[c.at] ^ flip);
            EXPECT_EQ(faultOf(bad), flip == 0x01 ? c.low : c.high);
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
        {"cut inside the header check", sealed.substr(0, SealedHeaderSize - 1)},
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

// A header that asks for absurd work is refused before any key is derived,
// so a planted file cannot take the machine for minutes and then say "wrong
// passphrase"; below the least Argon2id takes, or not in whole KiB, it is
// plain damage.
TEST(Sealed, LimitsOutOfBoundsAreRefusedWithoutDeriving) {
    const std::string sealed = seal("abc");
    const std::string v1 = testing_support::sealVersion1("abc", "correct horse");
    auto withLimits = [](std::string bad, std::uint64_t ops, std::uint64_t mem) {
        for (int i = 0; i < 8; ++i) bad[10 + i] = static_cast<char>(ops >> (8 * i));
        for (int i = 0; i < 8; ++i) bad[18 + i] = static_cast<char>(mem >> (8 * i));
        if (bad[8] == 1) {  // the first layout's unkeyed checksum, forged too
            unsigned char sum[16];
            crypto_generichash(sum, 16, reinterpret_cast<const unsigned char*>(bad.data()), 83, nullptr, 0);
            std::memcpy(bad.data() + 83, sum, 16);
        }
        return bad;
    };
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    struct Case {
        std::uint64_t ops, mem;
        std::optional<SealFault> want;  // from the header alone
    } cases[] = {
        {1, 8192, std::nullopt},
        {10, GiB, std::nullopt},  // the ceiling itself
        {11, 8192, SealFault::Overlimit},
        {1, GiB + 1024, SealFault::Overlimit},
        {64, 4 * GiB, SealFault::Overlimit},  // what the first layout let through
        {std::uint64_t{1} << 40, 8192, SealFault::Overlimit},
        {0, 8192, SealFault::Damaged},
        {1, 100, SealFault::Damaged},
    };
    for (const std::string* file : {&sealed, &v1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string((*file)[8]) + ": " + std::to_string(c.ops) + " passes, " +
                         std::to_string(c.mem) + " bytes");
            MemorySource source(withLimits(*file, c.ops, c.mem));
            const std::uint64_t before = sealed::sealDerivations();
            std::optional<SealFault> got;
            try {
                sealed::readSealedHeader(source);
            } catch (const SealError& e) {
                got = e.fault();
            }
            EXPECT_EQ(got, c.want);
            EXPECT_EQ(sealed::sealDerivations(), before);
        }
    }
    // The first layout took any memory in bytes; the second only whole KiB,
    // as Argon2 counts it.
    MemorySource odd(withLimits(sealed, 1, 8192 + 1));
    EXPECT_THROW(sealed::readSealedHeader(odd), SealError);
    EXPECT_EQ(faultOf(withLimits(v1, 1, 8192 + 1)), SealFault::WrongPassphrase);  // other limits, another key
    EXPECT_EQ(std::string(SealError(SealFault::Overlimit).what()).find("passphrase"), std::string::npos);
}

// A file of the first layout opens with its passphrase, and the same run
// can write the second layout at once, without the passphrase: the first
// open made its file key too.
TEST(Sealed, FirstLayoutFilesOpenAndTheirFirstWriteIsTheSecond) {
    const std::string plain = cards(SealedChunkSize + 500);
    const std::string v1 = testing_support::sealVersion1(plain, "old one");
    ASSERT_EQ(v1.size(), sealed::SealedV1HeaderSize + CipherChunk + 500 + Overhead);
    EXPECT_EQ(faultOf(v1, "old one"), std::nullopt);
    EXPECT_EQ(faultOf(v1, "old two"), SealFault::WrongPassphrase);
    std::string bad = v1;
    bad[90] ^= 1;  // the checksum
    EXPECT_EQ(faultOf(bad, "old one"), SealFault::Damaged);

    sealed::SealKeys keys(Quick);
    holdPassphrase(keys, "old one");
    const std::uint64_t before = sealed::sealDerivations();
    MemorySource source(v1);
    const sealed::SealedHeader header = sealed::readSealedHeader(source);
    EXPECT_EQ(header.version, 1u);
    std::string read;
    {
        sealed::SealedReader r(source, header, keys);
        r.verify();
        for (int c; (c = r.get()) >= 0;) read.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(read, plain);
    EXPECT_FALSE(keys.hasPassphrase());
    EXPECT_TRUE(keys.opens(header));  // opened again with no passphrase
    MemorySink sink;
    sealed::SealedWriter w(sink, keys);
    w.write(read);
    w.finish();
    EXPECT_EQ(sealed::sealDerivations() - before, 2u);  // the old key, the new wrap
    EXPECT_EQ(sink.bytes[8], 2);
    EXPECT_EQ(unseal(sink.bytes, "old one"), plain);
}

// A rekey of a first-layout file writes it only under the new passphrase:
// its open derives the old key alone.
TEST(Sealed, AFirstLayoutFileOpenedForARekeyDerivesOnce) {
    const std::string v1 = testing_support::sealVersion1("abc", "old one");
    sealed::SealKeys keys(Quick);
    keys.setFirstLayoutKeptForWriting(false);
    holdPassphrase(keys, "old one");
    MemorySource source(v1);
    const sealed::SealedHeader header = sealed::readSealedHeader(source);
    const std::uint64_t before = sealed::sealDerivations();
    sealed::SealedReader r(source, header, keys);
    EXPECT_EQ(sealed::sealDerivations() - before, 1u);
    EXPECT_FALSE(keys.hasFileKey());
    holdPassphrase(keys, "new one");
    keys.makeFileKey();
    EXPECT_EQ(sealed::sealDerivations() - before, 2u);
}

// The keys of a run: a wrong passphrase gives none and is wiped; a key held
// opens its file again without one; a file whose key block changed (another
// run rekeyed or sealed it anew) needs the passphrase again.
TEST(Sealed, AKeyHeldOpensOnlyItsOwnFile) {
    const std::string a = seal("first", "pw");
    const std::string b = seal("second", "pw");
    sealed::SealKeys keys(Quick);
    MemorySource sa(a), sb(b);
    const sealed::SealedHeader ha = sealed::readSealedHeader(sa), hb = sealed::readSealedHeader(sb);
    EXPECT_FALSE(keys.opens(ha));
    EXPECT_THROW(keys.unlock(ha), SealError);  // no passphrase at all
    holdPassphrase(keys, "wrong");
    EXPECT_THROW(keys.unlock(ha), SealError);
    EXPECT_FALSE(keys.hasPassphrase());
    EXPECT_FALSE(keys.hasFileKey());
    holdPassphrase(keys, "pw");
    keys.unlock(ha);
    EXPECT_FALSE(keys.hasPassphrase());
    const std::uint64_t before = sealed::sealDerivations();
    keys.unlock(ha);
    EXPECT_EQ(sealed::sealDerivations(), before);
    EXPECT_FALSE(keys.opens(hb));
    try {
        keys.unlock(hb);
        ADD_FAILURE() << "opened without its passphrase";
    } catch (const SealError& e) {
        EXPECT_EQ(e.fault(), SealFault::WrongPassphrase);
    }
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

// New files get the full limits whatever the environment says: the tests'
// quick setting is read only by the program the tests build, through the
// seam, which lowers them for the whole process.
TEST(Sealed, NewFilesGetTheFullLimitsWhateverTheEnvironmentSays) {
    const sealed::SealLimits full{3, std::uint64_t{256} << 20};
    for (const char* value : {"1", "0", ""}) {
        ::setenv("WALLETWARD_TEST_QUICK_SEALING", value, 1);
        EXPECT_EQ(sealed::defaultSealLimits(), full) << value;
        EXPECT_EQ(sealed::SealKeys().limitsForNewFiles(), full) << value;
    }
    ::unsetenv("WALLETWARD_TEST_QUICK_SEALING");
    sealed::setDefaultSealLimitsForTests(sealed::smallestSealLimits());
    EXPECT_EQ(sealed::SealKeys().limitsForNewFiles(),
              (sealed::SealLimits{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}));
    sealed::setDefaultSealLimitsForTests(full);
}

// A file sealed with fewer passes or less memory than this run would give a
// new one is said once, however often it is opened; one as strong is not.
TEST(Sealed, AFileWeakerThanNewOnesIsToldOnce) {
    struct Case {
        const char* name;
        sealed::SealLimits file;
        sealed::SealLimits newFiles;
        bool told;
    } cases[] = {
        {"as strong", Quick, Quick, false},
        {"stronger", {2, 16384}, Quick, false},
        {"fewer passes", Quick, {2, Quick.memLimit}, true},
        {"less memory", Quick, {Quick.opsLimit, 16384}, true},
    };
    for (const Case& c : cases) {
        const std::string file = seal("card", "correct horse", c.file);
        sealed::SealKeys keys(c.newFiles);
        for (int open = 0; open < 2; ++open) {
            if (!keys.hasFileKey()) holdPassphrase(keys, "correct horse");
            MemorySource source(file);
            const sealed::SealedHeader header = sealed::readSealedHeader(source);
            sealed::SealedReader r(source, header, keys);
            EXPECT_EQ(keys.takeWeakNotice(), c.told && open == 0) << c.name << ", open " << open;
        }
    }
}

namespace {

// What may be a passphrase: UTF-8 text without a control character, the
// same as the menu's question takes; its length in characters, for the
// warning about short ones.
TEST(Passphrase, UTF8TextWithoutControlCharacters) {
    using sealed::PassphraseFault;
    struct Case {
        const char* what;
        std::string text;
        PassphraseFault want;
        std::size_t characters;
    } cases[] = {
        {"ascii", "tiger lily 7", PassphraseFault::None, 12},
        {"euro and beta", "\xe2\x82\xac und \xce\xb2", PassphraseFault::None, 7},
        {"an emoji", "key \xf0\x9f\x94\x91", PassphraseFault::None, 5},
        {"no-break space", "a\xc2\xa0" "b", PassphraseFault::None, 3},
        {"empty", "", PassphraseFault::Empty, 0},
        {"a tab", "tab\there", PassphraseFault::ControlCharacter, 8},
        {"DEL", "x\x7fy", PassphraseFault::ControlCharacter, 3},
        {"a C1 control", "x\xc2\x85y", PassphraseFault::ControlCharacter, 3},
        {"Latin-1, not UTF-8", "caf\xe9", PassphraseFault::NotUtf8, 4},
        {"a lone continuation byte", "a\x80", PassphraseFault::NotUtf8, 1},
        {"an overlong slash", "\xc0\xaf", PassphraseFault::NotUtf8, 1},
        {"an overlong three-byte form", "\xe0\x80\xaf", PassphraseFault::NotUtf8, 1},
        {"a surrogate", "\xed\xa0\x80", PassphraseFault::NotUtf8, 1},
        {"past U+10FFFF", "\xf4\x90\x80\x80", PassphraseFault::NotUtf8, 1},
        {"cut inside a character", "ab\xe2\x82", PassphraseFault::NotUtf8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sealed::checkPassphrase(c.text), c.want);
        EXPECT_EQ(sealed::passphraseCharacters(c.text), c.characters);
    }
}

}  // namespace
