// `walletward merge` as a user meets it in a real terminal (tmux): the
// passphrase typed there unechoed, the writer's lock against a second real
// run while it is asked, and a run stopped at the question.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/sealing.hpp"
#include "e2e/road.hpp"

namespace merge_e2e {

using e2e::Session;
using testing_support::cardLine;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* Pass = "tiger lily 7";
const std::string Gold = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899");
const std::string Bronze = cardLine("Bronze", "4444", "3/86", "2 Elm St", "Newark DE 19711");
constexpr const char* Copy = "VAULTREC.sync-conflict-20270103-101500-ABCDEFG.DAT";

// The card folder `cards` of the session's folder, the card file and the
// conflict copy sealed under Pass.
struct Folder {
    TempDir d;
    std::string cards = d.path() + "/cards";
    std::string card = cards + "/VAULTREC.DAT";
    std::string copy = cards + "/" + Copy;
    Folder() {
        std::filesystem::create_directory(cards);
        testing_support::writeSealed(card, Gold, Pass);
        testing_support::writeSealed(copy, Gold + Bronze, Pass);
    }
    std::string args() const { return "merge 'cards/" + std::string(Copy) + "' cards"; }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : std::filesystem::directory_iterator(cards)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }
};

// One passphrase for both, asked once and never shown; a second real run
// meanwhile finds the card file locked and changes nothing; the copy goes
// on y.
TEST(MergeCommandE2e, OnePassphraseForBothAndASecondRunLockedOut) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/packages/test.txt has it)";
    Folder f;
    const std::string other = f.cards + "/other.DAT";
    writeFile(other, Bronze);
    {
        Session s(f.d.path(), 80, 25, f.args());
        ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase of cards/VAULTREC.DAT: ")) << s.dump();
        const e2e::RunResult second = e2e::run({WALLETWARD_BINARY, "merge", other, f.cards});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, "walletward: " + f.card + ": Permission denied; nothing changed\n");
        s.type(Pass);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_FALSE(s.shows(Pass)) << "the passphrase was echoed";
        s.press("Enter");
        e2e::waitAnywhere(s, U"Delete cards/" + e2e::fromUtf8(Copy) + U"? (y/N) ");
        // Two rows: the line is longer than one.
        const std::vector<std::u32string> rows = s.screen();
        const int at = e2e::rowOf(s, U"1 card added from ");
        ASSERT_GT(at, 0) << s.dump();
        std::u32string said = rows[at - 1] + rows[at];
        said.erase(said.find_last_not_of(U' ') + 1);
        EXPECT_EQ(said, e2e::fromUtf8("1 card added from cards/" + std::string(Copy) + ", 1 already there."));
        EXPECT_TRUE(s.shows("Added: Bronze, account ending 4444, expires 3/86"));
        EXPECT_EQ(e2e::rowOf(s, U"Passphrase of "), 1) << "asked once for both files";
        s.type("y");
        s.press("Enter");
        EXPECT_EQ(s.exitStatus(), 0) << readFile(f.d.path() + "/stderr");
        EXPECT_FALSE(s.shows(Pass));
        EXPECT_EQ(readFile(f.d.path() + "/stty.after"), readFile(f.d.path() + "/stty.before")) << "echo comes back";
    }
    EXPECT_EQ(testing_support::readSealed(f.card, Pass), Gold + Bronze);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"VAULTREC.DAT", "other.DAT"}));
}

// Stopped at the passphrase question: the card file as it was, no
// temporary file and no lock left, the terminal as it was.
TEST(MergeCommandE2e, StoppedAtTheQuestionChangesNothing) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/packages/test.txt has it)";
    struct Case {
        int signal;  // 0: Ctrl-C typed
        int status;
    } const cases[] = {{0, 128 + SIGINT}, {SIGHUP, 128 + SIGHUP}, {SIGKILL, 128 + SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        Folder f;
        const std::string before = readFile(f.card);
        Session s(f.d.path(), 80, 25, f.args());
        ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase of cards/VAULTREC.DAT: ")) << s.dump();
        ASSERT_NO_FATAL_FAILURE(e2e::stopWith(s, c.signal));
        EXPECT_EQ(s.exitStatus(), c.status);
        EXPECT_EQ(readFile(f.card), before);
        if (c.signal != SIGKILL) {
            EXPECT_EQ(f.names(), (std::vector<std::string>{"VAULTREC.DAT", Copy}));
            EXPECT_EQ(readFile(f.d.path() + "/stty.after"), readFile(f.d.path() + "/stty.before")) << "echo comes back";
        }
        // Whatever a kill left, the next merge is not held by it.
        Session again(f.d.path() + "/cards", 80, 25, std::string("merge '") + Copy + "'");
        ASSERT_TRUE(again.waitForText(1, 1, U"Passphrase of ./VAULTREC.DAT: ")) << again.dump();
        again.type(Pass);
        again.press("Enter");
        e2e::waitAnywhere(again, U"(y/N) ");
        again.press("Enter");
        EXPECT_EQ(again.exitStatus(), 0) << again.dump();
        EXPECT_EQ(testing_support::readSealed(f.card, Pass), Gold + Bronze);
    }
}

// Escape at the passphrase question gives the merge up.
TEST(MergeCommandE2e, EscapeAtTheQuestionGivesUp) {
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/packages/test.txt has it)";
    Folder f;
    const std::string before = readFile(f.card);
    Session s(f.d.path(), 80, 25, f.args());
    ASSERT_TRUE(s.waitForText(1, 1, U"Passphrase of cards/VAULTREC.DAT: ")) << s.dump();
    s.type("tiger");
    s.press("Escape");
    EXPECT_EQ(s.exitStatus(), 1) << s.dump();
    EXPECT_EQ(readFile(f.d.path() + "/stderr"), "walletward: cards/VAULTREC.DAT: no passphrase given; nothing changed\n");
    EXPECT_EQ(readFile(f.card), before);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"VAULTREC.DAT", Copy}));
}

// With no terminal (a script, cron): a plain copy is merged and kept, as
// nothing can be asked; a sealed card file is refused, its passphrase
// having nowhere to be asked.
TEST(MergeCommandE2e, WithoutATerminalNothingIsAsked) {
    if (e2e::run({"setsid", "--version"}).status != 0) GTEST_SKIP() << "setsid (util-linux) is not installed";
    Folder f;
    const std::string sealedBefore = readFile(f.card);
    // setsid: a session of its own, so no controlling terminal to open.
    const e2e::RunResult refused = e2e::run({"setsid", "-w", WALLETWARD_BINARY, "merge", f.copy, f.cards});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "walletward: " + f.card + ": no terminal to ask the passphrase on; nothing changed\n");
    EXPECT_EQ(readFile(f.card), sealedBefore);

    writeFile(f.card, Gold);
    writeFile(f.copy, Gold + Bronze);
    const e2e::RunResult merged = e2e::run({"setsid", "-w", WALLETWARD_BINARY, "merge", f.copy, f.cards});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, "1 card added from " + f.copy + ", 1 already there.\n"
                          "Added: Bronze, account ending 4444, expires 3/86\n");
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(readFile(f.card), Gold + Bronze);
    EXPECT_EQ(readFile(f.copy), Gold + Bronze) << "kept: no one was asked";
}

}  // namespace merge_e2e
