// `walletward merge` of a copy of CARDS cards into a card file of CARDS
// cards, through the command itself (app::mergeCardFile), for three
// copies: the same cards (nothing to add, nothing written), half of them
// new, and all of them new (the card file written with twice its cards),
// plain and sealed (the smallest key derivation, so that what is timed is
// the merge and the stream's encryption, not Argon2id). Each case runs RUNS
// times on fresh files; min / median / max of the wall time and the CPU,
// and the process's peak memory, before the first merge and after all:
// both files are held whole, with a key of each card.
//
//   merge_bench [cards [runs]]     (default 100000 cards, 5 runs)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/merge_command.hpp"
#include "bench_program.hpp"
#include "dos/disk.hpp"
#include "sealed/sealed.hpp"
#include "side_by_side.hpp"

namespace {

constexpr const char* Pass = "merge bench 1";

// No one to ask: the passphrase is held already, FILE is kept.
class Answers : public app::MergeQuestions {
public:
    bool passphrase(std::string_view, sealed::Secret& out) override {
        out.wipe();
        for (const char* c = Pass; *c; ++c) out.append(static_cast<unsigned char>(*c));
        return true;
    }
    bool yes(std::string_view) override { return false; }
};

std::string cards(long from, long to) {
    std::string s;
    for (long i = from; i <= to; ++i) s += bench::cardLine(i);
    return s;
}

void put(const std::string& path, const std::string& plain, bool sealed) {
    if (!sealed) {
        std::ofstream(path, std::ios::binary) << plain;
        return;
    }
    dos::Disk disk;
    disk.sealKeys().setLimitsForNewFiles({1, 8192});
    sealed::Secret& buffer = disk.sealKeys().passphraseBuffer();
    for (const char* c = Pass; *c; ++c) buffer.append(static_cast<unsigned char>(*c));
    disk.sealKeys().hold();
    auto w = disk.openSealedForReplace(path);
    w->write(plain);
    w->commit();
}

void report(const char* what, std::vector<bench::Sample> samples) {
    auto figure = [&](auto of) {
        std::vector<double> v;
        for (const bench::Sample& s : samples) v.push_back(of(s));
        std::sort(v.begin(), v.end());
        std::printf(" %7.1f %7.1f %7.1f", v.front() * 1e3, v[v.size() / 2] * 1e3, v.back() * 1e3);
    };
    std::printf("%-34s", what);
    figure([](const bench::Sample& s) { return s.wall; });
    std::printf("   ");
    figure([](const bench::Sample& s) { return s.cpu; });
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string dir = std::filesystem::temp_directory_path() / ("merge-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directory(dir);
    const std::string card = dir + "/VAULTREC.DAT";
    const std::string copy = dir + "/VAULTREC.sync-conflict-20270103-101500-ABCDEFG.DAT";
    const std::string own = cards(1, n);
    struct Copy {
        const char* what;
        std::string bytes;
    } const copies[] = {
        {"the same cards", own},
        {"half of them new", cards(n / 2 + 1, n + n / 2)},
        {"all of them new", cards(n + 1, 2 * n)},
    };
    std::printf("merge of %ld cards into %ld, %d runs each: ms wall (min median max)   ms CPU (min median max)\n",
                n, n, runs);
    FILE* quiet = std::fopen("/dev/null", "w");
    rusage atStart{};
    ::getrusage(RUSAGE_SELF, &atStart);
    for (const bool sealed : {false, true}) {
        for (const Copy& c : copies) {
            std::vector<bench::Sample> samples;
            for (int r = 0; r < runs; ++r) {
                put(card, own, sealed);
                put(copy, c.bytes, sealed);
                Answers ask;
                int status = -1;
                samples.push_back(bench::measure([&] { status = app::mergeCardFile(copy, dir.c_str(), ask, quiet, stderr); }));
                if (status != 0) {
                    std::fprintf(stderr, "merge_bench: the merge failed\n");
                    return 1;
                }
            }
            report((std::string(sealed ? "sealed, " : "plain, ") + c.what).c_str(), samples);
        }
    }
    std::fclose(quiet);
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    std::printf("peak memory: %ld MiB, %ld MiB before the first merge (the cases' cards); card files of %.1f MiB\n",
                u.ru_maxrss / 1024, atStart.ru_maxrss / 1024, static_cast<double>(own.size()) / (1 << 20));
    std::filesystem::remove_all(dir);
    return 0;
}
