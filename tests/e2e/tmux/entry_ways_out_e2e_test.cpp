// The ways out of a card entry that holds two confirmed cards, each taken in
// a real terminal, each judged by the card file's bytes: a key at the
// closing wait, an answer at a recovery prompt, a full disk given up, a
// hangup, a termination, Ctrl-C. Only Ctrl-C and a give-up the person
// agreed to may drop the cards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/sealing.hpp"
#include "e2e/road.hpp"

namespace e2e {
// Named: the tests through tmux are compiled as one file.
namespace entry_ways_out {

namespace fs = std::filesystem;
using testing_support::cardLine;
using testing_support::readFile;
using testing_support::writeFile;

const std::string Old = cardLine("Old", "0", "1/80", "Box 0", "Here");
const std::string A = cardLine("Alpha", "1111", "1/29", "Box 1", "Town");
const std::string B = cardLine("Bravo", "2222", "2/29", "Box 2", "City");

const std::u32string Hint = U"Enter tries again, Escape gives up";

constexpr const char* Passphrase = "open sesame 9";

struct Fixture {
    bool sealed = false;
    TempDir dir;
    std::string data() const { return dir.path() + "/data"; }
    std::string cardFile() const { return data() + "/VAULTREC.DAT"; }
};

// Two cards typed and confirmed, the third's name begun.
void twoCardsTyped(Session& s, const Fixture& f) {
    toMainMenu(s, f.data() + "/");
    s.type("2");
    if (f.sealed) {
        waitFor(s, 12, 21, U"Passphrase:");
        s.type(Passphrase);
        s.press("Enter");
    }
    waitFor(s, 1, 35, U"Type END to exit");
    typeCard(s, "Alpha", "1111", "1/29", "Box 1", "Town");
    waitFor(s, 3, 1, U"Entry # : 2 ");
    typeCard(s, "Bravo", "2222", "2/29", "Box 2", "City");
    waitFor(s, 3, 1, U"Entry # : 3 ");
}

void toClosingWait(Session& s) {
    answer(s, 5, 1, U"Name of credit card:? ", "END");
    waitFor(s, 12, 24, U"Insert DATA disk and press enter");
}

void typeEndAndEnter(Session& s) {
    toClosingWait(s);
    s.press("Enter");
}

// A file-size limit the card file alone fits under and the file with the two
// cards does not: the append meets DISK FULL. The soft limit only, so the
// test can lift it from outside (prlimit) to put the fault right.
std::string belowTheCards() { return "prlimit --fsize=" + std::to_string(Old.size() + A.size()) + ":unlimited --"; }

bool liftLimit(Session& s) {
    const int pid = s.programPid();
    return pid > 0 && run({"prlimit", "--pid", std::to_string(pid), "--fsize=unlimited:unlimited"}).status == 0;
}

const std::u32string DiskFull = U"DISK FULL. REPLACE AND PRESS ENTER.";
const std::u32string BadName = U"BAD FILE NAME. NEW FILE NAME? ";
const std::u32string Asked = U"THE 2 CARDS TYPED WILL NOT BE WRITTEN. GIVE UP (Y/N)";

// How many rows begin with `text`.
int rowsWith(Session& s, const std::u32string& text) {
    int n = 0;
    for (const std::u32string& r : s.screen()) n += r.starts_with(text) ? 1 : 0;
    return n;
}

void waitForRows(Session& s, const std::u32string& text, int n) {
    if (s.waitUntil([&] { return rowsWith(s, text) == n; }, Patience)) return;
    ADD_FAILURE() << n << " rows never began with " << std::string(text.begin(), text.end()) << s.dump();
    throw Stuck{};
}

struct WayOut {
    const char* id;
    bool limited;  // run under a file-size limit that the two cards pass
    // From two cards typed to the end of the run, or to the main menu.
    std::function<void(Session&, Fixture&)> take;
    std::string bytes;      // the card file after
    int status;             // -1: back at the main menu, then left with 6
    const char* said = "";  // on standard error
    const char* where = nullptr;  // the card file, when not where it was
    bool sealed = false;          // the card file sealed under Passphrase
    const char* env = "";         // more of the run's environment
};

const WayOut WaysOut[] = {
    {"EscapeAtTheClosingWaitDoesNothing", false,
     [](Session& s, Fixture&) {
         toClosingWait(s);
         s.press("Escape");
         s.press("Enter");
     },
     Old + A + B, -1},
    {"EscapeAndEnterInOneRead", false,
     [](Session& s, Fixture&) {
         toClosingWait(s);
         s.sendBytes("\x1b\r");
     },
     Old + A + B, -1},
    {"EmptyNewFileNameOnceTheFolderIsMadeAgain", false,
     [](Session& s, Fixture& f) {
         fs::remove_all(f.data());
         typeEndAndEnter(s);
         waitForRows(s, BadName, 1);
         EXPECT_EQ(s.at(25, 81 - static_cast<int>(Hint.size()), static_cast<int>(Hint.size())), Hint) << s.dump();
         // Enter with the folder still missing: the same prompt again.
         s.press("Enter");
         waitForRows(s, BadName, 2);
         fs::create_directory(f.data());
         s.press("Enter");
     },
     A + B, -1},
    {"TypedNewFileName", false,
     [](Session& s, Fixture& f) {
         fs::remove_all(f.data());
         fs::create_directory(f.dir.path() + "/other");
         typeEndAndEnter(s);
         waitForRows(s, BadName, 1);
         s.type(f.dir.path() + "/other");
         s.press("Enter");
     },
     A + B, -1, "", "other/VAULTREC.DAT"},
    {"DiskFullThenEscapeAndYes", true,
     [](Session& s, Fixture&) {
         typeEndAndEnter(s);
         waitForRows(s, DiskFull, 1);
         s.press("Escape");
         waitForRows(s, Asked, 1);
         s.type("y");
     },
     Old, -1},
    {"DiskFullThenEscapeAndNoThenPutRight", true,
     [](Session& s, Fixture&) {
         typeEndAndEnter(s);
         waitForRows(s, DiskFull, 1);
         s.press("Escape");
         waitForRows(s, Asked, 1);
         s.type("n");
         waitForRows(s, DiskFull, 2);  // tried again
         ASSERT_TRUE(liftLimit(s));
         s.press("Enter");
     },
     Old + A + B, -1},
    {"HangupWhileTheThirdIsTyped", false,
     [](Session& s, Fixture&) {
         s.type("Char");
         waitFor(s, 5, 1, U"Name of credit card:? Char");
         stopWith(s, SIGHUP);
     },
     Old + A + B, 128 + SIGHUP},
    {"TerminationAtTheConfirmation", false,
     [](Session& s, Fixture&) {
         answerCard(s, "Charlie", "3", "3/29", "Box 3", "Port");
         stopWith(s, SIGTERM);
     },
     Old + A + B, 128 + SIGTERM},
    {"HangupAtTheClosingWait", false,
     [](Session& s, Fixture&) {
         toClosingWait(s);
         stopWith(s, SIGHUP);
     },
     Old + A + B, 128 + SIGHUP},
    // The write would need an answer at DISK FULL: nothing half-written, and
    // standard error says what was not written.
    {"TerminationAtDiskFull", true,
     [](Session& s, Fixture&) {
         typeEndAndEnter(s);
         waitForRows(s, DiskFull, 1);
         stopWith(s, SIGTERM);
     },
     Old, 128 + SIGTERM, "walletward: 2 cards typed not written to "},
    // Sealed again: the cards never reach the disk in plain text.
    {"HangupWithASealedFile", false,
     [](Session& s, Fixture&) {
         s.type("Char");
         waitFor(s, 5, 1, U"Name of credit card:? Char");
         stopWith(s, SIGHUP);
     },
     Old + A + B, 128 + SIGHUP, "", nullptr, true},
    // The notice of a window too small for the screen names Escape as its
    // way out: the run leaves, as a hangup leaves it, and gives status 1.
    {"EscapeAtTheSizeNotice", false,
     [](Session& s, Fixture&) {
         s.resize(80, 24);
         waitAnywhere(s, U"or press Escape to leave.");
         s.press("Escape");
     },
     Old + A + B, 1},
    // The window closed while the notice waits for room, with no deadline
    // of the idle lock on the wait: it waits no more.
    {"HangupAtTheSizeNotice", false,
     [](Session& s, Fixture&) {
         s.resize(80, 24);
         waitAnywhere(s, U"or press Escape to leave.");
         stopWith(s, SIGHUP);
     },
     Old + A + B, 128 + SIGHUP, "", nullptr, false, "WALLETWARD_LOCK_AFTER=0 "},
    // The break key ends the run at once, as it always has.
    {"CtrlC", false,
     [](Session& s, Fixture&) {
         s.type("Char");
         waitFor(s, 5, 1, U"Name of credit card:? Char");
         stopWith(s, 0);
     },
     Old, 130},
};

void PrintTo(const WayOut& w, std::ostream* os) { *os << w.id; }

class EntryWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(EntryWayOut, KeepsWhatWasConfirmed) {
    const WayOut& w = GetParam();
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    Fixture f;
    f.sealed = w.sealed;
    fs::create_directory(f.data());
    if (w.sealed)
        testing_support::writeSealed(f.cardFile(), Old, Passphrase);
    else
        writeFile(f.cardFile(), Old);
    std::optional<int> status;
    {
        // The smallest key derivation for what the program seals: what is
        // tested is what surrounds it.
        Session s(f.dir.path(), 80, 25, "",
                  std::string(w.env) + (w.sealed ? "WALLETWARD_TEST_QUICK_SEALING=1 " : "") +
                      (w.limited ? belowTheCards() : ""));
        try {
            twoCardsTyped(s, f);
            w.take(s, f);
            if (w.status < 0) {
                waitForMainMenu(s);
                s.type("6");
            }
        } catch (const Stuck&) {
            return;
        }
        status = s.exitStatus(Patience);
    }
    EXPECT_EQ(status, std::optional<int>(w.status < 0 ? 0 : w.status));
    const std::string file = w.where ? f.dir.path() + "/" + w.where : f.cardFile();
    bool sealed = false;
    EXPECT_EQ(w.sealed ? testing_support::readSealed(file, Passphrase, &sealed) : readFile(file), w.bytes);
    EXPECT_EQ(sealed, w.sealed);
    const std::string err = readFile(f.dir.path() + "/stderr");
    // The shell that ran it names the signal that ended it, nothing else.
    if (std::string_view(w.said).empty())
        EXPECT_EQ(err.find("walletward"), std::string::npos) << err;
    else
        EXPECT_NE(err.find(w.said), std::string::npos) << err;
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

// The hangup as it comes when the window is closed: the terminal itself
// gone, the signal from the kernel, every later read and write of the
// terminal failing. The confirmed cards are written all the same.
TEST(EntryWayOut, TheWindowClosedWritesTheConfirmedCards) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    Fixture f;
    fs::create_directory(f.data());
    writeFile(f.cardFile(), Old);
    int pid = 0;
    {
        Session s(f.dir.path(), 80, 25);
        try {
            twoCardsTyped(s, f);
            s.type("Char");
            waitFor(s, 5, 1, U"Name of credit card:? Char");
        } catch (const Stuck&) {
            return;
        }
        pid = s.programPid();
        ASSERT_GT(pid, 0);
    }  // the tmux server goes, and the pane's terminal with it
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }, Patience)) << "the run did not end";
    EXPECT_EQ(readFile(f.cardFile()), Old + A + B);
    EXPECT_EQ(testing_support::temporariesBeside(f.cardFile()), "");
}

INSTANTIATE_TEST_SUITE_P(TwoConfirmedCards, EntryWayOut, ::testing::ValuesIn(WaysOut),
                         [](const ::testing::TestParamInfo<WayOut>& i) { return std::string(i.param.id); });

}  // namespace entry_ways_out
}  // namespace e2e
