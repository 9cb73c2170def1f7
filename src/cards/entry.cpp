// Typing new cards into the table, one confirmed card per slot, and
// appending them to the card file at the end.
#include <string>
#include <string_view>

#include "cards/card_file.hpp"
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

}  // namespace

void enterCards(shell::Command& c) {
    shell::Program& p = c.run;
    console::Console& con = p.con;
    checkSealedCardFile(c);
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
    }

    con.setViewport(1, 25);
    appendNewCards(c);
}

}  // namespace cards
