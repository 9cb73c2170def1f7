// The pipes to and from the typesetting program: a job of any size in, the
// whole document out, and how the program ended. A shell stands in for the
// typesetter, so each way of ending can be chosen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/error.hpp"
#include "printer/typesetter.hpp"

namespace {

TEST(TypesetterRun, TheJobGoesInWholeAndWhatComesOutIsKeptWithHowItEnded) {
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
    } cases[] = {
        {"echoes a large job", "cat", big, big, "", 0},
        {"an empty job", "cat", "", "", "", 0},
        {"a fault with its reason", "cat >/dev/null; echo 'no font' >&2; exit 24", "job", "", "no font\n", 24},
        {"stops reading early", "head -c 3; exit 25", big, big.substr(0, 3), "", 25},
        {"ended by a signal", "kill -9 $$", big, "", "", -1},
    };
    for (const Case& c : cases) {
        const printer::TypesetterRun run = printer::runTypesetter("/bin/sh", {"-c", c.script}, c.job);
        const std::string document(run.document.begin(), run.document.end());
        EXPECT_TRUE(document == c.document) << c.name << ": " << document.size() << " bytes, not " << c.document.size();
        EXPECT_EQ(run.said, c.said) << c.name;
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
        printer::runTypesetter("/nonexistent/walletward-typeset", {}, "job");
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

}  // namespace
