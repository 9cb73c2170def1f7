// Encoding and decoding a card file of 32 MiB through the command itself
// (the menu, the seed, the disk prompt, the working text on a cleared screen)
// on the headless console, side by side with the yardstick plain_scramble
// (bench/plain_scramble.c: 64 KiB reads, the seed added with the wrap, write,
// fsync, rename), in turn, A B A B. Then the same encoding once on the real
// terminal over a pseudo-terminal, counting the bytes the terminal is sent.
// Every result is checked byte for byte.
//
//   scrambler_bench [bytes [pairs]]     (default 33554432 bytes, 5 pairs)
//
// And two modes for timing a pass as a whole process from outside, beside
// `tr` and `sync` on the same file:
//
//   scrambler_bench --write FILE BYTES      writes a card file of about BYTES
//   scrambler_bench --once DIR ITEM SEED    one pass through the command:
//                                           ITEM 1 encodes DIR/VAULTREC.DAT,
//                                           2 decodes DIR/VAULTREC.ENC
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "bench_program.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "dos/disk.hpp"
#include "printer/printer.hpp"
#include "scrambler/scrambler.hpp"
#include "shell/program.hpp"
#include "side_by_side.hpp"
#include "terminal/terminal.hpp"

namespace {

using bench::cardLine;
using bench::cardName;

using Clock = std::chrono::steady_clock;

constexpr int Seed = 7;

using bench::NoPrinter;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whole records up to about `bytes`.
std::string makeCards(std::size_t bytes) {
    std::string s;
    for (long i = 1; s.size() < bytes; ++i) s += cardLine(i);
    return s;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string encodeAll(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) out += static_cast<char>(scrambler::encodeChar(static_cast<std::uint8_t>(c), Seed));
    return out;
}

// The headless console, counting the updates the command asks for without
// forcing them: on the real terminal each of those is one look at the clock
// (is it time to show the screen again?).
class CountingKeys : public console::HeadlessBackend {
public:
    void present(const console::Screen& screen, bool force) override {
        if (!force) ++unforced;
        HeadlessBackend::present(screen, force);
    }
    unsigned unforced = 0;
};

struct Run {
    bench::Sample time;
    unsigned presents;
    bool allKeysTaken;
};

// One pass through the command's own code on the headless console: choose
// the item, type the seed, pass the disk prompt, keep the source, leave.
Run headlessPass(const std::string& dir, char item, const std::string& seed = std::to_string(Seed)) {
    CountingKeys keys;
    console::Console con{keys};
    dos::Disk disk;
    NoPrinter printer;
    shell::Program p{con, disk, printer};
    bench::prepare(p, dir);
    keys.type(std::string(1, item) + "\r" + seed + "\r\rn3\r");
    shell::Command command(p, "in the scrambler");

    const bench::Sample time = bench::measure([&] { scrambler::scramblerMenu(command); });
    return {time, keys.unforced, keys.keysLeft() == 0};
}

struct TerminalRun {
    double seconds = 0;
    long bytesSent = 0;
    bool ran = false;
};

// The same encoding on the real terminal backend, its output drained from
// the master side of a pseudo-terminal of 80 x 25 and counted.
TerminalRun terminalPass(const std::string& dir) {
    TerminalRun r;
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return r;
    if (!std::getenv("TERM")) ::setenv("TERM", "xterm-256color", 1);

    std::atomic<long> sent{0};
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char buf[1 << 16];
        while (!done.load()) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) sent += n;
        }
    });

    try {
        terminal::Terminal terminal(slave, slave);
        console::Console con{terminal};
        dos::Disk disk;
        NoPrinter printer;
        shell::Program p{con, disk, printer};
        bench::prepare(p, dir);
        shell::Command command(p, "in the scrambler");
        con.present();

        const std::string keys = "1\r" + std::to_string(Seed) + "\r\rn3\r";
        const long before = sent.load();
        if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
        const auto start = Clock::now();
        scrambler::scramblerMenu(command);
        con.present();
        r.seconds = secondsSince(start);
        // Let the drain catch up with what was written before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        r.bytesSent = sent.load() - before;
        r.ran = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "terminal: %s\n", e.what());
    }
    done = true;
    drain.join();
    ::close(slave);
    ::close(master);
    return r;
}

