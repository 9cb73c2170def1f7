// The built program over a real pseudo-terminal, measured from outside: the
// terminal is a terminal emulator (libvterm) that reads every byte, and the
// program runs under strace, which counts its write() calls to the terminal
// and its rt_sigaction calls. Keys are typed one at a time, each once the
// screen has settled, so each figure belongs to the key that caused it.
//
//   pty_bench [--runs N] [--term TERM] [--quiet MS] [--no-strace] [--verbose] [--bytes] [BINARY]
//
// Two runs make the figures, each repeated N times (default 5):
//   typical: the title, the data path typed (18 characters, one key at a
//            time), the menu, a listing of 50 cards on the screen (5 pages),
//            back to the menu, exit;
//   paste:   the title, then 255 characters pasted into the data path answer
//            in one write, so they arrive in one read.
// Each figure is shown with its goal, min / median / max over the runs, and
// a verdict: met when every run met the goal.
#include <getopt.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/vterm_session.hpp"

namespace {

using namespace std::chrono_literals;
using ptyterm::Session;

struct Options {
    int runs = 5;
    std::string term = "xterm-256color";
    std::chrono::milliseconds quiet{100};
    bool strace = true;
    bool verbose = false;
    bool bytes = false;  // the bytes of each phase too
    std::string binary = WALLETWARD_BINARY;
};

double realtimeNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A scratch directory of the run's, removed at the end.
struct WorkDir {
    std::string path;
    WorkDir() {
        std::string tmpl = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/pty_bench.XXXXXX");
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~WorkDir() {
        const std::string cmd = "rm -rf '" + path + "'";
        [[maybe_unused]] int ignored = std::system(cmd.c_str());
    }
};

// The data path typed at the prompt: relative to the program's directory,
// 18 characters.
const std::string DataPath = "benchmark-cards-a/";
constexpr int CardCount = 50;

std::string cardName(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Card holder %02d", n);
    return buf;
}

void writeCardFile(const std::string& dir) {
    ::mkdir(dir.c_str(), 0700);
    std::ofstream out(dir + "/VAULTREC.DAT", std::ios::binary);
    for (int n = 1; n <= CardCount; ++n) {
        char line[256];
        std::snprintf(line, sizeof line, "\"%s\",\"4000 1234 5678 %04d\",\"%02d/29\",\"%d Bank Street\",\"Springfield\"\r\n",
                      cardName(n).c_str(), n, n % 12 + 1, n);
        out << line;
    }
}

// What strace saw of the program: times of its write() calls to the terminal
// and of its rt_sigaction calls.
struct Trace {
    std::vector<double> ttyWrites;
    std::vector<double> sigactions;
};

Trace readTrace(const std::string& path) {
    Trace t;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "PID SECONDS.MICROS call(args) = result"
        std::istringstream fields(line);
        std::string pid;
        double when = 0;
        if (!(fields >> pid >> when)) continue;
        std::string rest;
        std::getline(fields, rest);
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        rest.erase(0, start);
        if (rest.rfind("write(", 0) == 0) {
            const auto close = rest.find('>');
            const auto open = rest.find('<');
            if (open != std::string::npos && close != std::string::npos && open < close &&
                rest.compare(open + 1, 9, "/dev/pts/") == 0)
                t.ttyWrites.push_back(when);
        } else if (rest.rfind("rt_sigaction(", 0) == 0) {
            t.sigactions.push_back(when);
        }
    }
    return t;
}

// Control characters made visible: ESC as \\e, others as \\xNN.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b) {
            out += "\\e";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A run split into phases, each begun by the keys sent at its start; every
// byte and call up to the next phase's keys belongs to it.
class Run {
public:
    Run(const Options& o, const std::string& dir) : opt_(o), dir_(dir) {
        ptyterm::Spawn spawn;
        if (o.strace) {
            tracePath_ = dir + "/strace.out";
            spawn.argv = {"strace", "-f", "-y", "-ttt", "-qq", "-e", "trace=write,rt_sigaction", "-o", tracePath_,
                          o.binary};
        } else {
            spawn.argv = {o.binary};
        }
        spawn.cwd = dir;
        spawn.env = {{"TERM", o.term}, {"LC_ALL", "C.UTF-8"}, {"WALLETWARD_PRINTER", dir + "/printer.out"}};
        begin("title");
        session_ = std::make_unique<Session>(spawn);
    }

