// Sealing as a user meets it: `walletward seal` and `unseal` and the menu in
// a real terminal (tmux), the passphrase typed there, kills at every write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
#include "e2e/road.hpp"
#include "sealed/sealed.hpp"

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

// The bytes a seal of `plain` under Pass writes, for tables of cases that
// start from a sealed file.
std::string sealedBytesOf(std::string_view plain) {
    TempDir t;
    writeSealed(t.path() + "/f", plain);
    return readFile(t.path() + "/f");
}

std::string unsealed(const std::string& path) { return testing_support::readSealed(path, Pass); }

// The smallest key derivation for the files the program seals, where what
// is tested is what surrounds the derivation; the tests of sealing and of
// the menu's passphrase keep the limits a user's files get.
const std::string QuickSealingEnv = "WALLETWARD_TEST_QUICK_SEALING=1";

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

// Under a file-size limit (ulimit -f) seal and unseal are not ended by
// SIGXFSZ: the write fails as a full disk, the card file stays as it was,
// and nothing is left beside it.
TEST(SealCommand, AFileSizeLimitIsADiskFullNotAKill) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    std::string cards;
    while (cards.size() < 200 * 1024) cards += Plain;
    for (const bool seal : {true, false}) {
        SCOPED_TRACE(seal ? "seal" : "unseal");
        TempDir d;
        const std::string file = d.path() + "/VAULTREC.DAT";
        if (seal)
            writeFile(file, cards);
        else
            writeSealed(file, cards);
        const std::string before = readFile(file);
        bool shown = false;
        {
            // Room for less than half of it, in blocks of 512 bytes.
            Session s(d.path(), 80, 25, seal ? "seal ." : "unseal .", QuickSealingEnv + " prlimit --fsize=65536 --");
            ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase: "));
            typeSecret(s, Pass, shown);
            if (seal) {
                ASSERT_TRUE(s.waitForText(2, 1, U"Passphrase again: "));
                typeSecret(s, Pass, shown);
            }
            EXPECT_EQ(s.exitStatus(), 1) << "153 is the kill by SIGXFSZ; " << readFile(d.path() + "/stderr");
        }
        EXPECT_NE(readFile(d.path() + "/stderr").find("Disk full; nothing changed"), std::string::npos)
            << readFile(d.path() + "/stderr");
        EXPECT_TRUE(readFile(file) == before) << "the card file changed";
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
    }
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
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
    std::filesystem::remove(d.path() + "/rc");  // the first run's
    ::chmod(file.c_str(), 0644);  // a sealed file anyone may read gives no one the plain cards
    {
        Session s(d.path(), 80, 25, "unseal");  // the current directory
        ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase: "));
        typeSecret(s, Pass, shown);
        EXPECT_EQ(s.exitStatus(), 0) << readFile(d.path() + "/stderr");
        if (screenHas(s, Pass)) shown = true;
        EXPECT_EQ(readFile(d.path() + "/stty.after"), readFile(d.path() + "/stty.before")) << "echo comes back";
    }
    EXPECT_EQ(readFile(file), Plain);
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the plain file is its user's alone";
    EXPECT_FALSE(shown) << "the passphrase was echoed";
}

// One question and what is typed at it: a passphrase is checked not to be
// shown, a y/N answer is echoed as any answer.
struct Ask {
    int row;
    std::u32string question;
    std::string answer;
};

bool answer(Session& s, const std::vector<Ask>& asks, bool& shown) {
    for (const Ask& a : asks) {
        if (!s.waitForText(a.row, 1, a.question)) return false;
        if (a.question.find(U"assphrase") != std::u32string::npos) {
            typeSecret(s, a.answer, shown);
        } else {
            s.type(a.answer);
            s.press("Enter");
        }
    }
    return true;
}

std::vector<Ask> twice(const std::string& pass, int row = 1, const std::u32string& first = U"Passphrase: ",
                       const std::u32string& again = U"Passphrase again: ") {
    return {{row, first, pass}, {row + 1, again, pass}};
}

