// The sealed card file: how long opening one takes (the key derivation with
// the limits a new file gets, the file key unwrapped, then the whole file
// authenticated), a later save of the same run (no derivation), a rekey (two
// derivations and the file written again), what sealing adds to a 50-card
// file, and deleting one card of 100,000 sealed through the deletion command
// itself: time and peak RSS, once with the least key-derivation memory (so
// the peak is all the command's own) and once with the real limits. Each
// figure comes with the derivations it took. With --ceiling, only what a
// header at the reader's ceiling costs a reader before a wrong passphrase is
// known.
//
//   sealed_bench [cards [runs]]     (default 100000 cards, 5 runs)
//   sealed_bench --ceiling [runs]   (default 3 runs)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_program.hpp"
#include "cards/commands.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "dos/disk.hpp"
#include "sealed/sealed.hpp"
#include "shell/program.hpp"

namespace {

using bench::cardLine;
using bench::cardName;

constexpr const char* Pass = "a passphrase of some length";

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void hold(sealed::SealKeys& keys) {
    keys.passphraseBuffer().wipe();
    for (const char* c = Pass; *c; ++c) keys.passphraseBuffer().append(static_cast<unsigned char>(*c));
    keys.hold();
}

// Written a card at a time, so the bench holds no file.
std::uint64_t writeSealedCards(const std::string& path, long count, sealed::SealLimits limits) {
    dos::Disk disk;
    disk.sealKeys().setLimitsForNewFiles(limits);
    hold(disk.sealKeys());
    auto w = disk.openSealedForReplace(path);
    std::uint64_t plain = 0;
    for (long i = 1; i <= count; ++i) {
        const std::string line = cardLine(i);
        w->write(line);
        plain += line.size();
    }
    w->commit();
    return plain;
}

bool holdsAllBut(const std::string& path, long count, long dropped) {
    dos::Disk disk;
    hold(disk.sealKeys());
    auto in = disk.openUnsealed(path);
    std::string line;
    for (long i = 1; i <= count; ++i) {
        if (i == dropped) continue;
        line.clear();
        for (int c; (c = in->get()) >= 0;) {
            line.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        if (line != cardLine(i)) return false;
    }
    return in->get() < 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Deletion {
    double seconds;
    long peakKb;
    bool correct;
};

Deletion deleteMiddle(const std::string& dir, long count, sealed::SealLimits limits) {
    const std::string file = dir + "/VAULTREC.DAT";
    writeSealedCards(file, count, limits);
    console::HeadlessBackend keys;
    console::Console con{keys};
    dos::Disk disk;
    disk.sealKeys().setLimitsForNewFiles(limits);
    hold(disk.sealKeys());  // as if typed at the prompt earlier in the run
    bench::NoPrinter printer;
    shell::Program p{con, disk, printer};
    bench::prepare(p, dir);
    const long target = count / 2;
    keys.type(cardName(target) + "\ry\r\r");
    shell::Command command(p, "in the card deletion");
    const auto start = std::chrono::steady_clock::now();
    cards::deleteCard(command);
    const double seconds = since(start);
    const long peak = peakRssKb();
    const bool correct = keys.keysLeft() == 0 && disk.isSealed(file) &&
                         holdsAllBut(file, count, target) && dos::temporaryFilesIn(std::filesystem::path(file).parent_path().string()).empty();
    return {seconds, peak, correct};
}

// A file whose header asks for the reader's ceiling, opened with a
// passphrase that is not its own: what a forged header costs a reader
// before it can fail. The file is made by a writer at the ceiling, which
// costs the same derivation; the peak RSS is of either.
int ceilingOnly(int runs) {
    struct Sink : sealed::CipherSink {
        std::string bytes;
        void write(const unsigned char* b, std::size_t n) override { bytes.append(reinterpret_cast<const char*>(b), n); }
    } sink;
    struct Source : sealed::CipherSource {
        const std::string& bytes;
        explicit Source(const std::string& b) : bytes(b) {}
        std::size_t readAt(std::uint64_t offset, unsigned char* out, std::size_t n) override {
            if (offset >= bytes.size()) return 0;
            n = std::min<std::size_t>(n, bytes.size() - offset);
            std::copy_n(bytes.data() + offset, n, out);
            return n;
        }
    };
    const sealed::SealLimits ceiling = sealed::sealLimitsCeiling();
    {
        sealed::SealKeys writer(ceiling);
        hold(writer);
        sealed::SealedWriter w(sink, writer);
        w.write("\"Gold\",\"1234\",\"1/84\",\"\",\"\"\r\n");
        w.finish();
    }
    std::vector<double> times;
    bool refused = true;
    for (int i = 0; i < runs; ++i) {
        sealed::SealKeys keys;
        sealed::Secret& typed = keys.passphraseBuffer();
        for (const char* c = "not the passphrase"; *c; ++c) typed.append(static_cast<unsigned char>(*c));
        keys.hold();
        Source source(sink.bytes);
        const auto start = std::chrono::steady_clock::now();
        try {
            const sealed::SealedHeader header = sealed::readSealedHeader(source);
            sealed::SealedReader r(source, header, keys);
            refused = false;
        } catch (const sealed::SealError& e) {
            refused = refused && e.fault() == sealed::SealFault::WrongPassphrase;
        }
        times.push_back(since(start));
    }
    std::printf("a header at the ceiling (opslimit %llu, memlimit %llu MiB), wrong passphrase: median %.3f s "
                "(min %.3f, max %.3f) of %d to the refusal; peak RSS %ld KB\n",
                static_cast<unsigned long long>(ceiling.opsLimit),
                static_cast<unsigned long long>(ceiling.memLimit >> 20), median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), runs,
                peakRssKb());
    if (!refused) std::printf("WRONG RESULT: not refused as a wrong passphrase\n");
    return refused ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // sealed_bench --ceiling [runs]
    if (argc > 1 && std::string(argv[1]) == "--ceiling") return ceilingOnly(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string dir = (std::filesystem::temp_directory_path() / "walletward-sealed-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 2;
    const std::string file = dir + "/VAULTREC.DAT";
    const sealed::SealLimits limits = sealed::defaultSealLimits();
    const sealed::SealLimits least{1, 8192};
    bool ok = true;

    // The deletion with the least key-derivation memory first: the peak RSS
    // only ever grows, so this one is the command's own.
    const long startKb = peakRssKb();
    const Deletion lean = deleteMiddle(dir, count, least);
    ok = ok && lean.correct;
    std::vector<double> realTimes;
    long realPeak = 0;
    for (int i = 0; i < runs; ++i) {
        const Deletion d = deleteMiddle(dir, count, limits);
        ok = ok && d.correct;
        realTimes.push_back(d.seconds);
        realPeak = d.peakKb;
    }
    const auto sealedSize = std::filesystem::file_size(file);

    // Opening: a run that holds the passphrase but no key yet; then a save
    // of that run, and a rekey by a run of its own.
    const std::uint64_t plain50 = writeSealedCards(file, 50, limits);
    const auto size50 = std::filesystem::file_size(file);
    std::vector<double> opens, saves, rekeys, derivations;
    std::uint64_t openDerived = 0, saveDerived = 0, rekeyDerived = 0;
    for (int i = 0; i < runs; ++i) {
        dos::Disk disk;
        hold(disk.sealKeys());
        std::uint64_t before = sealed::sealDerivations();
        auto start = std::chrono::steady_clock::now();
        auto in = disk.openUnsealed(file);
        opens.push_back(since(start));
        openDerived = sealed::sealDerivations() - before;
        ok = ok && in->sealed() && in->get() == '"';
        in.reset();

        before = sealed::sealDerivations();
        start = std::chrono::steady_clock::now();
        {
            auto w = disk.openForAppend(file);
            w->write(cardLine(1000 + i));
            w->commit();
        }
        saves.push_back(since(start));
        saveDerived = sealed::sealDerivations() - before;

        dos::Disk other;
        other.sealKeys().setLimitsForNewFiles(limits);
        before = sealed::sealDerivations();
        start = std::chrono::steady_clock::now();
        {
            hold(other.sealKeys());
            auto old = other.openUnsealed(file);
            hold(other.sealKeys());  // the new passphrase (the same words: the work is what counts)
            other.sealKeys().makeFileKey();
            auto w = other.openSealedForReplace(file);
            w->copyFrom(*old, ~std::uint64_t{0});
            w->commit();
        }
        rekeys.push_back(since(start));
        rekeyDerived = sealed::sealDerivations() - before;

        // The derivation alone, with a fresh salt (a new file key's).
        sealed::SealKeys keys(limits);
        hold(keys);
        const auto d = std::chrono::steady_clock::now();
        keys.makeFileKey();
        derivations.push_back(since(d));
    }
    std::filesystem::remove_all(dir);

    auto spread = [](const std::vector<double>& v) {
        static char text[96];
        std::snprintf(text, sizeof text, "median %.3f s (min %.3f, max %.3f)", median(v),
                      *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf("key derivation: Argon2id, opslimit %llu, memlimit %llu bytes (%llu MiB), one lane\n",
                static_cast<unsigned long long>(limits.opsLimit), static_cast<unsigned long long>(limits.memLimit),
                static_cast<unsigned long long>(limits.memLimit >> 20));
    std::printf("derivation alone: %s of %d\n", spread(derivations).c_str(), runs);
    std::printf("open a sealed 50-card file (derive, unwrap, authenticate): %s, %llu derivation(s)\n",
                spread(opens).c_str(), static_cast<unsigned long long>(openDerived));
    std::printf("save of the same run (append one card, file key held): %s, %llu derivation(s)\n",
                spread(saves).c_str(), static_cast<unsigned long long>(saveDerived));
    std::printf("rekey (old passphrase, new file key, file written again): %s, %llu derivation(s)\n",
                spread(rekeys).c_str(), static_cast<unsigned long long>(rekeyDerived));
    std::printf("50 cards: %llu bytes plain, %llu sealed: %llu bytes more (%.1f%%)\n",
                static_cast<unsigned long long>(plain50), static_cast<unsigned long long>(size50),
                static_cast<unsigned long long>(size50 - plain50),
                100.0 * static_cast<double>(size50 - plain50) / static_cast<double>(plain50));
    std::printf("\n%ld cards sealed: %llu bytes\n", count - 1, static_cast<unsigned long long>(sealedSize));
    std::printf("delete the middle card, least derivation memory: %.3f s, peak RSS %ld KB (%ld KB at start)"
                " (goal < 16384 KB): %s\n",
                lean.seconds, lean.peakKb, startKb, lean.peakKb < 16384 ? "met" : "not met");
    std::printf("delete the middle card, real limits (one derivation, at the open): median %.3f s "
                "(min %.3f, max %.3f) of %d, peak RSS %ld KB (the derivation's %llu MiB included)\n",
                median(realTimes), *std::min_element(realTimes.begin(), realTimes.end()),
                *std::max_element(realTimes.begin(), realTimes.end()), runs, realPeak,
                static_cast<unsigned long long>(limits.memLimit >> 20));
    if (!ok) std::printf("WRONG RESULT\n");
    return ok ? (lean.peakKb < 16384 ? 0 : 3) : 1;
}
