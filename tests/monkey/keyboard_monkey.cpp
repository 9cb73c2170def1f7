// Types at the built program (meant for the sanitizer build) in a real
// terminal for a bounded time: random keys and key names, escape sequences
// whole and broken, invalid UTF-8, characters the screen cannot show, and
// pastes of 10 KB, wherever the random walk through the menus has led. Each
// run ends by itself or by Ctrl-C; it fails on a crash, a sanitizer report,
// an unexpected failure, a program that no longer ends, or a terminal whose
// settings (stty -g) differ after the run from before.
//
// No key the monkey makes is a '/': a typed file name stays inside the run's
// own folder. Run as root, the program runs as nobody where it can.
//
// usage: keyboard_monkey [--seconds N] [--jobs N] [--seed N]
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool onScreen(e2e::Session& s, const std::u32string& text) {
    for (const std::u32string& r : s.screen())
        if (r.find(text) != std::u32string::npos) return true;
    return false;
}

const char* const KeyNames[] = {"Enter", "Enter", "Enter", "Escape", "BSpace", "Left",  "Right", "Up",
                                "Down",  "Home",  "End",   "DC",     "IC",     "PPage", "NPage", "F1",
                                "F5",    "F10",   "Tab",   "BTab",   "C-@",    "M-a",   "C-x",   "Space"};

// Sequences a terminal sends, and broken and unknown ones.
const char* const Sequences[] = {
    "\x1b[A", "\x1b[1;5D", "\x1b[3~", "\x1b[15~", "\x1b[[B", "\x1bOP", "\x1bOq", "\x1b[200~", "\x1b[201~",
    "\x1b[",  "\x1b[1;",   "\x1bO",   "\x1b[99999999999~",  "\x1b[?1049h", "\x1b]0;x\x07", "\x1b\x1b[A",
};

// Characters the screen shows, and some it cannot.
const char* const Texts[] = {"caf\xc3\xa9", "\xc3\x9f\xce\xb2", "\xe2\x95\x94", "\xe6\x97\xa5\xe6\x9c\xac",
                             "\xf0\x9f\x92\xb3", "\xef\xbf\xbd", "\"a, b\"", "END", "end"};

class Monkey {
public:
    explicit Monkey(unsigned seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Random bytes without a '/', without the Ctrl-Z that would stop the
    // program for good, and mostly without the Ctrl-C and Ctrl-\ that end
    // the run.
    std::string bytes(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            char c = static_cast<char>(below(256));
            if (c == '/' || c == 0x1a || ((c == 3 || c == 0x1c) && below(50))) continue;
            out += c;
        }
        return out;
    }

    // One action at the session; returns the bytes it sent (about).
    std::size_t act(e2e::Session& s, const std::string& dir, int& pastes) {
        switch (below(10)) {
            case 0:
            case 1: {  // a digit, mostly a menu item
                s.type(std::string(1, static_cast<char>('0' + below(10))));
                return 1;
            }
            case 2: {
                std::string t;
                for (int i = below(12) + 1; i > 0; --i) t += static_cast<char>(' ' + below(95));
                std::replace(t.begin(), t.end(), '/', '.');
                s.type(t);
                return t.size();
            }
            case 3:
            case 4: s.press(KeyNames[below(std::size(KeyNames))]); return 1;
            case 5: {
                const std::string q = Sequences[below(std::size(Sequences))];
                s.sendBytes(q);
                return q.size();
            }
            case 6: {  // invalid UTF-8 and control bytes
                const std::string b = bytes(1 + below(8));
                s.sendBytes(b);
                return b.size();
            }
            case 7: s.type(Texts[below(std::size(Texts))]); return 4;
            case 8: s.type(std::string(1, "yYnN"[below(4)])); return 1;
            default: {
                if (below(3)) return 0;
                // A paste of 10 KB, through tmux's own paste buffer.
                const std::string file = dir + "/paste";
                std::ofstream(file, std::ios::binary) << bytes(10 * 1024);
                pastes++;
                s.paste(file);
                return 10 * 1024;
            }
        }
    }

private:
    std::mt19937 rng_;
};

struct Totals {
    int runs = 0, failures = 0, pastes = 0;
    std::size_t bytes = 0;
};

std::string sanitizerReport(const std::string& err) {
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:",
                             "stopped by"})
        if (err.find(mark) != std::string::npos) return mark;
    return "";
}

bool nobodyCanRun(const passwd& nobody) {
    static const bool can = e2e::run({"setpriv", "--reuid=" + std::to_string(nobody.pw_uid),
                                      "--regid=" + std::to_string(nobody.pw_gid), "--clear-groups", "test", "-x",
                                      WALLETWARD_BINARY})
                                .status == 0;
    return can;
}

