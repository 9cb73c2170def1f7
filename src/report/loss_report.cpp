#include "report/loss_report.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include "cards/card_file.hpp"
#include "model/card_table.hpp"
#include "shell/prompts.hpp"
#include "shell/recovery.hpp"

namespace report {

namespace {

// Typed once per run of the command and used in every letter of that run.
struct SenderDetails {
    std::string senderName;
    std::string senderStreet;
    std::string senderCity;
    std::string senderStateZip;
    std::string reportDate;
};

constexpr std::string_view Closing = "Sincerely,";

// The letter's right-hand texts end in a fixed column whatever their length;
// a text too long for that starts in column 1 (tabTo takes a column below 1
// as column 1).
int columnEndingBefore(int column, std::size_t length) {
    return column - static_cast<int>(length);
}

SenderDetails askSenderDetails(console::Console& con) {
    struct Question {
        int row;
        std::string_view prompt;
        std::string SenderDetails::*answer;
    };
    static constexpr Question Questions[] = {
        {8, "Your name: ", &SenderDetails::senderName},
        {10, "Street or post office: ", &SenderDetails::senderStreet},
        {12, "City: ", &SenderDetails::senderCity},
        {14, "State & zip code: ", &SenderDetails::senderStateZip},
        {16, "Today's date (EX May 1 1988): ", &SenderDetails::reportDate},
    };
    SenderDetails sender;
    con.clearScreen();
    for (const Question& q : Questions) {
        con.moveCursor(q.row, 20);
        sender.*q.answer = con.readField(q.prompt, false);
    }
    return sender;
}

// Any answer that does not begin with N or n wants a letter, Enter alone
// included.
bool declines(const std::string& reportAnswer) {
    return !reportAnswer.empty() && (reportAnswer[0] == 'N' || reportAnswer[0] == 'n');
}

// One letter is one print job: the channel is opened for it and closed after
// its last line, which delivers it. A retried delivery sends the same job
// again whole, so a fault at the printer never prints half a letter twice.
void printLossLetter(shell::Program& p, const SenderDetails& sender, const model::CardRecord& card,
                     const std::string& lossWord) {
    shell::OutputChannel& out = p.outputChannel;
    shell::guarded(p, "opening the printer", [&] { out.openPrinter(printer::JobKind::lossLetter(card.cardName)); });

    auto emptyLines = [&](int n) {
        for (int i = 0; i < n; ++i) out.writeLine();
    };

    emptyLines(1);                                                                  // 1
    out.tabTo(columnEndingBefore(80, sender.senderStreet.size()));
    out.writeLine(sender.senderStreet);                                             // 2
    const std::string cityLine = sender.senderCity + " " + sender.senderStateZip;
    out.tabTo(columnEndingBefore(80, cityLine.size()));
    out.writeLine(cityLine);                                                        // 3
    out.tabTo(columnEndingBefore(80, sender.reportDate.size()));
    out.writeLine(sender.reportDate);                                               // 4
    out.writeLine(card.cardName);                                                   // 5
    out.writeLine(card.companyAddress);                                             // 6
    out.writeLine(card.companyCityStateZip);                                        // 7
    emptyLines(1);                                                                  // 8
    out.writeLine("RE: Account # " + card.accountNumber);                           // 9
    emptyLines(1);                                                                  // 10
    out.writeLine("Dear Sir:");                                                     // 11
    emptyLines(1);                                                                  // 12
    out.tabTo(5);
    out.writeLine("In regard to the above account, I am reporting that my card was");  // 13
    emptyLines(1);                                                                  // 14
    out.writeLine(lossWord + " on or about the above date.");                       // 15
    emptyLines(2);                                                                  // 16-17
    out.tabTo(5);
    out.writeLine("Please take any necessary action to insure that there is no");  // 18
    emptyLines(1);                                                                  // 19
    out.writeLine("unauthorized use of this card, and please issue a replacement as");  // 20
    emptyLines(1);                                                                  // 21
    out.writeLine("soon as possible.");                                             // 22
    emptyLines(2);                                                                  // 23-24
    out.tabTo(5);
    out.writeLine("Please contact me if additional information is needed.");       // 25
    emptyLines(4);                                                                  // 26-29
    out.tabTo(columnEndingBefore(70, Closing.size()));
    out.writeLine(Closing);                                                         // 30
    emptyLines(4);                                                                  // 31-34
    out.tabTo(columnEndingBefore(75, sender.senderName.size()));
    out.writeLine(sender.senderName);                                               // 35
    out.writeLine("\x0c");                                                          // 36

    shell::guarded(p, "printing", [&] { out.close(); });
}

// Reads the next card into `card`. Answers false when the file has no further
// card to offer: it ended before the card name, right after it (a blank line
// after the last record reads as one empty name), or inside the record. A
// file that stops short is no failure here: the command only needs that no
// card is offered, and then finishes as at the end of the file.
bool readNextCard(cards::CardReader& in, model::CardRecord& card) {
    const auto fields = model::fieldsOf(card);
    if (!in.tryReadItem(*fields[0])) return false;  // the card name
    if (in.atEnd()) return false;
    for (std::size_t i = 1; i < fields.size(); ++i)
        if (!in.tryReadItem(*fields[i])) return false;
    return true;
}

}  // namespace

void reportLostCards(shell::Command& c) {
    shell::Program& p = c.run;
    console::Console& con = p.con;
    cards::checkSealedCardFile(c);
    const SenderDetails sender = askSenderDetails(con);

    con.clearScreen();
    shell::promptPrinterReady(p);
    shell::promptInsertDataDisk(p);
    cards::CardReader in = cards::openCardFileForReading(c);

    for (int slot = 1; slot <= model::MaxCards; ++slot) {
        model::CardRecord& card = p.table[slot];
        if (!readNextCard(in, card)) break;

        con.clearScreen();
        con.moveCursor(12, 15);
        // Two items, as each is placed by the line-width rule on its own: a
        // long name moves to the next row, the question stays where it is.
        con.writeText("Do you want a report for : ");
        con.writeText(card.cardName);
        const std::string reportAnswer = con.readField("", true);
        if (!declines(reportAnswer)) {
            con.moveCursor(14, 15);
            con.writeText("Was card lost or distroyed :");
            const std::string lossWord = con.readField("", true);
            con.writeLine();
            con.writeLine();
            printLossLetter(p, sender, card, lossWord);
        }
        if (in.atEnd()) break;
    }

    c.closeFiles();
    con.moveCursor(14, 35);
    con.writeLine("End of file");
    // Long enough to read the line; keys typed meanwhile wait for the menu.
    con.pause(std::chrono::milliseconds(500));
}

}  // namespace report
