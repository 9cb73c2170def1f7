// The pipes to and from the typesetting program: a job of any size in, the
// whole document out, and how the program ended. A shell stands in for the
// typesetter, so each way of ending can be chosen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dos/error.hpp"
#include "printer/typesetter.hpp"

namespace {

TEST(TypesetterRun, TheJobGoesInWholeAndWhatComesOutIsKeptWithHowItEnded) {
    using namespace std::chrono_literals;
    // Far more than a pipe holds, both ways at once: a program that writes
    // while it still reads must not stall against one that only writes.
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        const char* script;
        std::string job;
        std::string document;  // expected on standard output
        std::string said;      // expected on standard error
        int exitStatus;        // -1: ended by a signal
        std::chrono::milliseconds timeout = 60s;
        bool timedOut = false;
    } cases[] = {
        {"echoes a large job", "cat", big, big, "", 0},
        {"an empty job", "cat", "", "", "", 0},
        {"a fault with its reason", "cat >/dev/null; echo 'no font' >&2; exit 24", "job", "", "no font\n", 24},
        {"stops reading early", "head -c 3; exit 25", big, big.substr(0, 3), "", 25},
        {"ended by a signal", "kill -9 $$", big, "", "", -1},
        // Hung ones are ended at their time, what they said kept.
        {"hangs reading", "echo started >&2; sleep 600", big, "", "started\n", -1, 1s, true},
        {"hangs with its output closed", "cat >/dev/null; exec >&- 2>&-; sleep 600", "job", "", "", -1, 1s, true},
        {"leaves a child holding its output", "printf x; sleep 600 & exit 0", "job", "x", "", 0, 1s, true},
    };
    for (const Case& c : cases) {
        const printer::TypesetterRun run = printer::runTypesetter("/bin/sh", {"-c", c.script}, c.job, c.timeout);
        const std::string document(run.document.begin(), run.document.end());
        EXPECT_TRUE(document == c.document) << c.name << ": " << document.size() << " bytes, not " << c.document.size();
        EXPECT_EQ(run.said, c.said) << c.name;
        EXPECT_EQ(run.timedOut, c.timedOut) << c.name;
        if (c.exitStatus < 0) {
            EXPECT_TRUE(WIFSIGNALED(run.status)) << c.name;
        } else {
            ASSERT_TRUE(WIFEXITED(run.status)) << c.name;
            EXPECT_EQ(WEXITSTATUS(run.status), c.exitStatus) << c.name;
        }
    }
}

TEST(TypesetterRun, AProgramThatCannotBeStartedIsDeviceTimeout) {
    try {
        printer::runTypesetter("/nonexistent/walletward-typeset", {}, "job", std::chrono::seconds(60));
        FAIL() << "no error";
    } catch (const dos::DosError& e) {
        EXPECT_EQ(e.code(), dos::DeviceTimeout);
        EXPECT_NE(e.detail().find("/nonexistent/walletward-typeset"), std::string::npos) << e.detail();
    }
}

TEST(TypesetterRun, TheTypesetterIsFoundBesideTheRunningProgramInABuildTree) {
    const std::string found = printer::typesetterProgram();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.substr(found.rfind('/') + 1), "walletward-typeset");
    EXPECT_EQ(::access(found.c_str(), X_OK), 0) << found;
}

// The kernel makes a process's /proc files root's once it is not dumpable,
// which is what keeps the same user's tracers and readers of its memory
// out. The typesetter is started as a plain user (as root: as nobody) with
// its job still to come, so it waits where it would hold one.
TEST(TypesetterRun, TheTypesetterKeepsItsMemoryFromTheSameUser) {
    const std::string program = printer::typesetterProgram();
    ASSERT_FALSE(program.empty());
    uid_t user = ::getuid();
    if (user == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "as root the test runs the typesetter as nobody, and there is none";
        user = nobody->pw_uid;
    }
    int job[2];
    ASSERT_EQ(::pipe2(job, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(job[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(user) != 0)) ::_exit(126);
        ::execl(program.c_str(), program.c_str(), "--creator", "c", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(job[0]);
    const std::string proc = "/proc/" + std::to_string(pid);
    char* real = ::realpath(program.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string image = real;
    std::free(real);
    // Once the typesetter runs (before, the child is the test's, root's as
    // root), its first step makes the owner root's.
    uid_t owner = user;
    for (int i = 0; i < 200 && owner != 0; ++i) {
        char exe[4096];
        const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe);
        const bool started = (n > 0 && std::string(exe, static_cast<std::size_t>(n)) == image) || (n < 0 && errno == EACCES);
        struct stat st {};
        if (started && ::stat((proc + "/mem").c_str(), &st) == 0) owner = st.st_uid;
        if (owner != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::close(job[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(owner, 0u) << "the typesetter's memory is still readable by uid " << owner;
}

}  // namespace