    Session& s() { return *session_; }

    // Sends `keys` as one write, and waits until `done` holds and the screen
    // has been quiet for a while.
    void step(const std::string& name, const std::string& keys, const std::function<bool()>& done) {
        begin(name);
        s().send(keys);
        settle(name, done);
    }
    void settle(const std::string& name, const std::function<bool()>& done) {
        if (!s().settle(done, opt_.quiet, 30s))
            throw std::runtime_error("the screen did not show what follows \"" + name + "\":\n" + s().dump());
    }

    int finish() {
        begin("end");
        const int status = s().waitExit(30s);
        if (status != 0) throw std::runtime_error("the program ended with status " + std::to_string(status));
        // The bytes of the exit arrive before the program ends.
        phases_.back().bytes = s().bytesReceived();
        phases_.back().drawnOnAlt = s().alternateCellsDrawn();
        if (!tracePath_.empty()) {
            const Trace t = readTrace(tracePath_);
            for (Phase& p : phases_) p.writes = p.sigactions = 0;
            for (double w : t.ttyWrites) phaseAt(w).writes++;
            for (double w : t.sigactions) phaseAt(w).sigactions++;
        }
        return status;
    }

    struct Phase {
        std::string name;
        double start = 0;
        long long bytes = 0;  // received when it began
        long long drawnOnAlt = 0;
        int writes = -1;
        int sigactions = -1;
    };

    // Bytes, write() and rt_sigaction calls of the phase.
    struct Figures {
        long long bytes = 0;
        long long drawn = 0;
        int writes = -1;
        int sigactions = -1;
    };
    Figures of(const std::string& name) const {
        for (std::size_t i = 0; i + 1 < phases_.size(); ++i) {
            if (phases_[i].name != name) continue;
            return {phases_[i + 1].bytes - phases_[i].bytes, phases_[i + 1].drawnOnAlt - phases_[i].drawnOnAlt,
                    phases_[i].writes, phases_[i].sigactions};
        }
        throw std::logic_error("no phase " + name);
    }
    Figures total() const {
        Figures f{phases_.back().bytes, 0, 0, 0};
        for (const Phase& p : phases_) {
            f.writes = p.writes < 0 ? -1 : f.writes + p.writes;
            f.sigactions = p.sigactions < 0 ? -1 : f.sigactions + p.sigactions;
        }
        return f;
    }
    void print(bool bytes) const {
        for (std::size_t i = 0; i + 1 < phases_.size(); ++i) {
            const Figures f = of(phases_[i].name);
            std::printf("    %-24s %6lld bytes %4d write() %4d rt_sigaction %5lld cells drawn\n",
                        phases_[i].name.c_str(), f.bytes, f.writes, f.sigactions, f.drawn);
            if (bytes) {
                const std::string& all = session_->transcript();
                const auto from = static_cast<std::size_t>(phases_[i].bytes);
                std::printf("      %s\n", escaped(all.substr(from, static_cast<std::size_t>(f.bytes))).c_str());
            }
        }
    }

private:
    void begin(const std::string& name) {
        Phase p;
        p.name = name;
        p.start = realtimeNow();
        p.bytes = session_ ? s().bytesReceived() : 0;
        p.drawnOnAlt = session_ ? s().alternateCellsDrawn() : 0;
        phases_.push_back(p);
    }
    Phase& phaseAt(double when) {
        // The last phase begun at or before the call.
        for (std::size_t i = phases_.size(); i-- > 0;)
            if (phases_[i].start <= when) return phases_[i];
        return phases_.front();
    }

