// Sealing as a user meets it: `walletward seal` and `unseal` and the menu in
// a real terminal (tmux), the passphrase typed there, kills at every write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "common/files.hpp"
#include "common/sealing.hpp"
#include "dos/disk.hpp"
#include "sealed/sealed.hpp"
#include "e2e/road.hpp"

namespace {

using e2e::Session;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* Pass = "tiger lily 7";

// A card file with what a byte-for-byte copy must keep: an end mark and a
// tail without a line end.
const std::string Plain =
    "\"Gold\",\"1234 5678\",\"1/84\",\"P.O. Box 100\",\"Wilmington DE 19899\"\r\n"
    "\"Silver\",\"99-88\",\"12/85\",\"1 Main St\",\"Dover DE 19901\"\r\n\x1a"
    "tail";

void writeSealed(const std::string& path, std::string_view plain) { testing_support::writeSealed(path, plain, Pass); }
std::string unsealed(const std::string& path) { return testing_support::readSealed(path, Pass); }

bool screenHas(Session& s, const std::string& text) { return e2e::showsAnywhere(s, e2e::fromUtf8(text)); }

// Types a passphrase at a question on row `row` and checks, before and after
// Enter, that the screen never shows it.
void typeSecret(Session& s, const std::string& pass, bool& shown) {
    s.type(pass);
    // Nothing to wait for when nothing is echoed: give the terminal a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (!pass.empty() && screenHas(s, pass)) shown = true;
    s.press("Enter");
}

TEST(SealCommand, SealsAndUnsealsByteForByteWithoutEchoingThePassphrase) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    TempDir d;
    const std::string file = d.path() + "/VAULTREC.DAT";
    writeFile(file, Plain);
    ::chmod(file.c_str(), 0640);
    bool shown = false;
    {
        Session s(d.path(), 80, 25, "seal .");
        ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase: "));
        typeSecret(s, Pass, shown);
        ASSERT_TRUE(s.waitForText(2, 1, U"Passphrase again: "));
        typeSecret(s, Pass, shown);
        EXPECT_EQ(s.exitStatus(), 0) << readFile(d.path() + "/stderr");
        if (screenHas(s, Pass)) shown = true;
    }
    const std::string sealed = readFile(file);
    EXPECT_TRUE(sealed::looksSealed(sealed));
    EXPECT_EQ(sealed.find("Gold"), std::string::npos);
    EXPECT_EQ(unsealed(file), Plain);
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the sealed file keeps the card file's mode";
    EXPECT_FALSE(fileExists(file + ".wwtmp"));
    std::filesystem::remove(d.path() + "/rc");  // the first run's
    {
        Session s(d.path(), 80, 25, "unseal");  // the current directory
        ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase: "));
        typeSecret(s, Pass, shown);
        EXPECT_EQ(s.exitStatus(), 0) << readFile(d.path() + "/stderr");
        if (screenHas(s, Pass)) shown = true;
        EXPECT_EQ(readFile(d.path() + "/stty.after"), readFile(d.path() + "/stty.before")) << "echo comes back";
    }
    EXPECT_EQ(readFile(file), Plain);
    EXPECT_FALSE(shown) << "the passphrase was echoed";
}

