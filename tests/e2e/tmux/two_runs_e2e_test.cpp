// Two runs on one card folder, each in a terminal of its own: one has read
// the card file (or the encoded file) and waits at a question while the
// other changes it. Whichever way they interleave, no card typed is lost and
// no card deleted comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/sealing.hpp"
#include "e2e/road.hpp"

namespace e2e {
namespace {

using testing_support::cardLine;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

constexpr const char* Pass = "tiger lily 7";
constexpr int Seed = 7;
const std::string Gold = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899");
const std::string Silver = cardLine("Silver", "99-88", "12/85", "1 Main St", "Dover DE 19901");

// No character of these cards wraps past 255 with the seed.
std::string scrambled(const std::string& bytes, int by) {
    std::string out;
    for (unsigned char c : bytes) out += static_cast<char>(c + by);
    return out;
}

// The card folder both runs name, and a folder of its own for each run's
// terminal (its script, its exit status).
struct Folders {
    Folders() {
        for (const std::string* d : {&a, &b, &c, &cards}) std::filesystem::create_directory(*d);
    }
    TempDir root;
    std::string a = root.path() + "/a";
    std::string b = root.path() + "/b";
    std::string c = root.path() + "/c";
    std::string cards = root.path() + "/cards";
    // As each run is told it, from its own folder.
    static constexpr const char* DataPath = "../cards/";
    std::string cardFile() const { return cards + "/VAULTREC.DAT"; }
    std::string encodedFile() const { return cards + "/VAULTREC.ENC"; }
};

// What a run answers while it makes its way: DISK WRITE PROTECTED (the other run
// holds the card file) with Enter, the sealed file's passphrase, a deletion's
// confirmation and the Enter after a message. A question is answered once
// the program waits at it (the cursor stands after it), and once only.
struct Reply {
    std::u32string text;
    std::string typed;
    bool atCursor;
};
const std::vector<Reply> Replies = {
    {U"DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.", "", true},
    {U" Passphrase:", Pass, false},
    {U"Is this the record you want Y/N:? ", "y", true},
    {U" Press ENTER to continue ", "", false},
    {U"CARD FILE NO LONGER SEALED. SEAL IT AND PRESS ENTER.", "", true},
};

bool waitsAt(Session& s, const Reply& r) {
    const int row = rowOf(s, r.text);
    if (row == 0) return false;
    if (!r.atCursor) return true;
    const std::size_t column = s.screen()[static_cast<std::size_t>(row - 1)].find(r.text);
    return s.cursor() == std::pair<int, int>(row, static_cast<int>(column + r.text.size()) + 1);
}

// Answers what `s` asks until `done`, or until the other run holds it at
// DISK WRITE PROTECTED when `untilHeld`; answers whether it was held.
bool carryOn(Session& s, const std::function<bool()>& done, bool untilHeld) {
    bool held = false;
    const bool reached = s.waitUntil(
        [&] {
            if (done()) return true;
            for (const Reply& r : Replies) {
                if (!waitsAt(s, r)) continue;
                if (&r == &Replies.front()) {
                    held = true;
                    if (untilHeld) return true;
                }
                if (!r.typed.empty()) s.type(r.typed);
                s.press("Enter");
                s.waitUntil([&] { return !waitsAt(s, r); }, Patience);
                break;
            }
            return false;
        },
        Patience);
    if (!reached) {
        ADD_FAILURE() << "stuck" << s.dump();
        throw Stuck{};
    }
    return held;
}

bool atMainMenu(Session& s) { return s.at(20, 30, 23) == U"Enter selection number:" && s.at(6, 34, 12) == U"*** MENU ***"; }
bool atScramblerMenu(Session& s) { return s.at(19, 32, 16) == U"Enter selection:" && s.at(15, 33, 13) == U"3 - Main Menu"; }

// One card typed from the menu and appended, up to the main menu again or
// until the other run holds the card file (true).
bool appendIron(Session& s, bool sealed) {
    s.type("2");
    if (sealed) carryOn(s, [&] { return s.at(1, 35, 16) == U"Type END to exit"; }, false);
    typeIronAndEnd(s);
    return carryOn(s, [&] { return atMainMenu(s); }, true);
}

// The seal command up to its first question, and on with its answers.
void sealToTheQuestion(Session& s) { waitFor(s, 1, 1, U"Passphrase: "); }
void answerSeal(Session& s) {
    s.type(Pass);
    s.press("Enter");
    waitFor(s, 2, 1, U"Passphrase again: ");
    s.type(Pass);
    s.press("Enter");
}
void answerUnseal(Session& s) {
    s.type(Pass);
    s.press("Enter");
}

// Y at the scrambler's question, then back to the main menu.
void deleteAndLeaveTheScrambler(Session& s) {
    s.type("y");
    carryOn(s, [&] { return atScramblerMenu(s); }, false);
    answer(s, 19, 32, U"Enter selection:", "3");
    waitForMainMenu(s);
}

struct Interleaving {
    const char* name;
    std::function<void(const Folders&)> before;
    std::string aArgs;  // "seal DIR", "unseal DIR", or the menu
    std::function<void(Session&)> aToQuestion;
    // Whether it was held at DISK WRITE PROTECTED while the other run had the file.
    std::function<bool(Session&)> bChanges;
    std::function<void(Session&)> aAnswers;
    std::vector<std::string> kept;
    std::vector<std::string> gone;
    std::optional<bool> sealedAfter;
    // seal and unseal keep the other run's writer out from their read to
    // their rename; the scrambler holds no file at its question.
    bool bHeld;
    // What the user does once the first run is done, before the other goes on.
    std::function<void(const Folders&, Session& b)> afterA = {};
};

// Every card the folder holds, as plain text: the card file (unsealed) and
// the encoded file (decoded).
std::string cardsIn(const Folders& f, bool* sealed) {
    std::string all;
    if (fileExists(f.cardFile())) all += testing_support::readSealed(f.cardFile(), Pass, sealed);
    if (fileExists(f.encodedFile())) all += scrambled(readFile(f.encodedFile()), -Seed);
    return all;
}

TEST(TwoRuns, NoCardIsLostWhileTheOtherRunWaitsAtAQuestion) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    const auto plain = [](std::string bytes) { return [=](const Folders& f) { writeFile(f.cardFile(), bytes); }; };
    const Interleaving cases[] = {
        {"seal against an append", plain(Gold), std::string("seal ") + Folders::DataPath, sealToTheQuestion,
         [](Session& b) { return appendIron(b, false); }, answerSeal, {"Gold", "Iron"}, {}, true, true},
        {"unseal against a sealed append",
         [](const Folders& f) { testing_support::writeSealed(f.cardFile(), Gold, Pass); },
         std::string("unseal ") + Folders::DataPath, sealToTheQuestion, [](Session& b) { return appendIron(b, true); },
         answerUnseal, {"Gold", "Iron"}, {}, true, true,
         // The append, which opened the file sealed, writes it plain no
         // more: it says so and waits with the card typed until the file
         // is sealed again.
         [](const Folders& f, Session& b) {
             carryOn(b, [&] { return rowOf(b, U"CARD FILE NO LONGER SEALED. SEAL IT AND PRESS ENTER.") != 0; }, false);
             EXPECT_EQ(readFile(f.cardFile()), Gold) << "unsealed, and nothing more";
             testing_support::writeSealed(f.cardFile(), readFile(f.cardFile()), Pass);
         }},
        {"seal against a deletion", plain(Gold + Silver), std::string("seal ") + Folders::DataPath,
         sealToTheQuestion,
         [](Session& b) {
             b.type("4");
             answer(b, 12, 20, U"Enter Credit card name: ", "Silver");
             return carryOn(b, [&] { return atMainMenu(b); }, true);
         },
         answerSeal, {"Gold"}, {"Silver"}, true, true},
        {"encode's Y against an append", plain(Gold), "",
         [](Session& a) {
             a.type("5");
             scrambleToTheQuestion(a, Scramble::Encode, Seed);
         },
         [](Session& b) { return appendIron(b, false); }, deleteAndLeaveTheScrambler, {"Gold", "Iron"}, {}, {}, false},
        {"decode's Y against an encode",
         [](const Folders& f) { writeFile(f.encodedFile(), scrambled(Gold, Seed)); }, "",
         [](Session& a) {
             a.type("5");
             scrambleToTheQuestion(a, Scramble::Decode, Seed);
         },
         [](Session& b) {
             appendIron(b, false);
             b.type("5");
             scrambleToTheQuestion(b, Scramble::Encode, Seed);
             deleteAndLeaveTheScrambler(b);
             return false;
         },
         deleteAndLeaveTheScrambler, {"Gold", "Iron"}, {}, {}, false},
    };
    for (const Interleaving& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        c.before(f);
        try {
            // Who holds the lock when is tried here, not the derivation.
            Session a(f.a, 80, 25, c.aArgs, "WALLETWARD_TEST_QUICK_SEALING=1");
            const bool menu = c.aArgs.empty();
            if (menu) toMainMenu(a, Folders::DataPath);
            c.aToQuestion(a);
            Session b(f.b, 80, 25, "", "WALLETWARD_TEST_QUICK_SEALING=1");
            toMainMenu(b, Folders::DataPath);
            EXPECT_EQ(c.bChanges(b), c.bHeld);
            c.aAnswers(a);
            if (menu)
                exitProgram(a);
            else
                EXPECT_EQ(a.exitStatus(Patience), std::optional<int>(0)) << readFile(f.a + "/stderr");
            if (c.afterA) c.afterA(f, b);
            // Held until the other was done, it goes on now.
            carryOn(b, [&] { return atMainMenu(b); }, false);
            exitProgram(b);
        } catch (const Stuck&) {
            continue;
        }
        bool sealed = false;
        const std::string all = cardsIn(f, &sealed);
        for (const std::string& name : c.kept) EXPECT_NE(all.find('"' + name + '"'), std::string::npos) << name << " lost";
        for (const std::string& name : c.gone) EXPECT_EQ(all.find('"' + name + '"'), std::string::npos) << name << " back";
        if (c.sealedAfter) {
            EXPECT_EQ(sealed, *c.sealedAfter);
        }
        EXPECT_EQ(testing_support::temporariesBeside(f.cardFile()), "");
    }
}

// The other way round: a deletion searches before it takes the writer's
// lock, so a seal started while it asks goes through; the deletion then finds
// the card file replaced, searches the sealed file again and writes it
// sealed, without the card it dropped.
TEST(TwoRuns, SealWhileADeletionAsksLosesNothing) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    Folders f;
    writeFile(f.cardFile(), Gold + Silver);
    Session b(f.b, 80, 25);
    toMainMenu(b, Folders::DataPath);
    b.type("4");
    answer(b, 12, 20, U"Enter Credit card name: ", "Silver");
    waitFor(b, 14, 25, U"Is this the record you want Y/N:? ");
    {
        Session a(f.a, 80, 25, std::string("seal ") + Folders::DataPath);
        sealToTheQuestion(a);
        answerSeal(a);
        EXPECT_EQ(a.exitStatus(Patience), std::optional<int>(0)) << readFile(f.a + "/stderr");
    }
    carryOn(b, [&] { return atMainMenu(b); }, false);
    exitProgram(b);
    bool sealed = false;
    EXPECT_EQ(testing_support::readSealed(f.cardFile(), Pass, &sealed), Gold);
    EXPECT_TRUE(sealed);
    EXPECT_FALSE(fileExists(f.cards + "/VAULTREC.DAT.wwtmp"));
}