// One run of the program; an empty text when it held.
std::string oneRun(Monkey& m, Totals& t, std::mutex& mu, std::chrono::seconds length) {
    testing_support::TempDir dir;
    const std::string data = dir.path() + "/data";
    fs::create_directory(data);
    std::string as;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        // Only where nobody can reach the program (a build under /root is
        // not): the missing '/' alone keeps every name in the run's folder.
        if (nobody && nobodyCanRun(*nobody)) {
            // The run's folder is passable, the data folder and the printer
            // file are nobody's; nothing else is writable for it.
            fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            std::ofstream(dir.path() + "/printer.out").flush();
            if (::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
                ::chown((dir.path() + "/printer.out").c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                return "cannot give the run's folder to nobody";
            as = "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" + std::to_string(nobody->pw_gid) +
                 " --clear-groups";
        }
    }
    e2e::Session s(dir.path(), 80, 25, "", as);
    if (!s.waitUntil([&] { return onScreen(s, U"Press SpaceBar"); }, 60s)) return "no title screen";
    s.type(" ");
    if (!s.waitUntil([&] { return onScreen(s, U"Enter Drive and Path"); }, 60s)) return "no data path question";
    s.type(data + "/");
    s.press("Enter");

    std::size_t sent = 0;
    int pastes = 0;
    const int pid = s.programPid();
    const std::string alive = "/proc/" + std::to_string(pid);
    const auto end = Clock::now() + length;
    while (Clock::now() < end && pid > 0 && fs::exists(alive)) {
        sent += m.act(s, dir.path(), pastes);
        std::this_thread::sleep_for(std::chrono::milliseconds(m.below(30)));
    }
    std::string failure;
    if (pid > 0 && fs::exists(alive)) s.press("C-c");
    const std::optional<int> status = s.exitStatus(60s);
    const std::string err = readBytes(dir.path() + "/stderr");
    if (!status) {
        failure = "the program did not end on Ctrl-C; its screen:\n";
        for (const std::u32string& r : s.screen()) {
            for (char32_t c : r) failure += c < 128 ? static_cast<char>(c) : '#';
            failure += '\n';
        }
        // Where it waits, for the one who looks into it.
        if (const int now = s.programPid()) {
            const std::string proc = "/proc/" + std::to_string(now);
            for (const char* f : {"/stat", "/wchan", "/syscall", "/stack"})
                failure += std::string(f + 1) + ": " + readBytes(proc + f) + "\n";
            for (const auto& task : fs::directory_iterator(proc + "/task"))
                failure += "task " + task.path().filename().string() + ": " + readBytes(task.path().string() + "/wchan") +
                           " " + readBytes(task.path().string() + "/syscall") + "\n";
        }
    } else if (!sanitizerReport(err).empty()) {
        failure = "report on stderr (" + sanitizerReport(err) + "):\n" + err;
    } else if (*status != 0 && *status != 1 && *status != 130 && *status != 131) {
        failure = "ended with status " + std::to_string(*status) + ":\n" + err;
    } else if (readBytes(dir.path() + "/stty.before") != readBytes(dir.path() + "/stty.after")) {
        failure = "the terminal was not restored: " + readBytes(dir.path() + "/stty.before") + " became " +
                  readBytes(dir.path() + "/stty.after");
    }
    std::lock_guard<std::mutex> lock(mu);
    ++t.runs;
    t.bytes += sent;
    t.pastes += pastes;
    return failure;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    int jobs = std::max(1, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else if (a == "--jobs" && i + 1 < argc) jobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fputs("usage: keyboard_monkey [--seconds N] [--jobs N] [--seed N]\n", stderr);
            return 2;
        }
    }
    if (!e2e::tmuxAvailable()) {
        std::fputs("keyboard_monkey: needs tmux\n", stderr);
        return 77;
    }
    std::printf("keyboard_monkey: seed %u, %d s, %d at once\n", seed, seconds, jobs);
    std::fflush(stdout);

    Totals t;
    std::mutex mu;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&, j] {
            Monkey m(seed + static_cast<unsigned>(j) * 7919u);
            while (Clock::now() < end) {
                const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now());
                const std::chrono::seconds length(std::clamp<long>(2 + m.below(7), 1, std::max<long>(1, left.count())));
                const std::string failure = oneRun(m, t, mu, length);
                if (!failure.empty()) {
                    std::lock_guard<std::mutex> lock(mu);
                    ++t.failures;
                    std::printf("FAILED run: %s\n", failure.c_str());
                    std::fflush(stdout);
                }
            }
        });
    for (std::thread& w : workers) w.join();
    std::printf("keyboard_monkey: %d runs, %zu bytes typed, %d pastes of 10 KB, %d failed\n", t.runs, t.bytes,
                t.pastes, t.failures);
    return t.failures == 0 ? 0 : 1;
}
