// The whole program under the headless console: title, data path, main menu
// and the end of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>

#include "app/app.hpp"
#include "dos/cp437.hpp"
#include "dos/disk.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::Harness;

constexpr const char* MenuRows[][2] = {
    {"6", "                                 *** MENU ***"},
    {"8", "                       1 - Display credit card data"},
    {"10", "                       2 - Create/add credit card data"},
    {"12", "                       3 - Report lost or damaged cards"},
    {"14", "                       4 - Delete credit card"},
    {"16", "                       5 - Encode/Decode data file"},
    {"18", "                       6 - Exit program"},
    {"20", "                             Enter selection number:"},
};

std::string framed(std::string_view inside) {
    std::string s(11, ' ');
    s += '\xba';
    s += inside;
    s.resize(66, ' ');
    s += '\xba';
    return s;
}

int runProgram(Harness& h) {
    int status = -1;
    h.run([&] { status = app::startProgram(h.p); });
    return status;
}

TEST(Title, FrameAndRevealedTexts) {
    Harness h;
    runProgram(h);  // the script is empty: it stops at the wait for the space bar
    const std::string top = std::string(11, ' ') + '\xc9' + std::string(54, '\xcd') + '\xbb';
    const std::string bottom = std::string(11, ' ') + '\xc8' + std::string(54, '\xcd') + '\xbc';
    EXPECT_EQ(h.row(5), top);
    EXPECT_EQ(h.row(19), bottom);
    EXPECT_EQ(h.row(6), framed(""));
    EXPECT_EQ(h.row(11), framed(std::string(21, ' ') + " WALLETWARD "));
    EXPECT_EQ(h.row(13), framed(std::string(19, ' ') + "   Version 3.0  "));
    EXPECT_EQ(h.row(16).substr(20, 38).size(), 38u);
    EXPECT_EQ(h.row(16)[20], ' ');
    EXPECT_EQ(h.row(18)[19], ' ');
    EXPECT_EQ(h.row(22), std::string(25, ' ') + "Press SpaceBar to continue");
    EXPECT_EQ(h.con.screen().cursorRow(), 23);
    EXPECT_EQ(h.con.screen().cursorColumn(), 1);
    EXPECT_EQ(h.con.screen().cell(5, 12).fg, 7);
    EXPECT_EQ(h.con.screen().cell(5, 12).bg, 1);
    // 6 + 8 + 19 + 20 + 14 steps, each followed by a real pause.
    EXPECT_EQ(h.keys.slept(), std::chrono::milliseconds(67 * 15));
}

TEST(Title, OnlyTheSpaceBarGoesOnAndKeysTypedAheadAreKept) {
    Harness h;
    h.type("\r\x1b" "a");
    h.keys.press(console::keys::extended(console::keys::F1));
    runProgram(h);
    EXPECT_EQ(h.row(22), std::string(25, ' ') + "Press SpaceBar to continue");
    EXPECT_EQ(h.row(12), framed(""));
    Harness g;
    g.type("x ");
    runProgram(g);
    EXPECT_EQ(g.row(12), "                      Enter Drive and Path for Data File:");
}

TEST(MainMenu, DrawnAfterTheDataPath) {
    Harness h;
    h.type(" " + h.dir.path() + "/\r");
    runProgram(h);
    EXPECT_EQ(h.p.cardFile, h.dir.path() + "/VAULTREC.DAT");
    EXPECT_EQ(h.p.encodedFile, h.dir.path() + "/VAULTREC.ENC");
    EXPECT_EQ(h.row(4), std::string(11, ' ') + '\xc9' + std::string(54, '\xcd') + '\xbb');
    EXPECT_EQ(h.row(22), std::string(11, ' ') + '\xc8' + std::string(54, '\xcd') + '\xbc');
    for (const auto& r : MenuRows) {
        std::string expected = framed(std::string(r[1]).substr(12));
        EXPECT_EQ(h.row(std::stoi(r[0])), expected) << "row " << r[0];
    }
    EXPECT_EQ(h.con.screen().cursorRow(), 21);
    EXPECT_EQ(h.con.screen().cursorColumn(), 1);
}

