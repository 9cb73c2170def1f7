// Encoding and decoding a card file of about 1 MiB through the command
// itself (the menu, the seed, the working text cleared and written again for
// every character), against a plain loop that reads the file, adds the seed
// and writes a synced, renamed copy, in the same run. Then the same encoding
// once more on the real terminal over a pseudo-terminal, counting the bytes
// the terminal is sent: the working text is shown at the terminal's bounded
// rate, not once per character.
//
//   scrambler_bench [bytes]     (default 1048576)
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
#include "console/printer.hpp"
#include "console/terminal.hpp"
#include "dos/disk.hpp"
#include "scrambler/scrambler.hpp"
#include "shell/program.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Seed = 7;

using bench::NoPrinter;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string cardLine(long i) {
    const std::string n = std::to_string(i);
    return "\"Card " + n + "\",\"4000 1234 5678 " + n + "\",\"12/29\",\"" + n +
           " Long Street\",\"Springfield, IL 62701\"\r\n";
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

// The least a careful program could do: read, add, write, sync, rename.
double plainEncode(const std::string& from, const std::string& to) {
    const auto start = Clock::now();
    const std::string temp = to + ".plain";
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            int e = static_cast<unsigned char>(buf[i]) + Seed;
            if (e > 255) e -= 255;
            buf[i] = static_cast<char>(e);
        }
        if (::write(out, buf, static_cast<std::size_t>(n)) != n) std::abort();
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
    std::rename(temp.c_str(), to.c_str());
    return secondsSince(start);
}

// The same a character at a time through stdio, as a plain program that
// reads one character, adds the seed and writes it would do.
double plainEncodeByCharacter(const std::string& from, const std::string& to) {
    const auto start = Clock::now();
    const std::string temp = to + ".plain";
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    for (int c; (c = std::getc(in)) != EOF;) {
        int e = c + Seed;
        if (e > 255) e -= 255;
        std::putc(e, out);
    }
    std::fflush(out);
    ::fsync(fileno(out));
    std::fclose(out);
    std::fclose(in);
    std::rename(temp.c_str(), to.c_str());
    return secondsSince(start);
}

struct Run {
    double seconds;
    unsigned presents;
};

// One pass through the command's own code on the headless console: choose
// the item, type the seed, pass the disk prompt, keep the source, leave.
Run headlessPass(const std::string& dir, char item) {
    console::HeadlessBackend keys;
    console::Console con{keys};
    dos::Disk disk;
    NoPrinter printer;
    shell::Program p{con, disk, printer};
    bench::prepare(p, dir);
    keys.type(std::string(1, item) + "\r" + std::to_string(Seed) + "\r\rn3\r");

    const auto start = Clock::now();
    scrambler::scramblerMenu(p);
    return {secondsSince(start), keys.presents()};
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
        console::Terminal terminal(slave, slave);
        console::Console con{terminal};
        dos::Disk disk;
        NoPrinter printer;
        shell::Program p{con, disk, printer};
        bench::prepare(p, dir);
        con.present();

        const std::string keys = "1\r" + std::to_string(Seed) + "\r\rn3\r";
        const long before = sent.load();
        if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
        const auto start = Clock::now();
        scrambler::scramblerMenu(p);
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

}  // namespace

int main(int argc, char** argv) {
    const std::size_t bytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : (1u << 20);
    std::string dir = (std::filesystem::temp_directory_path() / "walletward-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 2;
    const std::string cardFile = dir + "/VAULTREC.DAT";
    const std::string encodedFile = dir + "/VAULTREC.ENC";

    const std::string cards = makeCards(bytes);
    const std::string expected = encodeAll(cards);
    writeAll(cardFile, cards);

    const double plain = plainEncode(cardFile, encodedFile);
    bool plainOk = readAll(encodedFile) == expected;
    std::filesystem::remove(encodedFile);
    const double perChar = plainEncodeByCharacter(cardFile, encodedFile);
    plainOk = plainOk && readAll(encodedFile) == expected;
    std::filesystem::remove(encodedFile);

    const Run encode = headlessPass(dir, '1');
    const bool encodeOk = readAll(encodedFile) == expected && readAll(cardFile) == cards;
    writeAll(cardFile, "");  // decoding must bring it all back
    const Run decode = headlessPass(dir, '2');
    const bool decodeOk = readAll(cardFile) == cards;

    std::filesystem::remove(encodedFile);
    const TerminalRun term = terminalPass(dir);
    const bool termOk = !term.ran || readAll(encodedFile) == expected;
    std::filesystem::remove_all(dir);

    std::printf("card file: %zu bytes\n", cards.size());
    std::printf("plain read-add-write-sync:  %.4f s  %s\n", plain, plainOk ? "ok" : "WRONG RESULT");
    std::printf("the same a character at a time (stdio getc/putc): %.4f s\n", perChar);
    std::printf("encode through the command: %.4f s  %.2fx plain  %.2fx per character  %u presents  %s\n",
                encode.seconds, encode.seconds / plain, encode.seconds / perChar, encode.presents,
                encodeOk ? "ok" : "WRONG RESULT");
    std::printf("decode through the command: %.4f s  %.2fx plain  %.2fx per character  %u presents  %s\n",
                decode.seconds, decode.seconds / plain, decode.seconds / perChar, decode.presents,
                decodeOk ? "ok" : "WRONG RESULT");
    if (term.ran)
        std::printf("encode on the terminal (pty): %.4f s  %.2fx plain  %ld bytes sent to the terminal  %s\n",
                    term.seconds, term.seconds / plain, term.bytesSent, termOk ? "ok" : "WRONG RESULT");
    else
        std::printf("encode on the terminal (pty): not run\n");
    std::printf("goal: the command within 3x plain\n");
    return plainOk && encodeOk && decodeOk && termOk ? 0 : 1;
}
