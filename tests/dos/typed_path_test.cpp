#include "dos/typed_path.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

// Two users and a few folders, so that each rule is seen on its own.
const dos::PathFacts Facts{
    [](std::string_view user) -> std::optional<std::string> {
        if (user.empty()) return "/home/me";
        if (user == "ann") return "/home/ann/";
        if (user == "root") return "/";
        return std::nullopt;
    },
    [](const std::string& path) {
        static const std::set<std::string> folders = {"/", "/home/me", "/home/me/", "/home/me/cards",
                                                      "/home/me/cards/", "/home/ann", "/home/ann/", "/srv",
                                                      "cards", "cards/", "/home/me/\u00c4rger"};
        return folders.contains(path);
    },
};

struct Case {
    const char* typed;     // code page 437, as the line editor gives it
    const char* dataPath;  // what the names start with, typed at the data path
    const char* fileName;  // the name, typed where VAULTREC.DAT is wanted
};

TEST(TypedPath, AsAShellUserTypesIt) {
    const Case cases[] = {
        {"", "", ""},
        {"~", "/home/me/", "/home/me/VAULTREC.DAT"},
        {"~/", "/home/me/", "/home/me/VAULTREC.DAT"},
        {"~/cards", "/home/me/cards/", "/home/me/cards/VAULTREC.DAT"},
        {"~/cards/", "/home/me/cards/", "/home/me/cards/VAULTREC.DAT"},
        {"~/crads/", "/home/me/crads/", "/home/me/crads/"},  // no such folder: as typed
        {"~/my", "/home/me/my", "/home/me/my"},  // a name's first part, as on the PC
        {"~/cards/old.dat", "/home/me/cards/old.dat", "/home/me/cards/old.dat"},
        {"~ann", "/home/ann/", "/home/ann/VAULTREC.DAT"},
        {"~ann/x", "/home/ann/x", "/home/ann/x"},
        {"~root/srv", "/srv/", "/srv/VAULTREC.DAT"},
        {"~nobody-here/x", "~nobody-here/x", "~nobody-here/x"},
        {"/home/me/cards", "/home/me/cards/", "/home/me/cards/VAULTREC.DAT"},
        {"/home/me/cards/", "/home/me/cards/", "/home/me/cards/VAULTREC.DAT"},
        {"cards", "cards/", "cards/VAULTREC.DAT"},
        {"/", "/", "/VAULTREC.DAT"},
        {"a~/b", "a~/b", "a~/b"},  // a tilde further in is a character
        // What the screen showed, in the terminal's characters, before a
        // folder is looked for.
        {"~/\x8erger", "/home/me/\u00c4rger/", "/home/me/\u00c4rger/VAULTREC.DAT"},
        {"\x81" "ber", "\u00fcber", "\u00fcber"},
    };
    using dos::TypedAt;
    for (const Case& c : cases) {
        EXPECT_EQ(dos::fileNameTyped(c.typed, TypedAt::DataPath, "VAULTREC.DAT", Facts),
                  std::string(c.dataPath) + "VAULTREC.DAT")
            << c.typed;
        EXPECT_EQ(dos::fileNameTyped(c.typed, TypedAt::NewFileName, "VAULTREC.DAT", Facts), c.fileName) << c.typed;
    }
    EXPECT_EQ(dos::fileNameTyped("~/cards", TypedAt::DataPath, "VAULTREC.ENC", Facts), "/home/me/cards/VAULTREC.ENC");
    EXPECT_EQ(dos::fileNameTyped("~/cards", TypedAt::NewFileName, "VAULTREC.ENC", Facts),
              "/home/me/cards/VAULTREC.ENC");
}

// The real facts: HOME first, the password database for another user.
TEST(TypedPath, TheSystemsHomeAndFolders) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') GTEST_SKIP() << "HOME is not set";
    EXPECT_EQ(dos::withTildeExpanded("~/x"), std::string(home) + (std::string(home) == "/" ? "x" : "/x"));
    EXPECT_EQ(dos::withTildeExpanded("~root"), "/root");
    EXPECT_EQ(dos::fileNameTyped("/tmp", dos::TypedAt::DataPath, "VAULTREC.DAT"), "/tmp/VAULTREC.DAT");
    EXPECT_EQ(dos::fileNameTyped("/proc/self/status", dos::TypedAt::NewFileName, "VAULTREC.DAT"),
              "/proc/self/status");
}

}  // namespace
