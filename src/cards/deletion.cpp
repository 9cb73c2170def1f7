// Deleting cards by name. The card file is streamed: every record that is
// kept goes to the replacement file as soon as it has been read, and the
// replacement takes the card file's place only once the whole file has been
// read. So a file of any length works in constant memory, and a run that
// ends half-way (a kill, a failure that ends the run, a file that ends
// inside a record) leaves the card file exactly as it was.
#include <string>

#include "cards/card_file.hpp"
#include "cards/commands.hpp"
#include "console/frame.hpp"

namespace cards {

namespace {

struct SearchResult {
    // False when the data ended inside a record, or before the first one.
    bool wholeFile = true;
    int dropped = 0;
};

// Only a whole answer of one Y confirms; "yes", "N" and Enter keep the card.
bool confirms(const std::string& answer) { return answer == "Y" || answer == "y"; }

bool confirmDeletion(shell::Program& p, const model::CardRecord& card) {
    console::Console& con = p.con;
    con.clearScreen();
    con.moveCursor(12, 15);
    // Item by item, each placed by the line-width rule on its own: a long
    // line breaks between fields and the name stays at row 12, column 15.
    con.writeText(card.cardName);
    con.writeText(" ");
    con.writeText(card.accountNumber);
    con.writeText(" ");
    con.writeLine(card.expirationDate);
    con.moveCursor(14, 25);
    return confirms(con.readField("Is this the record you want Y/N:", true));
}

// Asks for the name, then reads the card file record by record, offering
// each card of that name, and writes every kept card to the replacement.
// Both files stay open, kept by the command, when it returns.
SearchResult findCardToDelete(shell::Command& c) {
    shell::Program& p = c.run;
    console::Console& con = p.con;
    con.clearScreen();
    con.moveCursor(12, 20);
    const std::string deleteName = con.readField("Enter Credit card name: ", false);

    // The writer is opened now, not after the search, so that kept cards
    // need not be held in memory: it fills a temporary file and touches the
    // card file only when it is committed.
    auto [in, out] = openCardFileForRewriting(c);

    SearchResult result;
    model::CardRecord card;  // reused, so its buffers are too
    do {
        if (!in.tryRead(card)) {
            result.wholeFile = false;
            break;
        }
        if (card.cardName == deleteName && confirmDeletion(p, card))
            ++result.dropped;
        else
            out.write(card);
    } while (!in.atEnd());
    if (in.sealed()) wipeCard(card);

    con.moveCursor(18, 34);
    con.writeLine("End of File.");
    return result;
}

}  // namespace

void deleteCard(shell::Command& c) {
    shell::Program& p = c.run;
    const SearchResult result = findCardToDelete(c);

    // The replacement is committed only when a card was dropped from a file
    // read to its end. With nothing dropped the rewrite would at best give
    // the same bytes (and would reformat a file written elsewhere), so the
    // file is left alone; with a file that ends inside a record it must be.
    if (result.wholeFile && result.dropped > 0) {
        c.closeFiles();
        p.con.moveCursor(16, 33);
        p.con.writeLine("Record Deleted");
    } else {
        c.abandonFiles();
    }

    console::drawFrame(p.con, 20, 28, 25, {" Press ENTER to continue "});
    p.con.waitForEnter();
}

}  // namespace cards