std::vector<Ask> operator+(std::vector<Ask> a, const std::vector<Ask>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// From the title screen, with the data path as it is, to the screen
// listing's passphrase question.
bool toTheListingsPassphrase(Session& s) {
    s.type(" ");
    if (!s.waitForText(12, 23, U"Enter Drive and Path for Data File:")) return false;
    s.press("Enter");
    if (!s.waitForText(20, 30, U"Enter selection number:")) return false;
    s.type("1");
    s.type("S");
    if (!s.waitForText(12, 24, U"Insert DATA disk and press enter")) return false;
    s.press("Enter");
    return s.waitForText(12, 21, U"Passphrase:");
}

// At the listing's question: the passphrase typed, the first card shown,
// and Enter back to the main menu.
bool listWithPassphrase(Session& s, const std::string& pass, bool& shown) {
    typeSecret(s, pass, shown);
    if (!s.waitForText(5, 1, U"Gold")) return false;
    s.press("Enter");
    return s.waitForText(20, 30, U"Enter selection number:");
}

const std::u32string ShortQuestion = U"Use it all the same? (y/N) ";

TEST(SealCommand, RefusalsChangeNothingAndNameNoSecret) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    const std::string sealedFixture = sealedBytesOf(Plain);
    const std::vector<Ask> old = {{1, U"Old passphrase: ", Pass}};
    const char* const TooLong = "the passphrase is longer than 1,024 bytes; nothing changed";
    struct Case {
        const char* what;
        const char* command;
        std::string file;
        std::vector<Ask> asks;
        const char* message;
    } cases[] = {
        {"passphrases differ", "seal", Plain, {{1, U"Passphrase: ", "secret one"}, {2, U"Passphrase again: ", "secret two"}},
         "the passphrases differ; nothing changed"},
        {"empty passphrase", "seal", Plain, {{1, U"Passphrase: ", ""}}, "no passphrase given; nothing changed"},
        {"a Tab in it", "seal", Plain, {{1, U"Passphrase: ", "tab\there and more"}},
         "the passphrase holds a control character (such as Tab), which the menu's question cannot take; nothing "
         "changed"},
        {"short, not confirmed", "seal", Plain, twice("abc") + std::vector<Ask>{{5, ShortQuestion, ""}},
         "a short passphrase not confirmed; nothing changed"},
        {"sealed already", "seal", sealedFixture, {}, "sealed already; nothing changed"},
        {"wrong passphrase", "unseal", sealedFixture, {{1, U"Passphrase: ", "tiger lily 8"}},
         "wrong passphrase; nothing changed"},
        {"empty at unseal", "unseal", sealedFixture, {{1, U"Passphrase: ", ""}}, "no passphrase given; nothing changed"},
        {"not sealed", "unseal", Plain, {}, "not sealed; nothing changed"},
        {"cut short", "unseal", sealedFixture.substr(0, sealedFixture.size() - 1), {{1, U"Passphrase: ", Pass}},
         "the sealed file is damaged; nothing changed"},
        {"damaged header", "unseal", sealedFixture.substr(0, 9) + "X" + sealedFixture.substr(10), {},
         "the sealed file is damaged; nothing changed"},
        // 64 passes over 4 GiB: refused at once, with no derivation to wait for.
        {"forged limits", "unseal",
         sealedFixture.substr(0, 10) + std::string("\x40\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 16) +
             sealedFixture.substr(26),
         {}, "the sealed file is damaged: it asks for more key derivation work than any writer gives; nothing changed"},
        {"rekey, wrong old passphrase", "rekey", sealedFixture, {{1, U"Old passphrase: ", "tiger lily 8"}},
         "wrong passphrase; nothing changed"},
        {"rekey, new ones differ", "rekey", sealedFixture,
         old + std::vector<Ask>{{2, U"New passphrase: ", "new one 123"}, {3, U"New passphrase again: ", "new one 124"}},
         "the passphrases differ; nothing changed"},
        {"rekey, short new one not confirmed", "rekey", sealedFixture,
         old + twice("abc", 2, U"New passphrase: ", U"New passphrase again: ") + std::vector<Ask>{{6, ShortQuestion, "n"}},
         "a short passphrase not confirmed; nothing changed"},
        {"rekey, not sealed", "rekey", Plain, {}, "not sealed; nothing changed"},
        // Refused whole, never cut to a passphrase nobody typed; 1,024 bytes
        // are taken.
        {"1,025 bytes", "seal", Plain, {{1, U"Passphrase: ", std::string(1025, 'p')}}, TooLong},
        {"1,024 bytes, then 1,025", "seal", Plain,
         {{1, U"Passphrase: ", std::string(1024, 'p')}, {2, U"Passphrase again: ", std::string(1025, 'p')}}, TooLong},
        {"1,025 bytes at unseal", "unseal", sealedFixture, {{1, U"Passphrase: ", Pass + std::string(1025, 'p')}},
         TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string file = d.path() + "/VAULTREC.DAT";
        writeFile(file, c.file);
        Session s(d.path(), 80, 25, std::string(c.command) + " " + d.path());
        bool shown = false;
        ASSERT_TRUE(answer(s, c.asks, shown)) << s.dump();
        EXPECT_EQ(s.exitStatus(), 1);
        const std::string err = readFile(d.path() + "/stderr");
        EXPECT_EQ(err, "walletward: " + file + ": " + c.message + "\n");
        for (const Ask& a : c.asks)
            if (a.answer.size() > 1) {
                EXPECT_EQ(err.find(a.answer), std::string::npos);
            }
        EXPECT_FALSE(shown);
        EXPECT_FALSE(screenHas(s, "assphrase: ") && c.asks.empty()) << "asked although refused first";
        EXPECT_EQ(readFile(file), c.file);
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
    }
}

// Escape at any passphrase question gives the command up, whatever was
// typed before it: status 1, the file as it was, nothing beside it.
TEST(SealCommand, EscapeAtAPassphraseQuestionGivesTheCommandUp) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    const std::string sealedFixture = sealedBytesOf(Plain);
    struct Case {
        const char* command;
        std::string file;
        std::vector<Ask> before;
        int row;
        std::u32string question;
        const char* where;
    } cases[] = {
        {"seal", Plain, {}, 1, U"Passphrase: ", "the first question"},
        {"seal", Plain, {{1, U"Passphrase: ", Pass}}, 2, U"Passphrase again: ", "the second question"},
        {"unseal", sealedFixture, {}, 1, U"Passphrase: ", "the question"},
        {"rekey", sealedFixture, {}, 1, U"Old passphrase: ", "the old passphrase"},
        {"rekey", sealedFixture, {{1, U"Old passphrase: ", Pass}}, 2, U"New passphrase: ", "the new one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + ", " + c.where);
        TempDir d;
        const std::string file = d.path() + "/VAULTREC.DAT";
        writeFile(file, c.file);
        Session s(d.path(), 80, 25, std::string(c.command) + " " + d.path(), QuickSealingEnv);
        bool shown = false;
        ASSERT_TRUE(answer(s, c.before, shown)) << s.dump();
        ASSERT_TRUE(s.waitForText(c.row, 1, c.question)) << s.dump();
        s.type("half typed");
        s.press("Escape");
        EXPECT_EQ(s.exitStatus(), 1) << s.dump();
        EXPECT_EQ(readFile(d.path() + "/stderr"), "walletward: " + file + ": given up; nothing changed\n");
        EXPECT_EQ(readFile(file), c.file);
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
        EXPECT_FALSE(shown);
    }
}

// At the question Backspace takes back the character before it, and the
// keys no passphrase holds (an arrow, a function key) are left out: what
// seals is what the user meant.
TEST(SealCommand, BackspaceAndArrowsAtTheQuestion) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    TempDir d;
    const std::string file = d.path() + "/VAULTREC.DAT";
    writeFile(file, Plain);
    Session s(d.path(), 80, 25, "seal " + d.path(), QuickSealingEnv);
    for (const std::u32string question : {U"Passphrase: ", U"Passphrase again: "}) {
        ASSERT_TRUE(e2e::waitUntil([&] { return e2e::showsAnywhere(s, question); })) << s.dump();
        s.sendBytes(std::string(Pass) + "x\x7f\x1b[D\x1bOP");  // x, Backspace, Left, F1
        s.press("Enter");
    }
    EXPECT_EQ(s.exitStatus(), 0) << readFile(d.path() + "/stderr");
    EXPECT_EQ(unsealed(file), Plain);
}

// seal and unseal hold the writer's lock at their question: a run stopped
// there leaves the card file as it was, no temporary file, and no lock, so
// the next write goes ahead.
TEST(SealCommand, StoppedAtTheQuestionLeavesNoTemporaryFileAndNoLock) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    const std::string sealedFixture = sealedBytesOf(Plain);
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
        EXPECT_EQ(testing_support::codeOf([&] { other.openForAppend(file); }), dos::PermissionDenied)
            << "another writer waits while the question is asked";
        ASSERT_NO_FATAL_FAILURE(e2e::stopWith(s, c.signal));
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

const char* const NewPass = "a new one, longer";

// No file of the folder but the card file, and that one sealed, holds a
// card's text.
void expectNoPlainCards(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(readFile(entry.path().string()).find("Wilmington"), std::string::npos) << entry.path();
}

// The old passphrase once, the new one twice; the file opens with the new
// one only, keeps its mode, and a file of the first layout comes out in the
// second.
TEST(SealCommand, RekeyChangesThePassphraseOfEitherLayout) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    for (bool firstLayout : {false, true}) {
        SCOPED_TRACE(firstLayout ? "first layout" : "second layout");
        TempDir d;
        const std::string file = d.path() + "/VAULTREC.DAT";
        if (firstLayout)
            writeFile(file, testing_support::sealVersion1(Plain, Pass));
        else
            writeSealed(file, Plain);
        ::chmod(file.c_str(), 0640);
        const std::string before = readFile(file);
        Session s(d.path(), 80, 25, "rekey .", QuickSealingEnv);
        bool shown = false;
        const std::vector<Ask> asks = std::vector<Ask>{{1, U"Old passphrase: ", Pass}} +
                                      twice(NewPass, 2, U"New passphrase: ", U"New passphrase again: ");
        ASSERT_TRUE(answer(s, asks, shown)) << s.dump();
        EXPECT_EQ(s.exitStatus(), 0) << readFile(d.path() + "/stderr");
        EXPECT_FALSE(shown);
        const std::string after = readFile(file);
        EXPECT_EQ(after[8], 2);
        EXPECT_NE(after.substr(0, sealed::SealedKeyBlockSize), before.substr(0, sealed::SealedKeyBlockSize));
        EXPECT_EQ(testing_support::readSealed(file, NewPass), Plain);
        try {
            testing_support::readSealed(file, Pass);
            ADD_FAILURE() << "the old passphrase still opens it";
        } catch (const sealed::SealError& e) {
            EXPECT_EQ(e.fault(), sealed::SealFault::WrongPassphrase);
        }
        struct stat st {};
        ::stat(file.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        expectNoPlainCards(d.path());
        EXPECT_FALSE(fileExists(file + ".wwtmp"));
    }
}

// A short passphrase taken once confirmed; one with € and β, typed in the
// terminal at `seal`, is the same passphrase typed at the menu's question.
TEST(SealCommand, APassphraseSealedIsThePassphraseTheMenuTakes) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    struct Case {
        const char* what;
        std::string pass;
        bool shortOne;
    } cases[] = {
        {"euro and beta", "\xe2\x82\xac und \xce\xb2 12", false},
        {"short, confirmed", "abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string file = d.path() + "/VAULTREC.DAT";
        writeFile(file, Plain);
        bool shown = false;
        {
            Session s(d.path(), 80, 25, "seal .");
            std::vector<Ask> asks = twice(c.pass);
            if (c.shortOne) asks.push_back({5, ShortQuestion, "y"});
            ASSERT_TRUE(answer(s, asks, shown)) << s.dump();
            EXPECT_EQ(s.exitStatus(), 0) << readFile(d.path() + "/stderr");
            if (c.shortOne) {
                EXPECT_TRUE(s.waitForText(3, 1, U"This passphrase is short (fewer than 8 characters)"));
            }
        }
        EXPECT_EQ(testing_support::readSealed(file, c.pass), Plain);
        std::filesystem::remove(d.path() + "/rc");
        Session s(d.path(), 80, 25);
        ASSERT_TRUE(s.waitForText(22, 26, U"Press SpaceBar to continue"));
        ASSERT_TRUE(toTheListingsPassphrase(s)) << s.dump();
        ASSERT_TRUE(listWithPassphrase(s, c.pass, shown)) << s.dump();
        EXPECT_FALSE(shown);
        s.type("6");
        EXPECT_EQ(s.exitStatus(), 0);
    }
}

// Ctrl-Z at the question: stopped, the terminal echoes again (the shell's
// prompt and what is typed at it are seen); continued, the echo goes again
// even though the shell turned it on meanwhile, so the passphrase typed
// then is not shown.
TEST(SealCommand, CtrlZAtTheQuestionGivesTheEchoBackAndTakesItAgain) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    TempDir d;
    const std::string file = d.path() + "/VAULTREC.DAT";
    writeFile(file, Plain);
    // The program as a shell with job control runs it: in a process group
    // of its own in the foreground, whose parent (the script) is outside it,
    // so Ctrl-Z stops it (a group without such a parent is never stopped).
    const std::string asAJob =
        "perl -MPOSIX -e '$SIG{TTOU} = \"IGNORE\"; setpgid(0, 0); open(T, \"+<\", \"/dev/tty\") or die; "
        "tcsetpgrp(fileno(T), getpgrp()) or die; $SIG{TTOU} = \"DEFAULT\"; close T; exec @ARGV or die'";
    Session s(d.path(), 80, 25, "seal .", QuickSealingEnv + " " + asAJob);
    ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase: "));
    const int pid = s.programPid();
    ASSERT_GT(pid, 0);
    auto state = [pid] {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    };
    const int tty = ::open(s.paneTty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0) << s.paneTty();
    auto echoing = [tty] {
        struct termios t {};
        ::tcgetattr(tty, &t);
        return (t.c_lflag & ECHO) != 0;
    };
    EXPECT_FALSE(echoing());
    s.press("C-z");
    ASSERT_TRUE(e2e::waitUntil([&] { return state() == 'T'; })) << state();
    EXPECT_TRUE(echoing()) << "stopped with the echo off";
    struct termios t {};
    ::tcgetattr(tty, &t);
    t.c_lflag |= ECHO;  // as a shell does for its own prompt
    ::tcsetattr(tty, TCSANOW, &t);
    ::kill(-::getpgid(pid), SIGCONT);  // fg
    ASSERT_TRUE(e2e::waitUntil([&] { return state() != 'T'; }));
    EXPECT_TRUE(e2e::waitUntil([&] { return !echoing(); })) << "continued with the echo on";
    ::close(tty);
    bool shown = false;
    typeSecret(s, Pass, shown);
    ASSERT_TRUE(s.waitForText(2, 1, U"Passphrase again: ")) << s.dump();
    typeSecret(s, Pass, shown);
    EXPECT_EQ(s.exitStatus(), 0) << readFile(d.path() + "/stderr");
    EXPECT_FALSE(shown) << "echoed after Ctrl-Z";
    EXPECT_EQ(unsealed(file), Plain);
}