TEST(MainMenu, IgnoredKeysChangeNothingAndSixEndsTheRun) {
    Harness plain;
    plain.type(" path/\r");
    runProgram(plain);
    Harness h;
    h.type(" path/\r");
    h.type("0789a\r\x1b ");
    h.keys.press(console::keys::extended(console::keys::F10));
    h.keys.press(console::keys::extended(console::keys::Up));
    runProgram(h);
    EXPECT_EQ(h.screenDump(), plain.screenDump());
    EXPECT_EQ(h.con.screen().cursorRow(), 21);

    Harness g;
    g.type(" path/\r0789a\x1b 6");
    EXPECT_EQ(runProgram(g), 0);
    EXPECT_EQ(g.screenDump(), Harness().screenDump()) << "the screen is cleared at the end";
}

TEST(MainMenu, DataPathIsAPlainPrefix) {
    struct Case {
        const char* typed;
        const char* path;
    } cases[] = {
        {"A:\r", "A:"},
        {"C:\\CARDS\\\r", "C:\\CARDS\\"},
        {"  spaced  \r", "spaced"},
        {"\"a,b\"\r", "a,b"},
        {"\r", ""},
    };
    for (const Case& c : cases) {
        Harness h;
        h.type(std::string(" ") + c.typed);
        runProgram(h);
        EXPECT_EQ(h.p.cardFile, std::string(c.path) + "VAULTREC.DAT");
    }
}

}  // namespace

