// What the terminal is sent while the program writes as fast as it can: the
// screen is cleared and a line written again and again with no wait between,
// and the real terminal (over a pseudo-terminal whose other end counts the
// bytes) shows it at its bounded rate, sending only what changed.
//
//   terminal_bench [TERM]     (default xterm-256color)
//
// For 100,000 and 1,000,000 cycles, each twice: the same text every cycle,
// and a text with the cycle's number in it (a changing screen).
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/console.hpp"
#include "terminal/terminal.hpp"

namespace {

std::atomic<long long> received{0};
std::atomic<bool> stopReading{false};

void drain(int master) {
    char buf[65536];
    while (!stopReading) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0) continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) received += n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
}

// Bytes still on their way through the pseudo-terminal are counted too.
long long settle() {
    long long last = -1;
    while (last != received) {
        last = received;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return last;
}

void cycles(console::Console& con, long n, bool changing) {
    const long long before = settle();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        con.clearScreen();
        con.moveCursor(12, 25);
        con.writeText(changing ? "Card number " + std::to_string(i) : std::string("Card number 1234"));
    }
    con.present();  // the last state is always shown
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long bytes = settle() - before;
    std::printf("%9ld cycles, %-13s %8.2f s  %9lld bytes sent  (%.0f bytes/s)\n", n,
                changing ? "changing text" : "same text", secs, bytes, bytes / secs);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("TERM", argc > 1 ? argv[1] : "xterm-256color", 1);
    int master = -1;
    int slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        std::perror("openpty");
        return 1;
    }
    std::thread reader(drain, master);
    {
        terminal::Terminal terminal(slave, slave);
        console::Console con(terminal);
        con.selectTextMode();
        con.setColors(7, 1);
        con.clearScreen();
        con.present();
        const long long setup = settle();
        std::printf("TERM=%s, first full screen: %lld bytes\n", std::getenv("TERM"), setup);
        for (bool changing : {false, true})
            for (long n : {100000L, 1000000L}) cycles(con, n, changing);
        terminal.restore();
    }
    stopReading = true;
    reader.join();
    return 0;
}