TEST(SealCommand, RefusalsChangeNothingAndNameNoSecret) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    std::string sealedFixture;
    {
        TempDir t;
        writeSealed(t.path() + "/f", Plain);
        sealedFixture = readFile(t.path() + "/f");
    }
    struct Case {
        const char* what;
        const char* command;
        std::string file;
        std::vector<std::string> answers;  // one per question asked
        const char* message;
    } cases[] = {
        {"passphrases differ", "seal", Plain, {"secret one", "secret two"}, "the passphrases differ; nothing changed"},
        {"empty passphrase", "seal", Plain, {""}, "no passphrase given; nothing changed"},
        {"sealed already", "seal", sealedFixture, {}, "sealed already; nothing changed"},
        {"wrong passphrase", "unseal", sealedFixture, {"tiger lily 8"}, "wrong passphrase; nothing changed"},
        {"empty at unseal", "unseal", sealedFixture, {""}, "no passphrase given; nothing changed"},
        {"not sealed", "unseal", Plain, {}, "not sealed; nothing changed"},
        {"cut short", "unseal", sealedFixture.substr(0, sealedFixture.size() - 1), {Pass},
         "the sealed file is damaged; nothing changed"},
        {"damaged header", "unseal", sealedFixture.substr(0, 9) + "X" + sealedFixture.substr(10), {},
         "the sealed file is damaged; nothing changed"},
        // 64 passes over 4 GiB: refused at once, with no derivation to wait for.
        {"forged limits", "unseal",
         sealedFixture.substr(0, 10) + std::string("\x40\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 16) +
             sealedFixture.substr(26),
         {}, "the sealed file is damaged: it asks for more key derivation work than any writer gives; nothing changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string file = d.path() + "/VAULTREC.DAT";
        writeFile(file, c.file);
        Session s(d.path(), 80, 25, std::string(c.command) + " " + d.path());
        bool shown = false;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            ASSERT_TRUE(s.waitForText(static_cast<int>(i) + 1, 1, U"Passphrase")) << c.what;
            typeSecret(s, c.answers[i], shown);
        }
        EXPECT_EQ(s.exitStatus(), 1);
        const std::string err = readFile(d.path() + "/stderr");
        EXPECT_EQ(err, "walletward: " + file + ": " + c.message + "\n");
        for (const std::string& a : c.answers)
            if (!a.empty()) {
                EXPECT_EQ(err.find(a), std::string::npos);
            }
        EXPECT_FALSE(shown);
        EXPECT_FALSE(screenHas(s, "Passphrase: ") && c.answers.empty()) << "asked although refused first";
        EXPECT_EQ(readFile(file), c.file);
        EXPECT_FALSE(fileExists(file + ".wwtmp"));
    }
}

// seal and unseal hold the writer's lock at their question: a run stopped
// there leaves the card file as it was, no temporary file, and no lock, so
// the next write goes ahead.
TEST(SealCommand, StoppedAtTheQuestionLeavesNoTemporaryFileAndNoLock) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    std::string sealedFixture;
    {
        TempDir t;
        writeSealed(t.path() + "/f", Plain);
        sealedFixture = readFile(t.path() + "/f");
    }
    struct Case {
        const char* command;
        const std::string* file;
        int signal;  // 0: Ctrl-C typed
        int status;
    } const cases[] = {
        {"seal", &Plain, 0, 128 + SIGINT},
        {"seal", &Plain, SIGTERM, 128 + SIGTERM},
        {"unseal", &sealedFixture, SIGHUP, 128 + SIGHUP},
        {"unseal", &sealedFixture, SIGKILL, 128 + SIGKILL},
    };
    // Nothing but the card file in its folder.
    auto onlyTheCardFile = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        return names == std::vector<std::string>{"VAULTREC.DAT"};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.signal));
        TempDir d;
        const std::string folder = d.path() + "/cards";
        std::filesystem::create_directory(folder);
        const std::string file = folder + "/VAULTREC.DAT";
        writeFile(file, *c.file);
        Session s(d.path(), 80, 25, std::string(c.command) + " cards");
        ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase: "));
        dos::Disk other;
        EXPECT_EQ(testing_support::codeOf([&] { other.openForAppend(file); }), dos::DiskNotReady)
            << "another writer waits while the question is asked";
        if (c.signal == 0) {
            s.press("C-c");
        } else {
            const int pid = s.programPid();
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, c.signal), 0);
        }
        EXPECT_EQ(s.exitStatus(), c.status);
        EXPECT_EQ(readFile(file), *c.file);
        if (c.signal != SIGKILL) {
            EXPECT_TRUE(onlyTheCardFile(folder));
            EXPECT_EQ(readFile(d.path() + "/stty.after"), readFile(d.path() + "/stty.before")) << "echo comes back";
        }
        // Whatever a kill left, the next writer is not held by it.
        auto w = other.openForReplace(file);
        w->write("new");
        w->commit();
        EXPECT_EQ(readFile(file), "new");
        EXPECT_TRUE(onlyTheCardFile(folder));
    }
}

