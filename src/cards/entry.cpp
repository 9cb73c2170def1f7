// Typing new cards into the table, one confirmed card per slot, and
// appending them to the card file at the end.
#include <string>
#include <string_view>

#include "cards/card_file.hpp"
#include "dos/ending.hpp"
#include "sealed/sealed.hpp"
#include "shell/recovery.hpp"
#include "cards/commands.hpp"
#include "shell/program.hpp"

namespace cards {

namespace {

// The card file has no way to carry a double quote or a character 26 inside
// a field: the first would split the field on reading, the second would end
// the file there. The line editor lets a quote through inside an unquoted
// answer, so both are dropped from every answer before it is stored.
std::string storable(std::string answer) {
    std::erase_if(answer, [](char c) { return c == '"' || c == '\x1a'; });
    return answer;
}

std::string ask(console::Console& con, std::string_view prompt) {
    std::string answer = storable(con.readField(prompt, true));
    con.writeLine();
    return answer;
}

enum class Pass { Accepted, Rejected, Ended };

// One pass for a slot: the five questions and the confirmation key.
Pass enterCard(console::Console& con, int n, model::CardRecord& card) {
    con.clearViewport();
    con.writeText("Entry # :");
    con.writeNumber(n);
    con.writeLine();
    con.writeLine();
    // The end word is tested on the name as stored, so that the dialog and
    // the append always agree on where the new cards end.
    card.cardName = ask(con, "Name of credit card:");
    if (isEndWord(card.cardName)) return Pass::Ended;
    card.accountNumber = ask(con, "Account number :");
    card.expirationDate = ask(con, "Expiration date (EX. 1/84) :");
    card.companyAddress = ask(con, "Company P.O. or street address :");
    card.companyCityStateZip = ask(con, "City State and Zip code (Do not use COMMA) :");

    con.writeLine("Is data correct (Y/N)");
    // Any key but Y goes back, Enter and Escape included: none is ignored,
    // and none ends the dialog.
    const console::Key k = con.waitKey();
    if (k == "Y" || k == "y") return Pass::Accepted;
    con.writeLine();
    con.writeLine(" Re-enter data ");
    return Pass::Rejected;
}

// The confirmed cards exist nowhere else until the append: while they wait,
// a way out of a prompt asks before it drops them (shell::giveUpCommand),
// and a hangup or termination writes them before the run ends.
class CardsWaiting {
public:
    explicit CardsWaiting(shell::Program& p) : p_(p) { p_.unwrittenCards = 0; }
    ~CardsWaiting() { p_.unwrittenCards = 0; }
    CardsWaiting(const CardsWaiting&) = delete;
    CardsWaiting& operator=(const CardsWaiting&) = delete;

private:
    shell::Program& p_;
};

// The run ends as the ending noted asked: by its signal once the terminal
// is given back, or with status 1 for a leave.
[[noreturn]] void endRunAsAsked(shell::Program& p, int signal) {
    if (signal != dos::LeaveAsked) p.endingSignal = signal;
    throw shell::RunEnded{dos::endingStatus(signal)};
}

// A hangup or termination came while cards typed waited: they are appended
// as END and Enter would have them, with no prompt, since nobody is left to
// answer one. Where the write needs one, what it began is undone and the
// note says how many cards were not written. Then the run ends, as the
// signal would have ended it.
[[noreturn]] void endRunKeepingCards(shell::Command& c, int signal) {
    shell::Program& p = c.run;
    const int cards = p.unwrittenCards;
    // The append a prompt was waiting in goes as it was: nothing half-written.
    c.abandonFiles();
    p.recovering = false;
    bool written = cards == 0;
    if (!written) {
        try {
            appendCards(c, cards);
            written = true;
        } catch (const dos::EndingAsked&) {
            // It came to a prompt or a question.
        } catch (const sealed::SealError&) {
        } catch (const shell::CommandGivenUp&) {
        }
        c.abandonFiles();
    }
    dos::takeEndingAsked();
    if (!written) {
        p.endingNote = std::to_string(cards) + (cards == 1 ? " card" : " cards") + " typed not written to " +
                       c.cardFileName + ": the write needed an answer at a prompt";
    }
    endRunAsAsked(p, signal);
}

}  // namespace

void enterCards(shell::Command& c) {
    shell::Program& p = c.run;
    console::Console& con = p.con;
    checkSealedCardFile(c);
    const dos::EndingHeld held;
    const CardsWaiting waiting(p);
    try {
        con.clearScreen();
        con.tabTo(35);
        con.writeLine("Type END to exit");
        con.writeLine();
        con.setViewport(3, 24);

        for (int n = 1; n <= model::MaxCards; ++n) {
            Pass pass;
            do pass = enterCard(con, n, p.table[n]);
            while (pass == Pass::Rejected);
            if (pass == Pass::Ended) break;
            p.unwrittenCards = n;
        }

        con.setViewport(1, 25);
        appendNewCards(c);
        p.unwrittenCards = 0;
    } catch (const dos::EndingAsked& e) {
        endRunKeepingCards(c, e.signal);
    }
    // One that came while the cards were being written ends the run now
    // that they are.
    if (const int signal = dos::takeEndingAsked()) endRunAsAsked(p, signal);
}

}  // namespace cards
