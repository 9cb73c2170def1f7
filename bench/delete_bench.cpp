// Deleting one card from a large card file through the command itself, with
// the headless console, side by side with the yardstick plain_copy_lines
// (bench/plain_copy_lines.c: the file copied line by line without the card's
// line, synced and renamed), in turn, A B A B. Also how many allocations the
// command makes per record (operator new is counted) and how much memory the
// process needs at its peak: the card file is streamed, so neither should
// grow with the file.
//
//   delete_bench [cards [pairs]]     (default 1000000 cards, 5 pairs)
//
// And two modes for timing the deletion as a whole process from outside,
// beside a copy of the same file:
//
//   delete_bench --write FILE CARDS  writes a card file of CARDS cards
//   delete_bench --once DIR CARD     deletes card number CARD from
//                                    DIR/VAULTREC.DAT through the command
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "bench_program.hpp"
#include "cards/commands.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "dos/disk.hpp"
#include "model/card_format.hpp"
#include "printer/printer.hpp"
#include "shell/program.hpp"
#include "side_by_side.hpp"

std::atomic<long> gAllocations{0};

void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using bench::cardLine;
using bench::cardName;

using bench::NoPrinter;

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Written and checked a line at a time, so the bench itself holds no file.
void writeCards(const std::string& path, long count) {
    std::ofstream out(path, std::ios::binary);
    for (long i = 1; i <= count; ++i) out << cardLine(i);
}

bool holdsAllBut(const std::string& path, long count, long dropped) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (long i = 1; i <= count; ++i) {
        if (i == dropped) continue;
        if (!std::getline(in, line) || line + "\n" != cardLine(i)) return false;
    }
    return !std::getline(in, line);
}

struct Figures {
    bench::Sample time;
    bool correct;
    long allocations;
};

// The program the command runs in, its data path `dir` and the keys it will
// read already typed.
struct Deletion {
    console::HeadlessBackend keys;
    console::Console con{keys};
    dos::Disk disk;
    NoPrinter printer;
    shell::Program p{con, disk, printer};

    Deletion(const std::string& dir, const std::string& typed) {
        bench::prepare(p, dir);
        keys.type(typed);
    }
};

// One run of the command on a fresh file: the name, the answer, the Enter
// that closes the frame.
// The card file must have been written before.
Figures runOnce(const std::string& dir, long count, long target, const char* answer) {
    const std::string file = dir + "/VAULTREC.DAT";

    Deletion run(dir, cardName(target) + "\r" + answer + "\r\r");
    shell::Command command(run.p, "in the card deletion");

    const long allocationsBefore = gAllocations;
    const bench::Sample time = bench::measure([&] { cards::deleteCard(command); });
    const long allocations = gAllocations - allocationsBefore;

    const bool dropped = std::string_view(answer) == "y";
    const bool correct = run.keys.keysLeft() == 0 && holdsAllBut(file, count, dropped ? target : 0) &&
                         dos::temporaryFilesIn(std::filesystem::path(file).parent_path().string()).empty();
    return {time, correct, allocations};
}

struct SearchSpeed {
    double search, oneByOne, memchr, memcpy;  // GB/s
};

// The search's own work, the stored records passed over by their quotes,
// beside what reading the same bytes in memory costs at least: the file is
// read into memory first, and each is timed at its best of five.
SearchSpeed searchSpeed(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string copy(bytes.size(), '\0');
    const auto best = [&](const std::function<std::size_t()>& f) {
        double seconds = 1e9;
        std::size_t sink = 0;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            sink += f();
            seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (sink == 1) std::printf(" ");  // keeps the work from being left out
        return static_cast<double>(bytes.size()) / seconds / 1e9;
    };
    SearchSpeed s{};
    s.search = best([&] { return model::storedRecordsBefore(bytes, "no such card"); });
    // As the search went before: each record told on its own, its quotes
    // found with memchr.
    s.oneByOne = best([&] {
        std::size_t at = 0;
        for (model::StoredRecord r; (r = model::storedRecordAt(std::string_view(bytes).substr(at), true)).form ==
                                    model::Stored::Yes;)
            at += r.length;
        return at;
    });
    s.memchr = best([&] { return std::memchr(bytes.data(), 1, bytes.size()) ? 1u : 0u; });
    s.memcpy = best([&] {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        return static_cast<std::size_t>(copy[bytes.size() / 2]);
    });
    return s;
}

}  // namespace

// The command once, on a file written before; nothing else is done, so the
// process is the deletion.
int deleteOnce(const std::string& dir, long target) {
    Deletion run(dir, cardName(target) + "\ry\r\r");
    shell::Command command(run.p, "in the card deletion");
    cards::deleteCard(command);
    return run.keys.keysLeft() == 0 && run.con.screen().rowText(16).find("Record Deleted") != std::string::npos ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--write") {
        writeCards(argv[2], std::atol(argv[3]));
        return 0;
    }
    if (argc == 4 && std::string_view(argv[1]) == "--once") return deleteOnce(argv[2], std::atol(argv[3]));
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string dir = (std::filesystem::temp_directory_path() / "walletward-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 2;
    const std::string file = dir + "/VAULTREC.DAT";
    const std::string plainOut = dir + "/plain.out";
    const long target = count / 2;

    bool ok = true;
    const auto expect = [&](bool good, const char* what) {
        if (!good) std::printf("WRONG RESULT: %s\n", what);
        ok = ok && good;
    };
    const long before = peakRssKb();
    long allocations = 0;
    const bench::Pairs drop = bench::sideBySide(
        pairs, [&] { writeCards(file, count); },
        [&] {
            const Figures f = runOnce(dir, count, target, "y");
            expect(f.correct, "delete");
            allocations = std::max(allocations, f.allocations);
            return f.time;
        },
        [&] {
            const bench::Sample s = bench::runProgram({PLAIN_COPY_LINES, std::to_string(target), file, plainOut});
            expect(holdsAllBut(plainOut, count, target), "plain copy");
            return s;
        });
    const long afterDrop = peakRssKb();
    writeCards(file, count);
    const Figures keep = runOnce(dir, count, target, "n");
    expect(keep.correct, "decline");
    const long afterKeep = peakRssKb();
    const auto size = std::filesystem::file_size(file);
    const SearchSpeed speed = searchSpeed(file);
    std::filesystem::remove_all(dir);

    std::printf("card file: %ld cards, %ju bytes\n\n", count, static_cast<std::uintmax_t>(size));
    const bool met = bench::report("delete the middle card", "the command (headless)", "plain_copy_lines", drop, 2);
    std::printf("decline it (the replacement is dropped): %.3f s\n", keep.time.wall);
    const double perRecord = static_cast<double>(allocations) / static_cast<double>(count);
    const bool fewAllocations = perRecord < 0.01;
    std::printf("allocations by the command: %ld (deleting), %ld (declining), %.4f a record; goal: none per "
                "record: %s\n",
                allocations, keep.allocations, perRecord, fewAllocations ? "met" : "not met");
    std::printf("peak RSS: %ld KB before, %ld KB after the deletions, %ld KB at the end (goal < 16384 KB): %s\n",
                before, afterDrop, afterKeep, afterKeep < 16384 ? "met" : "not met");
    std::printf("the search over the file in memory, best of 5: %.2f GB/s (record by record: %.2f GB/s); memchr for "
                "an absent byte %.2f GB/s, memcpy %.2f GB/s\n",
                speed.search, speed.oneByOne, speed.memchr, speed.memcpy);
    return ok ? (met && fewAllocations && afterKeep < 16384 ? 0 : 3) : 1;
}
