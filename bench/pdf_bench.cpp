// Writing a loss letter as a PDF document: the letter the loss report
// command itself prints (headless console, one card), then delivered to the
// PDF route again and again. Prints the size of the one-page document, the
// time of the first letter of a run (finding the font included), and of each
// later one: typeset in memory, and whole (typeset, written, flushed to disk,
// renamed into place).
//
//   pdf_bench [letters]     (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_program.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "dos/disk.hpp"
#include "typeset/pdf_job.hpp"
#include "printer/printer.hpp"
#include "report/loss_report.hpp"
#include "shell/program.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class KeepingPrinter : public printer::Printer {
public:
    void open() override {}
    void deliver(std::string_view job, const printer::JobKind& k) override {
        letter = job;
        kind = k;
    }
    std::string letter;
    printer::JobKind kind;
};

// The letter for one card, as the command prints it.
KeepingPrinter letterOfTheCommand(const std::string& dir) {
    std::ofstream(dir + "/VAULTREC.DAT", std::ios::binary)
        << "\"Caf\x82 \x9a" "ber Gold\",\"4000 1234 5678 9010\",\"12/29\",\"P.O. Box 15, Dept 7\","
           "\"Wilmington DE 19850\"\r\n";
    console::HeadlessBackend keys;
    console::Console con{keys};
    dos::Disk disk;
    KeepingPrinter printer;
    shell::Program p{con, disk, printer};
    bench::prepare(p, dir);
    keys.type("Jane Q. Public\r12 Harbour View Road\rSpringfield\rIL 62701\rMay 1 1988\r\r\r\rlost\r");
    try {
        shell::Command command(p, "in the loss report");
        report::reportLostCards(command);
    } catch (const console::ScriptEnded&) {
    }
    return printer;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Spread {
    double min, median, max;
};

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int letters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::string dir = (fs::temp_directory_path() / "walletward-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 2;
    const KeepingPrinter command = letterOfTheCommand(dir);
    if (command.letter.empty()) {
        std::printf("WRONG RESULT: the command printed no letter\n");
        return 1;
    }

    const std::string folder = dir + "/letters";
    dos::FaultSeam faults;
    auto route = printer::pdfPrinter(folder, "walletward 3.0", faults, [] { return std::string("2026-12-23"); });
    const std::string file = folder + "/loss-letter-Cafe-Uber-Gold-2026-12-23.pdf";

    auto start = Clock::now();
    route->open();
    route->deliver(command.letter, command.kind);
    const double first = since(start);
    const auto size = fs::file_size(file);

    typeset::PdfTypesetter typesetter;
    const typeset::DocumentInfo info{printer::jobTitle(command.kind), "walletward 3.0", typeset::userPaper()};
    std::vector<double> typeset, whole;
    for (int i = 0; i < letters; ++i) {
        start = Clock::now();
        const auto pdf = typesetter.typeset(command.letter, info);
        typeset.push_back(since(start));

        fs::remove(file);  // so every letter takes the first name, as a first letter of the day does
        start = Clock::now();
        route->deliver(command.letter, command.kind);
        whole.push_back(since(start));
    }
    const bool one = std::distance(fs::directory_iterator(folder), fs::directory_iterator()) == 1;
    fs::remove_all(dir);
    if (!one) {
        std::printf("WRONG RESULT: the folder holds more than the letter\n");
        return 1;
    }

    const Spread t = spreadOf(typeset);
    const Spread w = spreadOf(whole);
    std::printf("one-page loss letter: %ju bytes (%zu bytes of job), paper %s\n", static_cast<std::uintmax_t>(size),
                command.letter.size(), info.paper.name.c_str());
    std::printf("first letter of a run (open, font found, typeset, written): %.2f ms\n", first * 1e3);
    std::printf("%d letters, typeset in memory: min %.2f ms, median %.2f ms, max %.2f ms\n", letters, t.min * 1e3,
                t.median * 1e3, t.max * 1e3);
    std::printf("%d letters, whole (typeset, written, fsync, renamed): min %.2f ms, median %.2f ms, max %.2f ms\n",
                letters, w.min * 1e3, w.median * 1e3, w.max * 1e3);
    return 0;
}