// seal's question whether to delete the scrambled copy beside the card file
// is about that copy: one written again meanwhile (the cards unsealed and
// scrambled afresh by other runs, with a card more) is kept.
TEST(TwoRuns, SealDeletesOnlyTheScrambledCopyItAskedAbout) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    Folders f;
    writeFile(f.cardFile(), Gold);
    writeFile(f.encodedFile(), scrambled(Gold, Seed));
    Session a(f.a, 80, 25, std::string("seal ") + Folders::DataPath);
    sealToTheQuestion(a);
    answerSeal(a);
    waitAnywhere(a, U"Delete it? (y/N) ");
    {
        Session b(f.b, 80, 25, std::string("unseal ") + Folders::DataPath);
        sealToTheQuestion(b);
        answerUnseal(b);
        EXPECT_EQ(b.exitStatus(Patience), std::optional<int>(0)) << readFile(f.b + "/stderr");
    }
    {
        Session c(f.c, 80, 25);
        toMainMenu(c, Folders::DataPath);
        appendIron(c, false);
        c.type("5");
        scrambleToTheQuestion(c, Scramble::Encode, Seed);
        deleteAndLeaveTheScrambler(c);
        exitProgram(c);
    }
    ASSERT_FALSE(fileExists(f.cardFile()));
    a.type("y");
    a.press("Enter");
    EXPECT_EQ(a.exitStatus(Patience), std::optional<int>(0));
    EXPECT_EQ(readFile(f.a + "/stderr"), "walletward: ../cards/VAULTREC.ENC: changed since the question; it is still there\n");
    EXPECT_EQ(cardsIn(f, nullptr), Gold + cardLine("Iron", "77", "1/90", "Box 1", "Town"));
}

