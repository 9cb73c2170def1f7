// Listing the card file on the screen or the printer: a heading, one line
// per card, ten cards a page on the screen.
#include "cards/card_file.hpp"
#include "cards/commands.hpp"
#include "console/frame.hpp"
#include "shell/prompts.hpp"

namespace cards {

namespace {

constexpr int CardsPerPage = 10;

// The screen is cleared also when the lines go to the printer, so the
// operator is not left looking at the insert-disk text while it prints.
void writeListingHeader(shell::Program& p) {
    p.con.clearScreen();
    shell::OutputChannel& out = p.outputChannel;
    out.tabTo(26);
    out.writeLine("Credit cards on file to date:");
    out.writeLine();
    out.writeText("Name");
    out.tabTo(36);
    out.writeText("Account #");
    out.tabTo(65);
    out.writeLine("Expiration date");
    out.writeText("----");
    out.tabTo(36);
    out.writeText("---------");
    out.tabTo(65);
    out.writeLine("---------------");
}

// The date stands at column 75, not under its heading at 65.
void writeCardLine(shell::Program& p, const model::CardRecord& card) {
    shell::OutputChannel& out = p.outputChannel;
    out.writeText(card.cardName);
    out.tabTo(36);
    out.writeText(card.accountNumber);
    out.tabTo(75);
    out.writeLine(card.expirationDate);
}

enum class PageAnswer { Next, Leave };

PageAnswer pause(shell::Program& p) {
    console::drawFrame(p.con, 21, 18, 46, {" Press ENTER to continue - ESCAPE key to exit "});
    // Left alone here, the run locked (shell::lockWhenLeftAlone): the next
    // page of a sealed file is for whoever types its passphrase again, so
    // the listing ends at the next key as at Escape.
    const unsigned locks = p.disk.sealKeys().keysForgotten();
    for (;;) {
        const console::Key k = p.con.waitKey();
        if (p.disk.sealKeys().keysForgotten() != locks) return PageAnswer::Leave;
        if (k == console::keys::plain(console::keys::Enter)) return PageAnswer::Next;
        if (k == console::keys::plain(console::keys::Escape)) return PageAnswer::Leave;
    }
}

}  // namespace

void listCards(shell::Command& c) {
    shell::Program& p = c.run;
    const shell::OutputDevice device = shell::chooseOutputDevice(p);
    CardReader in = openCardFileForReading(c);
    writeListingHeader(p);

    int pageCount = 0;
    for (int n = 1; n <= model::MaxCards; ++n) {
        // Before the read, so a file of exactly ten cards needs no pause.
        if (pageCount >= CardsPerPage && device == shell::OutputDevice::screen) {
            if (pause(p) == PageAnswer::Leave) {
                c.closeFiles();
                return;
            }
            writeListingHeader(p);
            pageCount = 0;
        }
        // A file with no record (the entry and the deletion can leave one
        // behind) or one that ends inside a record is listed up to its last
        // whole record, and the listing ends as at the end of the file: a
        // failure that ends the run would tell the operator nothing more.
        // What was read of a broken record is not shown.
        if (!in.tryRead(p.table[n])) break;
        writeCardLine(p, p.table[n]);
        ++pageCount;
        if (in.atEnd()) break;
    }

    shell::OutputChannel& out = p.outputChannel;
    out.writeLine();
    out.tabTo(34);
    out.writeLine("End of file.");
    if (device == shell::OutputDevice::printer) out.writeLine("\x0c");
    c.closeFiles();

    console::drawFrame(p.con, 21, 26, 26, {" Press ENTER to continue. "});
    p.con.waitForEnter();
}

}  // namespace cards