    const Options& opt_;
    std::string dir_;
    std::string tracePath_;
    std::vector<Phase> phases_;
    std::unique_ptr<Session> session_;
};

bool titleComplete(Session& s) { return s.text(22, 26, 26) == U"Press SpaceBar to continue" && s.text(5, 12, 1) == U"╔"; }
bool atMenu(Session& s) { return s.text(20, 30, 23) == U"Enter selection number:"; }
std::function<bool()> shows(Session& s, std::u32string text) {
    return [&s, text] { return s.contains(text); };
}

void toDataPathPrompt(Run& run) {
    Session& s = run.s();
    run.settle("title", [&] { return titleComplete(s); });  // the phase the run began with
    run.step("to the data path", " ", shows(s, U"Enter Drive and Path for Data File:"));
}

struct TypicalFigures {
    long long total = 0;
    int totalWrites = -1;
    std::vector<long long> typed;  // bytes of each typed character
    std::vector<int> pageWrites;   // write() of each listing page
    std::vector<long long> pageBytes;
    long long exitBytes = 0;
    long long exitDrawn = 0;
};

TypicalFigures typicalRun(const Options& o) {
    WorkDir dir;
    writeCardFile(dir.path + "/" + DataPath);
    Run run(o, dir.path);
    Session& s = run.s();
    toDataPathPrompt(run);
    for (std::size_t i = 0; i < DataPath.size(); ++i) {
        const std::u32string typed = ptyterm::fromUtf8(DataPath.substr(0, i + 1));
        run.step("typed " + std::to_string(i + 1), DataPath.substr(i, 1),
                 [&s, typed] { return s.row(12).find(typed) != std::u32string::npos; });
    }
    run.step("to the menu", "\r", [&] { return atMenu(s); });
    run.step("listing", "1", shows(s, U"[S]creen or [P]rinter"));
    run.step("screen", "s", shows(s, U"Insert DATA disk and press enter"));
    for (int page = 1; page <= 5; ++page) {
        const std::u32string last = ptyterm::fromUtf8(cardName(page * 10));
        const std::u32string pause = page < 5 ? U"Press ENTER to continue - ESCAPE key to exit" : U"End of file.";
        run.step("page " + std::to_string(page), "\r",
                 [&s, last, pause] { return s.contains(last) && s.contains(pause); });
    }
    run.step("back to the menu", "\r", [&] { return atMenu(s); });
    run.step("exit", "6", nullptr);
    run.finish();
    if (o.verbose) {
        std::printf("  typical run:\n");
        run.print(o.bytes);
    }

    TypicalFigures f;
    const Run::Figures t = run.total();
    f.total = t.bytes;
    f.totalWrites = t.writes;
    for (std::size_t i = 0; i < DataPath.size(); ++i) f.typed.push_back(run.of("typed " + std::to_string(i + 1)).bytes);
    for (int page = 1; page <= 5; ++page) {
        const Run::Figures p = run.of("page " + std::to_string(page));
        f.pageWrites.push_back(p.writes);
        f.pageBytes.push_back(p.bytes);
    }
    const Run::Figures e = run.of("exit");
    f.exitBytes = e.bytes;
    f.exitDrawn = e.drawn;
    return f;
}

struct PasteFigures {
    long long bytes = 0;
    int writes = -1;
    int sigactions = -1;
};

PasteFigures pasteRun(const Options& o) {
    WorkDir dir;
    Run run(o, dir.path);
    Session& s = run.s();
    toDataPathPrompt(run);
    std::string text;
    while (text.size() < 255) text += "abcdefghijklmnopqrstuvwxyz"[text.size() % 26];
    // The whole answer on the screen: its last characters end a row.
    const std::u32string tail = ptyterm::fromUtf8(text.substr(text.size() - 10));
    run.step("paste", text, shows(s, tail));
    run.step("clear the answer", "\x1b", nullptr);
    run.step("to the menu", "\r", [&] { return atMenu(s); });
    run.step("exit", "6", nullptr);
    run.finish();
    if (o.verbose) {
        std::printf("  paste run:\n");
        run.print(o.bytes);
    }
    const Run::Figures p = run.of("paste");
    return {p.bytes, p.writes, p.sigactions};
}

// One row of the report: a figure from every run, its goal and verdict.
struct Row {
    std::string figure;
    std::vector<double> values;  // one per run; empty when not measured
    std::optional<double> atMost;
    std::string goalText;
};

void printRow(const Row& r) {
    if (r.values.empty()) {
        std::printf("%-52s %8s %8s %8s  %-28s %s\n", r.figure.c_str(), "-", "-", "-", r.goalText.c_str(),
                    "not measured");
        return;
    }
    std::vector<double> v = r.values;
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    const char* verdict = !r.atMost ? "-" : v.back() <= *r.atMost ? "met" : "not met";
    std::printf("%-52s %8.0f %8.0f %8.0f  %-28s %s\n", r.figure.c_str(), v.front(), median, v.back(),
                r.goalText.c_str(), verdict);
}

template <class T>
double maxOf(const std::vector<T>& v) {
    return static_cast<double>(*std::max_element(v.begin(), v.end()));
}

bool straceWorks() {
    return std::system("strace -qq -e trace=write -o /dev/null true >/dev/null 2>&1") == 0;
}

void usage(const char* argv0) {
    std::fprintf(stderr, "usage: %s [--runs N] [--term TERM] [--quiet MS] [--no-strace] [--verbose] [--bytes] [BINARY]\n", argv0);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    static const option longOptions[] = {{"runs", required_argument, nullptr, 'r'},
                                         {"term", required_argument, nullptr, 't'},
                                         {"quiet", required_argument, nullptr, 'q'},
                                         {"no-strace", no_argument, nullptr, 'n'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"bytes", no_argument, nullptr, 'b'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    for (int c; (c = ::getopt_long(argc, argv, "r:t:q:nvbh", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'r': o.runs = std::max(1, std::atoi(optarg)); break;
        case 't': o.term = optarg; break;
        case 'q': o.quiet = std::chrono::milliseconds(std::max(10, std::atoi(optarg))); break;
        case 'n': o.strace = false; break;
        case 'v': o.verbose = true; break;
        case 'b': o.verbose = o.bytes = true; break;
        case 'h': usage(argv[0]); return 0;
        default: usage(argv[0]); return 2;
        }
    }
    if (optind < argc) o.binary = argv[optind++];
    if (optind < argc) {
        usage(argv[0]);
        return 2;
    }
    if (o.strace && !straceWorks()) {
        std::fprintf(stderr, "%s: strace cannot trace here; write() and rt_sigaction are not counted\n", argv[0]);
        o.strace = false;
    }

    std::printf("%s, TERM=%s, 80 x 25, %d runs%s\n", o.binary.c_str(), o.term.c_str(), o.runs,
                o.strace ? ", under strace" : "");
    Row typed{"bytes for one typed character (worst of 18)", {}, 8, "at most 8"};
    Row typedMedian{"  the same, median of the 18", {}, 8, "at most 8"};
    Row pasteBytes{"255-character paste: bytes", {}, 400, "at most 400"};
    Row pasteWrites{"255-character paste: write()", {}, 1, "1 (one update)"};
    Row pasteSig{"255-character paste: rt_sigaction", {}, 2, "at most 2 (one update)"};
    Row typical{"typical run: bytes", {}, 8000, "at most 8,000"};
    Row typicalWrites{"typical run: write() to the terminal", {}, std::nullopt, "-"};
    Row pageWrites{"write() for one listing page (worst of 5)", {}, 1, "1 per presented update"};
    Row pageBytes{"bytes of one listing page (worst of 5)", {}, std::nullopt, "-"};
    Row exitBytes{"exit: bytes", {}, std::nullopt, "-"};
    Row exitDrawn{"exit: cells drawn on the screen it leaves", {}, 0, "0 (leaves without drawing)"};

    try {
        for (int i = 0; i < o.runs; ++i) {
            const TypicalFigures t = typicalRun(o);
            std::vector<long long> sorted = t.typed;
            std::sort(sorted.begin(), sorted.end());
            typed.values.push_back(maxOf(t.typed));
            typedMedian.values.push_back(static_cast<double>(sorted[sorted.size() / 2]));
            typical.values.push_back(static_cast<double>(t.total));
            if (o.strace) {
                typicalWrites.values.push_back(t.totalWrites);
                pageWrites.values.push_back(maxOf(t.pageWrites));
            }
            pageBytes.values.push_back(maxOf(t.pageBytes));
            exitBytes.values.push_back(static_cast<double>(t.exitBytes));
            exitDrawn.values.push_back(static_cast<double>(t.exitDrawn));
            if (o.verbose) {
                std::printf("  typed:");
                for (long long b : t.typed) std::printf(" %lld", b);
                std::printf("\n");
            }

            const PasteFigures p = pasteRun(o);
            pasteBytes.values.push_back(static_cast<double>(p.bytes));
            if (o.strace) {
                pasteWrites.values.push_back(p.writes);
                pasteSig.values.push_back(p.sigactions);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }

    std::printf("\n%-52s %8s %8s %8s  %-28s %s\n", "figure", "min", "median", "max", "goal", "verdict");
    for (const Row* r : {&typed, &typedMedian, &pasteBytes, &pasteWrites, &pasteSig, &typical, &typicalWrites,
                         &pageWrites, &pageBytes, &exitBytes, &exitDrawn})
        printRow(*r);
    return 0;
}
