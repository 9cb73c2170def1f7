// The conflict copies a file synchroniser leaves beside the card file, told
// by their names and named at the main menu with the command that merges
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/sync_conflict.hpp"
#include "common/files.hpp"
#include "dos/cp437.hpp"
#include "support/harness.hpp"

namespace sync_conflict_tests {

using testing_support::cardLine;
using testing_support::Harness;
using testing_support::writeFile;

TEST(SyncConflict, ConflictCopiesAreToldByTheirNames) {
    struct Case {
        const char* name;
        const char* original;
        bool copy;
    } const cases[] = {
        {"VAULTREC.sync-conflict-20270103-101500-ABCDEFG.DAT", "VAULTREC.DAT", true},
        {"VAULTREC (conflicted copy 2027-01-03 101500).DAT", "VAULTREC.DAT", true},
        {"VAULTREC (USER's conflicted copy 2027-01-03).DAT", "VAULTREC.DAT", true},
        {"VAULTREC (Jane Q. Public's conflicted copy 2027-01-03).DAT", "VAULTREC.DAT", true},
        {"VAULTREC (USER's conflicted copy 2027-01-03 (1)).DAT", "VAULTREC.DAT", true},
        // A data path typed as the start of the name.
        {"nocardsVAULTREC.sync-conflict-20270103-101500-ABCDEFG.DAT", "nocardsVAULTREC.DAT", true},
        {"VAULTREC.DAT", "VAULTREC.DAT", false},
        {"VAULTREC.sync-conflict-20270103-101500-ABCDEFG.ENC", "VAULTREC.DAT", false},
        {"VAULTREC.DAT.sync-conflict-20270103-101500-ABCDEFG", "VAULTREC.DAT", false},
        {"OTHER.sync-conflict-20270103-101500-ABCDEFG.DAT", "VAULTREC.DAT", false},
        {"VAULTREC.sync-conflict-2027013-101500-ABCDEFG.DAT", "VAULTREC.DAT", false},
        {"VAULTREC.sync-conflict-20270103-101500-abcdefg.DAT", "VAULTREC.DAT", false},
        {"VAULTREC.sync-conflict-20270103-101500-ABCDEF.DAT", "VAULTREC.DAT", false},
        {"VAULTREC (conflicted copy 2027-01-03).DAT", "VAULTREC.DAT", false},
        {"VAULTREC ('s conflicted copy 2027-01-03).DAT", "VAULTREC.DAT", false},
        {"VAULTREC (USER's conflicted copy 2027-1-03).DAT", "VAULTREC.DAT", false},
        {"VAULTREC (USER's conflicted copy 2027-01-03) .DAT", "VAULTREC.DAT", false},
        {"VAULTREC copy.DAT", "VAULTREC.DAT", false},
        {".VAULTREC.DAT.k3Xq9ZpA2bLm.wwtmp", "VAULTREC.DAT", false},
        {".syncthing.VAULTREC.DAT.tmp", "VAULTREC.DAT", false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::isConflictCopyName(c.name, c.original), c.copy) << c.name;
}

// Row 25 of the main menu names each copy in turn, one a drawing; nothing
// else of the menu changes.
TEST(SyncConflict, EachCopyBesideTheCardFileIsNamedAtTheMainMenu) {
    const std::string row = "Sync conflict copy beside the card file: walletward merge ";
    Harness plain;
    writeFile(plain.cardFile(), cardLine("Visa", "1"));
    plain.type(" " + plain.dir.path() + "/\r");
    plain.run([&] { app::startProgram(plain.p); });

    Harness h;
    writeFile(h.cardFile(), cardLine("Visa", "1"));
    for (const char* name : {"VAULTREC.sync-conflict-20270103-101500-ABCDEFG.DAT",
                             "VAULTREC (USER's conflicted copy 2027-01-03).DAT", "VAULTREC copy.DAT"})
        writeFile(h.dir.path() + "/" + name, cardLine("Visa", "1"));
    // A folder of that name is no copy.
    std::filesystem::create_directory(h.dir.path() + "/VAULTREC (conflicted copy 2027-01-03 101500).DAT");
    std::vector<std::string> menus;
    h.keys.beforeEachKey = [&](const console::Screen& s) {
        if (s.rowText(20).find("Enter selection number:") != std::string::npos) menus.push_back(s.rowText(25));
    };
    h.type(" " + h.dir.path() + "/\r");
    // Three menus: the scrambler's menu left by its item 3 twice.
    h.type("53\r53\r");
    h.run([&] { app::startProgram(h.p); });
    ASSERT_GE(menus.size(), 3u) << h.screenDump();
    auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
    // No such name fits on the row beside the command: it loses its start,
    // as a row that names a file does, keeping what tells copies apart.
    EXPECT_EQ(trimmed(menus[0]), row + "'...y 2027-01-03).DAT'");
    EXPECT_EQ(trimmed(menus[1]), row + "'...01500-ABCDEFG.DAT'");
    EXPECT_EQ(trimmed(menus[2]), "");
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(h.row(r), plain.row(r)) << r;
}

}  // namespace sync_conflict_tests