// seal lists the card file for the runs after it: a run that finds it
// emptied, swapped for a plain file or gone writes the card typed nowhere in
// plain text and says so, as a run that opened it sealed does; unseal, of
// the file as it is now, takes it out of the list, and the next run writes
// plain.
TEST(TwoRuns, ASealedFileStaysSealedForTheRunsAfterTheSeal) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    const auto plain = [](std::string bytes) { return [=](const Folders& f) { writeFile(f.cardFile(), bytes); }; };
    const struct Case {
        const char* what;
        std::function<void(const Folders&)> between;
    } cases[] = {
        {"emptied", plain("")},
        {"a plain file in its place", plain(Silver)},
        {"gone", [](const Folders& f) { std::filesystem::remove(f.cardFile()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folders f;
        // The list outlives each run, as the user's does.
        TempDir state;
        const std::string env = "XDG_STATE_HOME='" + state.path() + "' WALLETWARD_TEST_QUICK_SEALING=1";
        writeFile(f.cardFile(), Gold);
        try {
            {
                Session a(f.a, 80, 25, std::string("seal ") + Folders::DataPath, env);
                sealToTheQuestion(a);
                answerSeal(a);
                ASSERT_EQ(a.exitStatus(Patience), std::optional<int>(0)) << readFile(f.a + "/stderr");
            }
            c.between(f);
            const bool there = fileExists(f.cardFile());
            const std::string before = there ? readFile(f.cardFile()) : "";
            {
                Session b(f.b, 80, 25, "", env);
                toMainMenu(b, Folders::DataPath);
                b.type("2");
                typeIronAndEnd(b);
                waitAnywhere(b, U"CARD FILE NO LONGER SEALED. SEAL IT AND PRESS ENTER.");
                // Escape gives up once Y agrees that the card typed goes.
                b.press("Escape");
                waitAnywhere(b, U"THE CARD TYPED WILL NOT BE WRITTEN. GIVE UP (Y/N)");
                b.type("y");
                waitForMainMenu(b);
                exitProgram(b);
            }
            EXPECT_EQ(fileExists(f.cardFile()), there);
            if (there) {
                EXPECT_EQ(readFile(f.cardFile()), before) << "written in plain text";
            }
            EXPECT_EQ(testing_support::temporariesBeside(f.cardFile()), "");
            if (std::string(c.what) != "gone") continue;
            // Nothing there to unseal: unseal takes it out of the list.
            {
                Session u(f.c, 80, 25, std::string("unseal ") + Folders::DataPath, env);
                EXPECT_EQ(u.exitStatus(Patience), std::optional<int>(0));
                EXPECT_EQ(readFile(f.c + "/stderr"), "walletward: ../cards/VAULTREC.DAT: not sealed any more; runs "
                                                     "may write it in plain text from now on\n");
            }
            std::filesystem::remove(f.b + "/rc");
            Session b(f.b, 80, 25, "", env);
            toMainMenu(b, Folders::DataPath);
            appendIron(b, false);
            exitProgram(b);
            EXPECT_EQ(readFile(f.cardFile()), cardLine("Iron", "77", "1/90", "Box 1", "Town"));
        } catch (const Stuck&) {
            continue;
        }
    }
}

}  // namespace
}  // namespace e2e
