/*
 * Drives the program through its screens by waiting for text at a fixed row and column, then
 * typing the reply that screen expects. The longer roads are built from the short steps, and their
 * waits come down to waitFor, which throws when the text does not come, so callers have no result
 * to check. Steps that begin by typing a menu digit do not wait for the menu first: the caller
 * must have it showing.
 */
#include "road.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

namespace e2e {

void waitFor(Session& s, int row, int column, const std::u32string& text) {
    if (s.waitForText(row, column, text, Patience)) return;
    // ADD_FAILURE records the failure but does not leave the function; the throw is what ends the
    // road.
    ADD_FAILURE() << "no text at row " << row << ", column " << column << s.dump();
    throw Stuck{};
}

int rowOf(Session& s, const std::u32string& text) {
    const auto rows = s.screen();
    // Rows are searched one at a time, so text that runs over a row's end is not found. A match in
    // rows[0] gives 1, which keeps 0 free for "none".
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].find(text) != std::u32string::npos) return static_cast<int>(r) + 1;
    return 0;
}

bool showsAnywhere(Session& s, const std::u32string& text) { return rowOf(s, text) > 0; }

void waitAnywhere(Session& s, const std::u32string& text) {
    if (s.waitUntil([&] { return showsAnywhere(s, text); }, Patience)) return;
    ADD_FAILURE() << "never shown: " << std::string(text.begin(), text.end()) << s.dump();
    throw Stuck{};
}

void answer(Session& s, int row, int column, const std::u32string& prompt, const std::string& text) {
    waitFor(s, row, column, prompt);
    s.type(text);
    s.press("Enter");
}

void waitForMainMenu(Session& s) {
    waitFor(s, 6, 34, U"*** MENU ***");
    waitFor(s, 20, 30, U"Enter selection number:");
}

void toMainMenu(Session& s, const std::string& dataPath) {
    waitFor(s, 22, 26, U"Press SpaceBar to continue");
    s.type(" ");
    answer(s, 12, 23, U"Enter Drive and Path for Data File:", dataPath);
    waitForMainMenu(s);
}

void exitProgram(Session& s) {
    s.type("6");
    // An empty optional differs from one holding 0, so a run that gives no status in time fails
    // here too.
    EXPECT_EQ(s.exitStatus(Patience), std::optional<int>(0));
}

void answerCard(Session& s, const std::string& name, const std::string& account, const std::string& date,
                const std::string& address, const std::string& city) {
    answer(s, 5, 1, U"Name of credit card:? ", name);
    answer(s, 7, 1, U"Account number :? ", account);
    answer(s, 9, 1, U"Expiration date (EX. 1/84) :? ", date);
    answer(s, 11, 1, U"Company P.O. or street address :? ", address);
    answer(s, 13, 1, U"City State and Zip code (Do not use COMMA) :? ", city);
    waitFor(s, 15, 1, U"Is data correct (Y/N)");
}

void typeCard(Session& s, const std::string& name, const std::string& account, const std::string& date,
              const std::string& address, const std::string& city) {
    answerCard(s, name, account, date, address, city);
    // A single key with no Enter after it, unlike the five typed answers.
    s.type("y");
}

void typeIronAndEnd(Session& s) {
    waitFor(s, 3, 1, U"Entry # : 1 ");
    typeCard(s, "Iron", "77", "1/90", "Box 1", "Town");
    // The name prompt stands at the same place for each card, so waiting for it alone could match
    // the first card's screen; the new entry number shows that END goes to the second.
    waitFor(s, 3, 1, U"Entry # : 2 ");
    answer(s, 5, 1, U"Name of credit card:? ", "END");
    waitFor(s, 12, 24, U"Insert DATA disk and press enter");
    s.press("Enter");
}

void scrambleToTheQuestion(Session& s, Scramble pass, int seed) {
    // Chooses both the menu digit and the closing question: Decode with seed 7 types 2, then 7,
    // and waits for the DECODED wording.
    const bool encode = pass == Scramble::Encode;
    waitFor(s, 11, 33, U"1 - Encode File");
    answer(s, 19, 32, U"Enter selection:", encode ? "1" : "2");
    answer(s, 13, 23, U"Enter seed number [1 - 254].:", std::to_string(seed));
    waitFor(s, 16, 25, U"Insert data disk - press enter");
    s.press("Enter");
    waitFor(s, 12, 16,
            encode ? U"File has been ENCODED. Delete original file Y/N:" : U"File has been DECODED. Delete Encoded file Y/N:");
}

namespace {

void list(Session& s, bool onThePrinter) {
    s.type("1");
    waitFor(s, 12, 21, U" Send output to [S]creen or [P]rinter ");
    s.type(onThePrinter ? "P" : "S");
    // Only the printer road has this extra stop; both then meet at the data disk's wait.
    if (onThePrinter) {
        waitFor(s, 12, 25, U"Turn on printer and press ENTER");
        s.press("Enter");
    }
    waitFor(s, 12, 24, U"Insert DATA disk and press enter");
    s.press("Enter");
}

}  // namespace

void listOnTheScreen(Session& s) { list(s, false); }
void listOnThePrinter(Session& s) { list(s, true); }

void reportLoss(Session& s, const std::u32string& cardName) {
    s.type("3");
    answer(s, 8, 20, U"Your name: ", "Jane Q. Public");
    answer(s, 10, 20, U"Street or post office: ", "12 Harbour View Road");
    answer(s, 12, 20, U"City: ", "Springfield");
    answer(s, 14, 20, U"State & zip code: ", "IL 62701");
    answer(s, 16, 20, U"Today's date (EX May 1 1988): ", "May 1 1988");
    waitFor(s, 12, 25, U"Turn on printer and press ENTER");
    s.press("Enter");
    waitFor(s, 12, 24, U"Insert DATA disk and press enter");
    s.press("Enter");
    // The card's name is part of the prompt, so another card's question does not match. The empty
    // text sends Enter alone.
    answer(s, 12, 15, U"Do you want a report for : " + cardName + U"? ", "");
    answer(s, 14, 15, U"Was card lost or distroyed :? ", "lost");
}

void stopWith(Session& s, int signal) {
    // kill() with signal 0 sends nothing, which leaves 0 free to mean the typed key.
    if (signal == 0) {
        s.press("C-c");
        return;
    }
    const int pid = s.programPid();
    // To kill(), pid 0 means the caller's own process group and -1 every process it may signal, so
    // the test itself could be hit. ASSERT returns from this function only.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal), 0);
}

}  // namespace e2e