// The command once, on files written before; nothing else is done, so the
// process is the pass.
int passOnce(const std::string& dir, char item, const std::string& seed) {
    return headlessPass(dir, item, seed).allKeysTaken ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--write") {
        writeAll(argv[2], makeCards(static_cast<std::size_t>(std::atol(argv[3]))));
        return 0;
    }
    if (argc == 5 && std::string_view(argv[1]) == "--once") return passOnce(argv[2], argv[3][0], argv[4]);
    const std::size_t bytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : (32u << 20);
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string dir = (std::filesystem::temp_directory_path() / "walletward-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 2;
    const std::string cardFile = dir + "/VAULTREC.DAT";
    const std::string encodedFile = dir + "/VAULTREC.ENC";
    const std::string plainOut = dir + "/plain.out";
    const std::string seed = std::to_string(Seed);

    const std::string cards = makeCards(bytes);
    const std::string expected = encodeAll(cards);
    std::printf("card file: %zu bytes, in %s\n", cards.size(), dir.c_str());
    bool ok = true;
    const auto expect = [&](bool good, const char* what) {
        if (!good) std::printf("WRONG RESULT: %s\n", what);
        ok = ok && good;
    };

    unsigned presents = 0;
    double commandSeconds = 0;
    // Encoding: the card file is the source, the encoded file is made.
    writeAll(cardFile, cards);
    const bench::Pairs encode = bench::sideBySide(
        pairs, [&] { std::filesystem::remove(encodedFile); },
        [&] {
            const Run r = headlessPass(dir, '1');
            presents += r.presents;
            commandSeconds += r.time.wall;
            expect(readAll(encodedFile) == expected && readAll(cardFile) == cards, "encode");
            return r.time;
        },
        [&] {
            const bench::Sample s = bench::runProgram({PLAIN_SCRAMBLE, "encode", seed, cardFile, plainOut});
            expect(readAll(plainOut) == expected, "plain encode");
            return s;
        });

    // Decoding: the encoded file is the source; the card file is made again.
    writeAll(encodedFile, expected);
    const bench::Pairs decode = bench::sideBySide(
        pairs, [&] { writeAll(cardFile, ""); },
        [&] {
            const Run r = headlessPass(dir, '2');
            presents += r.presents;
            commandSeconds += r.time.wall;
            expect(readAll(cardFile) == cards, "decode");
            return r.time;
        },
        [&] {
            const bench::Sample s = bench::runProgram({PLAIN_SCRAMBLE, "decode", seed, encodedFile, plainOut});
            expect(readAll(plainOut) == cards, "plain decode");
            return s;
        });

    writeAll(cardFile, cards);
    std::filesystem::remove(encodedFile);
    const TerminalRun term = terminalPass(dir);
    expect(!term.ran || readAll(encodedFile) == expected, "encode on the terminal");
    std::filesystem::remove_all(dir);

    std::printf("\n");
    const bool encodeMet = bench::report("encode", "the command (headless)", "plain_scramble encode", encode, 3);
    const bool decodeMet = bench::report("decode", "the command (headless)", "plain_scramble decode", decode, 3);
    std::printf("looks at the clock for the update rate: %.0f a second (%u in %.2f s of the command)\n",
                presents / commandSeconds, presents, commandSeconds);
    if (term.ran)
        std::printf("encode on the terminal (pty): %.4f s, %ld bytes sent to the terminal\n", term.seconds,
                    term.bytesSent);
    else
        std::printf("encode on the terminal (pty): not run\n");
    return ok ? (encodeMet && decodeMet ? 0 : 3) : 1;
}