// A scrambled copy beside the card file sealed: said, and deleted only on y.
TEST(SealCommand, SealOffersToDeleteAScrambledCopyBesideIt) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    for (const char* reply : {"y", "n", ""}) {
        SCOPED_TRACE(std::string("answer '") + reply + "'");
        TempDir d;
        writeFile(d.path() + "/VAULTREC.DAT", Plain);
        writeFile(d.path() + "/VAULTREC.ENC", "scrambled");
        Session s(d.path(), 80, 25, "seal .", QuickSealingEnv);
        bool shown = false;
        ASSERT_TRUE(answer(s, twice(Pass), shown)) << s.dump();
        ASSERT_TRUE(s.waitUntil([&] { return screenHas(s, "holds a scrambled copy of the cards"); })) << s.dump();
        ASSERT_TRUE(s.waitUntil([&] { return screenHas(s, "Delete it? (y/N)"); })) << s.dump();
        // Broken between words on the 80 columns, whatever the name's length.
        std::vector<std::u32string> rows = s.screen();
        for (std::u32string& r : rows) r.erase(r.find_last_not_of(U' ') + 1);
        const auto at = std::find_if(rows.begin(), rows.end(), [](const std::u32string& r) {
            return r.starts_with(U"./VAULTREC.ENC holds");
        });
        ASSERT_TRUE(at != rows.end() && at + 1 != rows.end()) << s.dump();
        EXPECT_EQ(*at, U"./VAULTREC.ENC holds a scrambled copy of the cards, which the seed alone turns");
        EXPECT_EQ(*(at + 1), U"back into the plain cards.");
        s.type(reply);
        s.press("Enter");
        EXPECT_EQ(s.exitStatus(), 0) << readFile(d.path() + "/stderr");
        EXPECT_EQ(fileExists(d.path() + "/VAULTREC.ENC"), *reply != 'y');
        EXPECT_EQ(unsealed(d.path() + "/VAULTREC.DAT"), Plain);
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
              // The derivation is not what is tried here, and each kill is a
              // run of its own: the smallest limits.
              "WALLETWARD_TEST_QUICK_SEALING=1 ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e inject=" + syscall + ":signal=KILL:when=" + std::to_string(n));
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
// Left alone at the main menu for longer than WALLETWARD_LOCK_AFTER, the run
// forgets the file's key without a change on the screen; the next listing
// asks for the passphrase again, and takes it.
TEST(SealedMenu, LeftAloneTheRunLocksAndTheNextListingAsksAgain) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux missing";
    TempDir d;
    writeSealed(d.path() + "/VAULTREC.DAT", Plain);
    Session s(d.path(), 80, 25, "", "WALLETWARD_LOCK_AFTER=1 " + QuickSealingEnv);
    ASSERT_TRUE(s.waitForText(22, 26, U"Press SpaceBar to continue"));
    ASSERT_TRUE(toTheListingsPassphrase(s)) << s.dump();
    bool shown = false;
    ASSERT_TRUE(listWithPassphrase(s, Pass, shown)) << s.dump();
    const auto menu = s.screen();
    // Past the lock's second, with room for a slow start of the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(s.screen(), menu) << s.dump();
    s.type("1");
    s.type("S");
    ASSERT_TRUE(s.waitForText(12, 24, U"Insert DATA disk and press enter")) << s.dump();
    s.press("Enter");
    ASSERT_TRUE(s.waitForText(12, 21, U"Passphrase:")) << "not asked again: " << s.dump();
    ASSERT_TRUE(listWithPassphrase(s, Pass, shown)) << s.dump();
    EXPECT_FALSE(shown);
    s.type("6");
    EXPECT_EQ(s.exitStatus(), 0);
}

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
    ASSERT_TRUE(toTheListingsPassphrase(s)) << s.dump();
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