// --------------------------------------------------------------- kills

bool straceInjects() {
    return e2e::run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=getpid:error=ENOSYS", "true"}).status == 0;
}

// The run given, under strace that kills it at the n-th call of `syscall`;
// answers its exit status (137 when killed, 0 when it ran to its end).
int runKilledAt(const std::string& dir, const std::string& args, const std::string& syscall, int n,
                const std::function<void(Session&, const std::string&)>& drive) {
    Session s(dir, 80, 25, args,
              // The leak check cannot trace a process strace traces already.
              "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e inject=" + syscall + ":signal=KILL:when=" + std::to_string(n));
    drive(s, dir);
    return s.exitStatus(std::chrono::seconds(30)).value_or(-1);
}

// Where a kill before the rename leaves the card file plain, the cards are
// there as they were; no other file of the folder (a temporary file left
// over, above all) may ever hold them.
void expectPlainCardsNowhereElse(const std::string& dir, const std::string& cardFile) {
    const std::string goldsAccount = "1234 5678";  // of Plain, in every version of the card file
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path() == cardFile) continue;
        EXPECT_EQ(readFile(e.path().string()).find(goldsAccount), std::string::npos)
            << "the plain cards in " << e.path().string();
    }
}

// Kills the run at every call of each system call that changes the disk,
// one run per call, until a run gets through: after each kill the card file
// is one of the two whole versions, and the plain cards are in no other file.
void killAtEveryWrite(const std::string& before, const std::string& args,
                      const std::function<void(Session&, const std::string&)>& drive,
                      const std::function<void(const std::string&)>& checkAfter) {
    for (const char* syscall : {"pwrite64", "fsync", "ftruncate", "rename,renameat,renameat2"}) {
        bool finished = false;
        int killed = 0;
        for (int n = 1; n <= 40 && !finished; ++n) {
            SCOPED_TRACE(std::string(syscall) + " #" + std::to_string(n));
            TempDir d;
            const std::string file = d.path() + "/VAULTREC.DAT";
            writeFile(file, before);
            const int status = runKilledAt(d.path(), args, syscall, n, drive);
            ASSERT_TRUE(status == 0 || status == 137) << status << " " << readFile(d.path() + "/stderr");
            finished = status == 0;
            killed += status == 137;
            expectPlainCardsNowhereElse(d.path(), file);
            const std::string now = readFile(file);
            if (now == before) {
                EXPECT_FALSE(finished) << "a run that ended left the file as it was";
                continue;
            }
            checkAfter(file);
        }
        EXPECT_TRUE(finished) << syscall;
        // A truncation is needed only after a write undone; the rest are
        // always made, so the injection must have hit them.
        if (std::string_view(syscall) != "ftruncate") {
            EXPECT_GT(killed, 0) << syscall;
        }
    }
}

TEST(SealCommand, AKillAtAnyWriteLeavesThePlainFileOrTheSealedOne) {
    if (!e2e::tmuxAvailable() || !straceInjects()) GTEST_SKIP() << "tmux or strace fault injection missing";
    // Several chunks, so that the sealed file takes several writes.
    std::string big = Plain;
    while (big.size() < 200000) big += "\"Card\",\"4000\",\"1/99\",\"Box\",\"Town\"\r\n";
    killAtEveryWrite(
        big, "seal .",
        [](Session& s, const std::string&) {
            if (!s.waitForText(1, 1, U"Passphrase: ")) return;
            bool shown = false;
            typeSecret(s, Pass, shown);
            if (!s.waitForText(2, 1, U"Passphrase again: ")) return;
            typeSecret(s, Pass, shown);
        },
        [&](const std::string& file) {
            ASSERT_TRUE(sealed::looksSealed(readFile(file)));
            EXPECT_EQ(unsealed(file), big);
        });
}

