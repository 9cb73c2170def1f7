// The list of sealed card files that outlives a run: where it is, its text,
// and a later run's writes of a listed file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/sealing.hpp"
#include "dos/disk.hpp"
#include "dos/sealed_memory.hpp"
#include "sealed/sealed.hpp"

namespace {

using testing_support::readFile;
using testing_support::writeFile;

TEST(SealedMemory, ItsPathFollowsTheBaseDirectoryRules) {
    struct Case {
        const char* stateHome;
        const char* home;
        std::string path;
    } const cases[] = {
        {"/state", "/home/u", "/state/walletward/sealed-files"},
        {"/state/", "/home/u", "/state/walletward/sealed-files"},
        {nullptr, "/home/u", "/home/u/.local/state/walletward/sealed-files"},
        {"", "/home/u/", "/home/u/.local/state/walletward/sealed-files"},
        // A relative XDG_STATE_HOME is to be ignored, not taken from wherever
        // the run was started.
        {"state", "/home/u", "/home/u/.local/state/walletward/sealed-files"},
        {nullptr, "/", "/.local/state/walletward/sealed-files"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stateHome ? c.stateHome : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(dos::sealedMemoryPath(c.stateHome, c.home), c.path);
    }
}

TEST(SealedMemory, EveryPathComesBackFromItsText) {
    const std::vector<std::string> paths = {"/plain/VAULTREC.DAT", "/with\nline end/VAULTREC.DAT",
                                            "/back\\slash\\n/VAULTREC.DAT", "/ends in a backslash\\"};
    const std::string text = dos::sealedMemoryText(paths);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << "one line a path";
    EXPECT_EQ(dos::sealedMemoryEntries(text), paths);
    // Written by hand: blank lines are nothing, a last line without its end
    // counts.
    EXPECT_EQ(dos::sealedMemoryEntries("\n/a\n\n/b"), (std::vector<std::string>{"/a", "/b"}));
}

constexpr const char* MemoryPass = "open sesame";

class SealedMemoryTest : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    std::string cards = tmp.path() + "/cards";
    std::string file = cards + "/VAULTREC.DAT";
    std::string state = tmp.path() + "/state";
    std::string memory = dos::sealedMemoryPath(state.c_str(), nullptr);

    void SetUp() override { std::filesystem::create_directory(cards); }

    // A run of its own: a disk that knows the memory and nothing else.
    std::unique_ptr<dos::Disk> run() {
        auto d = std::make_unique<dos::Disk>();
        d->keepSealedMemoryIn(memory);
        return d;
    }
};

int memoryModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// What a seal leaves in the memory, a later run honours: whatever became of
// the file, it writes nothing plain, by any path to it.
TEST_F(SealedMemoryTest, ALaterRunWritesARememberedFileOnlySealed) {
    writeFile(file, "cards\r\n");
    {
        const mode_t before = ::umask(0);  // the memory is the user's alone whatever the umask
        run()->rememberSealed(file, true);
        ::umask(before);
    }
    EXPECT_EQ(memoryModeOf(state), 0700);
    EXPECT_EQ(memoryModeOf(state + "/walletward"), 0700);
    EXPECT_EQ(memoryModeOf(memory), 0600);
    EXPECT_EQ(testing_support::temporariesBeside(memory), "");
    std::filesystem::create_directory_symlink(cards, tmp.path() + "/link");
    struct Case {
        const char* what;
        std::function<void()> between;
        std::string path;
    } const cases[] = {
        {"emptied", [&] { writeFile(file, ""); }, file},
        {"a plain file in its place", [&] { writeFile(file, "planted\r\n"); }, file},
        {"gone", [&] { std::filesystem::remove(file); }, file},
        {"by a link to its folder", [&] { writeFile(file, "planted\r\n"); }, tmp.path() + "/link/VAULTREC.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.between();
        const bool there = std::filesystem::exists(file);
        const std::string before = there ? readFile(file) : "";
        const std::unique_ptr<dos::Disk> later = run();
        EXPECT_TRUE(later->remembersSealed(c.path));
        for (const bool append : {true, false}) {
            try {
                if (append)
                    later->openForAppend(c.path)->write("Iron\r\n");
                else
                    later->openForReplace(c.path)->write("Iron\r\n");
                ADD_FAILURE() << (append ? "appended" : "replaced") << " in plain text";
            } catch (const sealed::SealError& e) {
                EXPECT_EQ(e.fault(), sealed::SealFault::WouldBePlain);
            }
        }
        EXPECT_EQ(std::filesystem::exists(file), there);
        if (there) {
            EXPECT_EQ(readFile(file), before);
        }
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
    }
    // Sealed again, it is written sealed as ever.
    testing_support::writeSealed(file, "cards\r\n", MemoryPass);
    {
        const std::unique_ptr<dos::Disk> later = run();
        testing_support::holdPassphrase(later->sealKeys(), MemoryPass);
        auto w = later->openForAppend(file);
        w->write("Iron\r\n");
        w->commit();
        EXPECT_EQ(testing_support::readSealed(file, MemoryPass), "cards\r\nIron\r\n");
    }
    // Forgotten (`unseal`), a plain file is written plain again.
    writeFile(file, "cards\r\n");
    run()->rememberSealed(file, false);
    const std::unique_ptr<dos::Disk> later = run();
    EXPECT_FALSE(later->remembersSealed(file));
    auto w = later->openForAppend(file);
    w->write("Iron\r\n");
    w->commit();
    EXPECT_EQ(readFile(file), "cards\r\nIron\r\n");
    EXPECT_EQ(readFile(memory), "");
}

// One memory for every card folder: a file added or taken out leaves the
// others as they were, and adding one twice lists it once.
TEST_F(SealedMemoryTest, EachFileIsListedOnceAndTakenOutAlone) {
    const std::string other = tmp.path() + "/VAULTREC.DAT";
    writeFile(file, "");
    writeFile(other, "");
    const std::unique_ptr<dos::Disk> d = run();
    d->rememberSealed(file, true);
    d->rememberSealed(other, true);
    d->rememberSealed(file, true);
    EXPECT_EQ(dos::sealedMemoryEntries(readFile(memory)).size(), 2u) << readFile(memory);
    d->rememberSealed(file, false);
    EXPECT_FALSE(d->remembersSealed(file));
    EXPECT_TRUE(d->remembersSealed(other));
    // A disk with no memory (tests, a user with no home) remembers nothing
    // and refuses to be told to.
    dos::Disk none;
    EXPECT_FALSE(none.remembersSealed(other));
    EXPECT_THROW(none.rememberSealed(other, true), dos::DosError);
}

}  // namespace
