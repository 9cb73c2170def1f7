// Deleting one card from a large card file through the command itself, with
// the headless console: how long it takes and how much memory the process
// needs at its peak. The card file is streamed, so the peak should not grow
// with the file.
//
//   delete_bench [cards]     (default 100000)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cards/commands.hpp"
#include "bench_program.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/printer.hpp"
#include "dos/disk.hpp"
#include "shell/program.hpp"

namespace {

using bench::NoPrinter;

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::string cardName(long i) { return "Card " + std::to_string(i); }

std::string cardLine(long i) {
    const std::string n = std::to_string(i);
    std::string line = "\"";
    line += cardName(i);
    line += "\",\"4000 1234 5678 ";
    line += n;
    line += "\",\"12/29\",\"";
    line += n;
    line += " Long Street\",\"Springfield, IL 62701\"\r\n";
    return line;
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
    double seconds;
    bool correct;
};

// One run of the command on a fresh file: the name, the answer, the Enter
// that closes the frame.
Figures runOnce(const std::string& dir, long count, long target, const char* answer) {
    const std::string file = dir + "/VAULTREC.DAT";
    writeCards(file, count);

    console::HeadlessBackend keys;
    console::Console con{keys};
    dos::Disk disk;
    NoPrinter printer;
    shell::Program p{con, disk, printer};
    bench::prepare(p, dir);
    keys.type(cardName(target) + "\r" + answer + "\r\r");

    const auto start = std::chrono::steady_clock::now();
    cards::deleteCard(p);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const bool dropped = std::string_view(answer) == "y";
    const bool correct = keys.keysLeft() == 0 && holdsAllBut(file, count, dropped ? target : 0) &&
                         !std::filesystem::exists(dos::tempNameFor(file));
    return {seconds, correct};
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    std::string tmpl = (std::filesystem::temp_directory_path() / "walletward-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 2;

    const long before = peakRssKb();
    const Figures drop = runOnce(tmpl, count, count / 2, "y");
    const long afterDrop = peakRssKb();
    const Figures keep = runOnce(tmpl, count, count / 2, "n");
    const long afterKeep = peakRssKb();
    const auto size = std::filesystem::file_size(tmpl + "/VAULTREC.DAT");
    std::filesystem::remove_all(tmpl);

    std::printf("card file: %ld cards, %ju bytes\n", count, static_cast<std::uintmax_t>(size));
    std::printf("delete the middle card:  %.3f s  %s\n", drop.seconds, drop.correct ? "ok" : "WRONG RESULT");
    std::printf("decline the middle card: %.3f s  %s\n", keep.seconds, keep.correct ? "ok" : "WRONG RESULT");
    std::printf("peak RSS: %ld KB before, %ld KB after the deletion, %ld KB at the end (goal < 16384 KB)\n",
                before, afterDrop, afterKeep);
    return drop.correct && keep.correct && afterKeep < 16384 ? 0 : 1;
}