TEST(SealedMenu, AKillAtAnyWriteOfTheAppendLeavesOneWholeSealedVersion) {
    if (!e2e::tmuxAvailable() || !straceInjects()) GTEST_SKIP() << "tmux or strace fault injection missing";
    TempDir fixture;
    writeSealed(fixture.path() + "/f", Plain);
    const std::string before = readFile(fixture.path() + "/f");
    const std::string card = "\"Iron\",\"77\",\"1/90\",\"Box 1\",\"Town\"\r\n";
    std::string afterPlain = Plain.substr(0, Plain.find('\x1a')) + card;  // the end mark is overwritten
    killAtEveryWrite(
        before, "",
        [](Session& s, const std::string& dir) {
            if (!s.waitForText(22, 26, U"Press SpaceBar to continue")) return;
            s.type(" ");
            if (!s.waitForText(12, 23, U"Enter Drive and Path for Data File:")) return;
            s.press("Enter");  // the current directory
            if (!s.waitForText(20, 30, U"Enter selection number:")) return;
            s.type("2");
            if (!s.waitForText(12, 21, U"Passphrase:")) return;
            bool shown = false;
            typeSecret(s, Pass, shown);
            for (const char* answer : {"Iron", "77", "1/90", "Box 1", "Town"}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                s.type(answer);
                s.press("Enter");
            }
            s.type("y");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            s.type("END");
            s.press("Enter");
            if (!s.waitForText(12, 24, U"Insert DATA disk and press enter")) return;
            s.press("Enter");
            // The menu again, unless the kill came first.
            s.waitUntil([&] { return fileExists(dir + "/rc") || screenHas(s, "Enter selection number:"); });
            if (!fileExists(dir + "/rc")) s.type("6");
        },
        [&](const std::string& file) {
            ASSERT_TRUE(sealed::looksSealed(readFile(file)));
            EXPECT_EQ(unsealed(file), afterPlain);
        });
}

// -------------------------------------------- passphrase held in the menu

// Not dumpable and with no core file from its start, not from the Enter
// that ends the passphrase: run as another user, whose /proc files turn
// root's only once the run is not dumpable.
TEST(SealedMenu, ThePassphraseIsNotEchoedAndTheRunCannotBeDumpedFromItsStart) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    TempDir d;
    writeSealed(d.path() + "/VAULTREC.DAT", Plain);
    std::string as;
    if (::geteuid() == 0) {
        ::chmod(d.path().c_str(), 0777);
        ::chmod((d.path() + "/VAULTREC.DAT").c_str(), 0666);
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    Session s(d.path(), 80, 25, "", as);
    ASSERT_TRUE(s.waitForText(22, 26, U"Press SpaceBar to continue"));
    const int pid = s.programPid();
    ASSERT_GT(pid, 0);
    auto expectPrivate = [pid](const char* when) {
        SCOPED_TRACE(when);
        struct stat st {};
        ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "dumpable: its /proc files are its user's";
        std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/limits"));
        bool coreOff = false;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Max core file size", 0) == 0) {
                std::istringstream f(line.substr(18));
                std::string soft, hard;
                f >> soft >> hard;
                coreOff = soft == "0" && hard == "0";
            }
        EXPECT_TRUE(coreOff);
    };
    expectPrivate("at the title screen");
    s.type(" ");
    ASSERT_TRUE(s.waitForText(12, 23, U"Enter Drive and Path for Data File:"));
    s.press("Enter");
    ASSERT_TRUE(s.waitForText(20, 30, U"Enter selection number:"));
    s.type("1");
    s.type("S");
    ASSERT_TRUE(s.waitForText(12, 24, U"Insert DATA disk and press enter"));
    s.press("Enter");
    ASSERT_TRUE(s.waitForText(12, 21, U"Passphrase:"));
    s.type(std::string(Pass).substr(0, 4));  // half typed, no Enter yet
    expectPrivate("at the question, before the Enter");
    bool shown = false;
    typeSecret(s, std::string(Pass).substr(4), shown);
    ASSERT_TRUE(s.waitForText(5, 1, U"Gold"));
    EXPECT_FALSE(shown);
    EXPECT_FALSE(screenHas(s, Pass));
    expectPrivate("holding the key");
    s.press("Enter");
    ASSERT_TRUE(s.waitForText(20, 30, U"Enter selection number:"));
    s.type("6");
    EXPECT_EQ(s.exitStatus(), 0);
}

}  // namespace
