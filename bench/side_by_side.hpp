#pragma once
// A command of the program and its yardstick (a plain program of bench/),
// run in turn, A B A B ..., so the ratio of each pair is taken while the
// machine is in the same state; min / median / max of each and of the
// ratio, and the verdict on the median ratio.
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

inline double secondsOf(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program (no shell) and waits for it; throws unless it exits 0.
inline void runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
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
    std::vector<double> a, b;
};

// `runs` pairs; `prepare` before each, untimed.
inline Pairs sideBySide(int runs, const std::function<void()>& prepare, const std::function<double()>& a,
                        const std::function<double()>& b) {
    Pairs p;
    for (int i = 0; i < runs; ++i) {
        prepare();
        p.a.push_back(a());
        prepare();
        p.b.push_back(b());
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
    std::printf("%s (%zu pairs, min / median / max)\n", what, p.a.size());
    std::printf("  %-34s %8.4f %8.4f %8.4f s\n", nameA, a.min, a.median, a.max);
    std::printf("  %-34s %8.4f %8.4f %8.4f s\n", nameB, b.min, b.median, b.max);
    std::printf("  %-34s %8.2f %8.2f %8.2f x   goal at most %.0fx: %s\n", "ratio", r.min, r.median, r.max, goal,
                met ? "met" : "not met");
    return met;
}

}  // namespace bench
