#include <chrono>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.hpp"
#include "app/sync_conflict.hpp"
#include "cards/card_file.hpp"
#include "cards/commands.hpp"
#include "console/frame.hpp"
#include "dos/cp437.hpp"
#include "dos/typed_path.hpp"
#include "report/loss_report.hpp"
#include "scrambler/scrambler.hpp"
#include "shell/prompts.hpp"
#include "shell/recovery.hpp"

namespace app {

using shell::Program;

namespace {

struct TitleText {
    int row;
    std::string_view text;
};

// Each text opens outward from the middle of the screen, so every one has an
// even length.
constexpr TitleText TitleTexts[] = {
    {11, " WALLETWARD "},
    {13, "   Version 3.0  "},
    {16, " A register of all your credit cards  "},
    {18, " List, add, report lost, erase, encode  "},
    {22, "Press SpaceBar to continue  "},
};

// The PC counted to 40 between two steps of the reveal; 67 steps of 15 ms
// make the whole title take about a second.
constexpr std::chrono::milliseconds RevealPause{15};

void revealText(console::Console& con, const TitleText& t) {
    const int len = static_cast<int>(t.text.size());
    for (int j = 1; j <= len / 2; ++j) {
        con.moveCursor(t.row, 40 - j);
        con.writeText(t.text.substr(0, static_cast<std::size_t>(j)));
        con.writeLine(t.text.substr(static_cast<std::size_t>(len - j)));
        con.pause(RevealPause);
    }
}

// The main menu's items, in the order of their digits: the line each shows,
// and the command it runs, with the place a report that ends the run inside
// it names. The last ends the run.
struct MenuItem {
    std::string_view line;
    const char* place;
    void (*run)(shell::Command&);  // none: the end of the run
};

constexpr MenuItem MenuItems[] = {
    {"1 - Display credit card data", "in the card listing", cards::listCards},
    {"2 - Create/add credit card data", "in the card entry", cards::enterCards},
    {"3 - Report lost or damaged cards", "in the loss report", report::reportLostCards},
    {"4 - Delete credit card", "in the card deletion", cards::deleteCard},
    {"5 - Encode/Decode data file", "in the scrambler", scrambler::scramblerMenu},
    {"6 - Exit program", nullptr, nullptr},
};
constexpr int MenuItemCount = static_cast<int>(std::size(MenuItems));

// Each line begins with the digit that chooses it.
constexpr bool numberedInOrder() {
    for (int i = 0; i < MenuItemCount; ++i)
        if (MenuItems[i].line.empty() || MenuItems[i].line[0] != '1' + i) return false;
    return true;
}
static_assert(numberedInOrder());

// The items two rows apart from row 8, under the heading, above the question.
constexpr int FirstItemRow = 8;
constexpr int ItemColumn = 24;

void drawMainMenu(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    console::drawBlankedFrame(con, 4, 12, 22, 67);
    con.moveCursor(6, 34);
    con.writeLine("*** MENU ***");
    for (int i = 0; i < MenuItemCount; ++i) {
        con.moveCursor(FirstItemRow + 2 * i, ItemColumn);
        con.writeLine(MenuItems[i].line);
    }
    con.moveCursor(20, 30);
    con.writeLine("Enter selection number:");
    if (!p.menuNotices.empty()) {
        con.showOnRow(console::Rows, p.menuNotices.front());
        p.menuNotices.erase(p.menuNotices.begin());
    }
}

// The digit a key begins with; every other key is 0.
int selectionOf(const console::Key& key) {
    if (key.empty() || key[0] < '0' || key[0] > '9') return 0;
    return key[0] - '0';
}

void wipeTable(model::CardTable& table) {
    for (model::CardRecord& card : table.slots) cards::wipeCard(card);
}

// The command's files, names and place live as long as `command`: its end,
// however the command ends, closes what is open and leaves uncommitted
// files as they were.
void runCommand(Program& p, const MenuItem& item) {
    shell::Command command(p, item.place);
    try {
        item.run(command);
    } catch (const shell::CommandGivenUp&) {
        // Its files are left as they were when `command` ends.
    } catch (const sealed::SealError& e) {
        command.abandonFiles();
        shell::showSealRefusal(p, e);
    } catch (const std::bad_alloc&) {
        // A field too long for the memory there is: the run ends with the
        // report of the code, where the command stands. What asked for the
        // memory has let it go as the exception left it.
        command.abandonFiles();
        shell::endRunWithReport(p, dos::OutOfMemory, {});
    }
    // Cards read from a sealed file stay in the table no longer than the
    // command that read them; no command reads what an earlier one left.
    if (p.disk.sealKeys().hasFileKey()) wipeTable(p.table);
    // A key block keeps its limits through every save: a file sealed cheap
    // to guess at stays so until it is rekeyed.
    if (p.disk.sealKeys().takeWeakNotice())
        noticeAtMainMenu(p, dos::rowNaming("", dos::wholeName(p.cardFile),
                                           ": sealed with weak settings: `walletward rekey` strengthens it"));
}

}  // namespace

void showTitleScreen(Program& p) {
    console::Console& con = p.con;
    // Drawn whole first, each step kept with its pause, then shown step by
    // step: so the terminal works out every update in one go.
    std::size_t steps = 0;
    for (const TitleText& t : TitleTexts) steps += t.text.size() / 2;
    con.beginFrames(steps);
    console::drawBlankedFrame(con, 5, 12, 19, 67);
    for (const TitleText& t : TitleTexts) revealText(con, t);
    con.showFrames();
    while (con.waitKey() != " ") {
    }
}

void askDataPath(Program& p) {
    console::Console& con = p.con;
    con.clearScreen();
    con.moveCursor(12, 23);
    const std::string typed = con.readFileName("Enter Drive and Path for Data File:", false);
    p.cardFile = dos::fileNameTyped(typed, dos::TypedAt::DataPath, shell::CardFileName);
    p.encodedFile = dos::fileNameTyped(typed, dos::TypedAt::DataPath, shell::EncodedFileName);
    p.table = model::CardTable{};
    // What a killed run left half-written holds card data: it goes now, not
    // only at the next write (a live run's stays).
    p.disk.removeStaleTemporaries(p.cardFile);
    p.disk.removeStaleTemporaries(p.encodedFile);
    // A mistyped data path ("~/nocards", its folder missing) would make a
    // card file nobody meant, and the cards seem gone.
    if (dos::nothingNamed(p.cardFile))
        noticeAtMainMenu(p, dos::rowNaming("New card file: ", dos::wholeName(p.cardFile), {}));
    // The cards typed on another machine while the two were apart are in
    // a file that no command reads.
    noticeConflictCopies(p);
}

void mainMenu(Program& p) {
    p.where = "at the main menu";
    for (;;) {
        drawMainMenu(p);
        int selection = 0;
        while (selection < 1 || selection > MenuItemCount) selection = selectionOf(p.con.waitKey());
        const MenuItem& item = MenuItems[selection - 1];
        if (!item.run) exitProgram(p);
        runCommand(p, item);
    }
}

void noticeAtMainMenu(Program& p, std::string row) { p.menuNotices.push_back(std::move(row)); }

void exitProgram(Program& p) {
    p.con.clearScreen();
    throw shell::RunEnded{0};
}

int startProgram(Program& p) {
    try {
        console::Console& con = p.con;
        con.selectTextMode();
        con.setColors(7, 1);
        con.clearScreen();
        showTitleScreen(p);
        askDataPath(p);
        mainMenu(p);
    } catch (const shell::RunEnded& end) {
        // Nothing more is shown: the terminal is given back as it stands.
        return end.status;
    }
    return 0;
}

}  // namespace app
