#pragma once
// A command of the program and its yardstick (a plain program of bench/),
// run in turn, A B A B ..., so the ratio of each pair is taken while the
// machine is in the same state; min / median / max of each and of the
// ratio, and the verdict on the median ratio. The CPU each used is shown
// beside: where both wait for the disk, the wall times alone hide it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Wall and CPU (user + system) seconds of one run.
struct Sample {
    double wall = 0;
    double cpu = 0;
};

inline double cpuOf(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double cpuSecondsOfThisProcess() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return cpuOf(u);
}

// `f` run in this process.
inline Sample measure(const std::function<void()>& f) {
    const double cpu = cpuSecondsOfThisProcess();
    const auto start = std::chrono::steady_clock::now();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            cpuSecondsOfThisProcess() - cpu};
}

// Runs a program (no shell) and waits for it; throws unless it exits 0.
inline Sample runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage u{};
    while (::wait4(pid, &status, 0, &u) < 0) {
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return {wall, cpuOf(u)};
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

struct Pairs {
    std::vector<double> a, b;        // wall seconds
    std::vector<double> cpuA, cpuB;  // CPU seconds
};

// `runs` pairs; `prepare` before each, untimed.
inline Pairs sideBySide(int runs, const std::function<void()>& prepare, const std::function<Sample()>& a,
                        const std::function<Sample()>& b) {
    Pairs p;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const Sample sa = a();
        prepare();
        const Sample sb = b();
        p.a.push_back(sa.wall);
        p.cpuA.push_back(sa.cpu);
        p.b.push_back(sb.wall);
        p.cpuB.push_back(sb.cpu);
    }
    return p;
}

// Prints the seconds of A and B and their ratio; true when the median ratio
// is within `goal`.
inline bool report(const char* what, const char* nameA, const char* nameB, const Pairs& p, double goal) {
    std::vector<double> ratio;
    for (std::size_t i = 0; i < p.a.size(); ++i) ratio.push_back(p.a[i] / p.b[i]);
    const Spread a = spreadOf(p.a), b = spreadOf(p.b), r = spreadOf(ratio);
    const bool met = r.median <= goal;
    const Spread ca = spreadOf(p.cpuA), cb = spreadOf(p.cpuB);
    std::printf("%s (%zu pairs, min / median / max; CPU: median)\n", what, p.a.size());
    std::printf("  %-34s %8.4f %8.4f %8.4f s   CPU %.4f s\n", nameA, a.min, a.median, a.max, ca.median);
    std::printf("  %-34s %8.4f %8.4f %8.4f s   CPU %.4f s\n", nameB, b.min, b.median, b.max, cb.median);
    std::printf("  %-34s %8.2f %8.2f %8.2f x   goal at most %.0fx: %s\n", "ratio", r.min, r.median, r.max, goal,
                met ? "met" : "not met");
    return met;
}

}  // namespace bench
