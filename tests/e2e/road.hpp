#pragma once
// The steps the roads through the built program share, for the tests that
// drive it in tmux: waiting for a screen, answering a question, reaching the
// main menu and leaving it, typing a card, a scrambler pass, a listing and a
// loss letter on the printer.
#include <chrono>
#include <string>

#include "tmux_driver.hpp"

namespace e2e {

// Sanitizer builds on a busy machine can be slow to draw a screen.
inline constexpr std::chrono::milliseconds Patience = std::chrono::seconds(60);

// Thrown by a wait whose screen never comes, once it has failed the test: the
// test ends there rather than in a chain of timeouts of the waits after it.
struct Stuck {};

void waitFor(Session& s, int row, int column, const std::u32string& text);
// The first row (from 1) on which `text` stands, 0 when none.
int rowOf(Session& s, const std::u32string& text);
bool showsAnywhere(Session& s, const std::u32string& text);
// Waits for `text` on any row.
void waitAnywhere(Session& s, const std::u32string& text);

// Answers a typed question once its prompt is on the screen.
void answer(Session& s, int row, int column, const std::u32string& prompt, const std::string& text);

void waitForMainMenu(Session& s);
// Title, space bar, `dataPath` at the data path question: the main menu is
// showing.
void toMainMenu(Session& s, const std::string& dataPath);
// Menu item 6: the run ends with status 0.
void exitProgram(Session& s);
// Stops the run from outside: Ctrl-C typed when `signal` is 0, else `signal`
// sent to the program. Call it in ASSERT_NO_FATAL_FAILURE.
void stopWith(Session& s, int signal);

// The five answers of one card in the entry, up to "Is data correct (Y/N)".
void answerCard(Session& s, const std::string& name, const std::string& account, const std::string& date,
                const std::string& address, const std::string& city);
// The same, and Y to keep it.
void typeCard(Session& s, const std::string& name, const std::string& account, const std::string& date,
              const std::string& address, const std::string& city);

// From the entry's first question (menu item 2 chosen, any passphrase
// given), the card Iron typed, END, and Enter at the data disk's wait: what
// the write then says is for the caller: the card file gets
// cardLine("Iron", "77", "1/90", "Box 1", "Town").
void typeIronAndEnd(Session& s);

enum class Scramble { Encode, Decode };
// From the scrambler's menu (menu item 5), one pass with `seed` up to its
// question whether to delete the file it read.
void scrambleToTheQuestion(Session& s, Scramble pass, int seed);

// Menu item 1 to the screen, up to the listing.
void listOnTheScreen(Session& s);
// Menu item 1 to the printer, up to the listing's end.
void listOnThePrinter(Session& s);
// Menu item 3 up to the answer that prints the first card's letter: the
// sender Jane Q. Public of 12 Harbour View Road, Springfield IL 62701, on
// May 1 1988, and a letter for `cardName`, lost.
void reportLoss(Session& s, const std::u32string& cardName);

}  // namespace e2e