namespace {

// A missing card file at the listing: a typed name is used instead, an empty
// answer gives the command up and the main menu comes back.
TEST(MainMenu, GivingUpAtNewFileNameComesBackToTheMenu) {
    Harness h;
    h.type(" " + h.dir.path() + "/\r" + "1S\r" + "\x1b");
    int status = -1;
    h.run([&] { status = app::startProgram(h.p); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(h.row(6), framed(std::string(21, ' ') + "*** MENU ***")) << h.screenDump();
    EXPECT_FALSE(h.filesOpen() > 0 || h.p.outputChannel.isOpen());
    EXPECT_FALSE(testing_support::fileExists(h.cardFile()));
}

TEST(MainMenu, TypedNameReplacesTheMissingCardFileForTheCommand) {
    Harness h;
    const std::string other = h.dir.path() + "/OTHER.DAT";
    testing_support::writeFile(other, testing_support::cardLine("Elsewhere", "42"));
    h.type(" " + h.dir.path() + "/\r" + "1S\r" + other + "\r");
    h.run([&] { app::startProgram(h.p); });
    EXPECT_EQ(h.row(1), std::string(25, ' ') + "Credit cards on file to date:") << h.screenDump();
    EXPECT_EQ(h.row(5).substr(0, 9), "Elsewhere");
}

// HOME for one test, given back as it was.
class HomeSetTo {
public:
    explicit HomeSetTo(const std::string& home) {
        if (const char* h = std::getenv("HOME")) old_ = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeSetTo() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    HomeSetTo(const HomeSetTo&) = delete;
    HomeSetTo& operator=(const HomeSetTo&) = delete;

private:
    std::optional<std::string> old_;
};

// The data path as a shell user types it: "~" leads home, and a folder
// typed without its closing slash is that folder.
TEST(DataPath, AsAShellUserTypesIt) {
    for (const std::string typed : {"~/cards", "~/cards/", "DIR/cards"}) {
        Harness h;
        HomeSetTo home(h.dir.path());
        std::filesystem::create_directory(h.dir.path() + "/cards");
        testing_support::writeFile(h.dir.path() + "/cards/VAULTREC.DAT", testing_support::cardLine("Summer", "5"));
        const std::string path = typed.starts_with("DIR") ? h.dir.path() + typed.substr(3) : typed;
        h.type(" " + path + "\r" + "1S\r");
        runProgram(h);
        EXPECT_EQ(h.row(5).substr(0, 6), "Summer") << typed << "\n" << h.screenDump();
    }
}

// A data path whose folder is missing: the entry's BAD FILE NAME prompt
// shows it, and a folder typed there takes the cards.
TEST(DataPath, AMissingFolderAndAFolderTypedAtNewFileName) {
    Harness h;
    HomeSetTo home(h.dir.path());
    std::filesystem::create_directory(h.dir.path() + "/cards");
    h.type(" ~/crads/\r" "2" "Visa\r1234\r1/99\rBox 1\rTown\ry" "END\r" "\r" "~/cards\r");
    // Row 25 while the prompt waits: the name that failed, and why.
    std::string besidePrompt;
    h.keys.beforeEachKey = [&](const console::Screen& s) {
        if (s.rowText(13).starts_with("BAD FILE NAME. NEW FILE NAME?")) besidePrompt = s.rowText(25);
    };
    runProgram(h);
    EXPECT_TRUE(besidePrompt.ends_with("VAULTREC.DAT: No such file or directory  Enter tries again, Escape gives up"))
        << besidePrompt;
    EXPECT_EQ(testing_support::readFile(h.dir.path() + "/cards/VAULTREC.DAT"),
              testing_support::cardLine("Visa", "1234", "1/99", "Box 1", "Town"))
        << h.screenDump();
    EXPECT_FALSE(std::filesystem::exists(h.dir.path() + "/crads"));
}

// A temporary file a killed run left in the card folder goes once the data
// path is set, before any command writes: found by its form, whatever file
// it was to become (an older version's name too).
TEST(DataPath, StaleTemporaryFilesGoWhenItIsSet) {
    Harness h;
    const std::string card = h.dir.path() + "/.VAULTREC.DAT.Zq81LmXa0pQr.wwtmp";
    const std::string encoded = h.encodedFile() + ".wwtmp";
    const std::string letter = h.dir.path() + "/.loss-letter-Gold-2026-01-02.pdf.Ab12Cd34Ef56.wwtmp";
    testing_support::writeFile(card, "\"half\",\"written\"");
    testing_support::writeFile(encoded, "xyz");
    testing_support::writeFile(letter, "%PDF-1.7");
    h.type(" " + h.dir.path() + "/\r");
    runProgram(h);
    EXPECT_EQ(h.row(20).find("Enter selection number:"), 29u) << h.screenDump();
    EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
}

// The keys give code page 437 (e acute is 0x82); the folders on the disk are
// named in UTF-8. A typed name must name the folder the screen showed.
TEST(DataPath, NamesTheFolderTheScreenShows) {
    Harness h;
    std::filesystem::create_directory(h.dir.path() + "/caf\xc3\xa9");
    testing_support::writeFile(h.dir.path() + "/caf\xc3\xa9/VAULTREC.DAT", testing_support::cardLine("Bistro", "77"));
    h.type(" " + h.dir.path() + "/caf\x82/\r" + "1S\r");
    runProgram(h);
    EXPECT_EQ(h.row(5).substr(0, 6), "Bistro") << h.screenDump();
    EXPECT_FALSE(testing_support::fileExists(h.dir.path() + "/caf\x82"));

    // So does a name typed at a NEW FILE NAME prompt.
    Harness g;
    std::filesystem::create_directory(g.dir.path() + "/\xc3\xa9t\xc3\xa9");
    testing_support::writeFile(g.dir.path() + "/\xc3\xa9t\xc3\xa9/CARDS.DAT", testing_support::cardLine("Summer", "5"));
    g.type(" " + g.dir.path() + "/\r" + "1S\r" + g.dir.path() + "/\x82t\x82/CARDS.DAT\r");
    runProgram(g);
    EXPECT_EQ(g.row(5).substr(0, 6), "Summer") << g.screenDump();
}

// A character the screen cannot show is not left out of the data path, which
// would make "x<it>/" the folder "x/": the answer is refused and asked again.
TEST(DataPath, ACharacterTheScreenCannotShowIsRefused) {
    Harness h;
    h.type(" x");
    h.keys.press(console::keys::extended(console::keys::Unshowable));
    h.type("/\r");
    runProgram(h);
    EXPECT_EQ(h.row(12), std::string(22, ' ') + "Enter Drive and Path for Data File:x/") << h.screenDump();
    EXPECT_EQ(h.row(14), "Character the screen cannot show");
    EXPECT_EQ(h.row(15), "Redo from start");
    EXPECT_EQ(h.row(16), "Enter Drive and Path for Data File:");
}


// A data path that names no card file yet (a folder typed without its
// slash where there is none, as "~/nocards") says which file the run will
// make, once, on row 25 of the first main menu; the rest of the menu is as
// it always is, and a card file that is there says nothing.
TEST(DataPath, ACardFileNotThereYetIsNamedOnceAtTheMenu) {
    Harness there;
    testing_support::writeFile(there.cardFile(), testing_support::cardLine("Visa", "1"));
    there.type(" " + there.dir.path() + "/\r");
    runProgram(there);
    EXPECT_EQ(there.row(25), "") << there.screenDump();

    Harness h;
    const std::string made = h.dir.path() + "/nocardsVAULTREC.DAT";
    // Given up (Escape) at the listing's FILE NOT FOUND prompt: the menu
    // comes back.
    h.type(" " + h.dir.path() + "/nocards\r");
    std::string firstMenu;
    h.keys.beforeEachKey = [&](const console::Screen& s) {
        if (firstMenu.empty() && s.rowText(20).find("Enter selection number:") != std::string::npos)
            for (int r = 1; r <= console::Rows; ++r) firstMenu += s.rowText(r) + "\n";
    };
    h.type("1S\r\x1b");
    runProgram(h);
    std::string expected = there.screenDump();
    const std::string row25 = dos::rowNaming("New card file: ", made, {});
    EXPECT_TRUE(row25.ends_with("/nocardsVAULTREC.DAT")) << row25;
    if (made.size() + 15 <= 80) {
        EXPECT_EQ(row25, "New card file: " + made);
    }
    std::string shown;
    for (std::size_t at = 0, r = 1; r <= console::Rows; ++r) {
        const std::size_t end = firstMenu.find('\n', at);
        std::string line = firstMenu.substr(at, end - at);
        line.erase(line.find_last_not_of(' ') + 1);
        shown += (r < 10 ? " " : "") + std::to_string(r) + "|" + line + "\n";
        at = end + 1;
    }
    expected.replace(expected.find("25|") + 3, 0, row25);
    EXPECT_EQ(shown, expected);
    // The second menu, after the listing was given up, says it no more.
    EXPECT_EQ(h.row(20).find("Enter selection number:"), 29u) << h.screenDump();
    EXPECT_EQ(h.row(25), "") << h.screenDump();
    EXPECT_FALSE(testing_support::fileExists(made));
}

// An empty data path keeps the cards in the current folder: the notice
// names it whole.
TEST(DataPath, ACardFileNotThereYetIsNamedWhole) {
    Harness h;
    char* was = ::getcwd(nullptr, 0);
    ASSERT_NE(was, nullptr);
    ASSERT_EQ(::chdir(h.dir.path().c_str()), 0);
    h.type(" \r");
    runProgram(h);
    EXPECT_EQ(::chdir(was), 0);
    std::free(was);
    EXPECT_EQ(h.row(25), dos::rowNaming("New card file: ", h.cardFile(), {})) << h.screenDump();
}

// Memory that runs out in a command (a field of megabytes under a limit of
// the user's) ends the run with the report of its code, where the command
// stands, as any other failure that cannot be put right: not with the C++
// library's name for it.
TEST(MainMenu, MemoryRunningOutInACommandEndsTheRunWithItsReport) {
    Harness h;
    testing_support::writeFile(h.cardFile(), testing_support::cardLine("Visa", "1"));
    h.type(" " + h.dir.path() + "/\r" "1");
    h.typeLater("x");  // after the report, which throws away what was typed ahead
    bool thrown = false;
    h.keys.beforeEachKey = [&](const console::Screen& s) {
        if (!thrown && s.rowText(12).find("Send output to") != std::string::npos) {
            thrown = true;
            throw std::bad_alloc();
        }
    };
    EXPECT_EQ(runProgram(h), 1);
    EXPECT_TRUE(thrown);
    const std::string dump = h.screenDump();
    EXPECT_NE(dump.find("|Out of memory in the card listing\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("|Hit any key to return to system"), std::string::npos) << dump;
    EXPECT_EQ(h.filesOpen(), 0);
}

}  // namespace
