// The built program beside other users: a lock another user takes on a card
// file anyone may read, and a print file anyone may read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/files.hpp"
#include "e2e/road.hpp"

extern char** environ;

namespace e2e {
namespace shared_folder {
namespace {

using testing_support::cardLine;
using testing_support::readFile;
using testing_support::writeFile;

const std::string Gold = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899");

// `flock -x FILE sleep 600` as uid 65534 (the file open for reading only,
// as anyone who may read it may), in a process group of its own that goes
// whole when this does.
class OtherUserHoldsTheLock {
public:
    explicit OtherUserHoldsTheLock(const std::string& file) {
        // Opened here, and again by flock through its descriptor's link,
        // which the folders on the way (this user's alone) do not stop.
        const std::string script = "exec 3<\"$0\" && exec setpriv --reuid=65534 --regid=65534 --clear-groups "
                                   "flock -x /proc/self/fd/3 sleep 600";
        const char* argv[] = {"sh", "-c", script.c_str(), file.c_str(), nullptr};
        posix_spawnattr_t attr;
        ::posix_spawnattr_init(&attr);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attr, 0);
        if (::posix_spawnp(&pid_, "sh", nullptr, &attr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        ::posix_spawnattr_destroy(&attr);
        // Held once this process can no longer take it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && !held_ && std::chrono::steady_clock::now() < until) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            held_ = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (fd >= 0) ::close(fd);
            if (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~OtherUserHoldsTheLock() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    OtherUserHoldsTheLock(const OtherUserHoldsTheLock&) = delete;
    OtherUserHoldsTheLock& operator=(const OtherUserHoldsTheLock&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// Another user's `flock -x` on a card file of mode 0644 holds no entry at
// DISK WRITE PROTECTED: the card goes in, and the file keeps its mode.
TEST(SharedFolder, AnotherUsersLockHoldsNoEntryBack) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the lock as another user (uid 65534)";
    TempDir d;
    const std::string file = d.path() + "/VAULTREC.DAT";
    writeFile(file, Gold);
    ::chmod(file.c_str(), 0644);
    OtherUserHoldsTheLock lock(file);
    ASSERT_TRUE(lock.held());
    try {
        Session s(d.path(), 80, 25);
        toMainMenu(s, "");
        s.type("2");
        typeIronAndEnd(s);
        ASSERT_TRUE(s.waitUntil([&] {
            return rowOf(s, U"DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.") != 0 ||
                   s.at(20, 30, 23) == U"Enter selection number:";
        }, Patience));
        EXPECT_EQ(rowOf(s, U"DISK WRITE PROTECTED. CHANGE AND PRESS ENTER."), 0) << s.dump();
        waitForMainMenu(s);
        exitProgram(s);
    } catch (const Stuck&) {
        return;
    }
    EXPECT_EQ(readFile(file), Gold + cardLine("Iron", "77", "1/90", "Box 1", "Town"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

// Menu item 2 over another user's link planted in a data folder others may
// write: BAD FILE NAME before a card is typed, row 25 saying why and which
// file, the keys at its end; Escape gives the entry up, the link as it was.
TEST(SharedFolder, APlantedLinkStopsTheEntryAndRow25SaysWhy) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link of another user (uid 65534)";
    TempDir d;
    const std::string folder = d.path() + "/D";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string link = folder + "/VAULTREC.DAT";
    ASSERT_EQ(::symlink("X", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    try {
        Session s(d.path(), 80, 25);
        toMainMenu(s, "D");
        s.type("2");
        const std::u32string reason = U"VAULTREC.DAT: another user's link";
        const std::u32string keys = U"Enter tries again, Escape gives up";
        EXPECT_TRUE(s.waitUntil([&] {
            const std::u32string row = s.at(25, 1, 80);
            return row.find(reason) != std::u32string::npos && row.ends_with(keys);
        }, Patience)) << s.dump();
        EXPECT_NE(rowOf(s, U"BAD FILE NAME. NEW FILE NAME? "), 0) << s.dump();
        s.press("Escape");
        waitForMainMenu(s);
        exitProgram(s);
    } catch (const Stuck&) {
        return;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(::unlink(link.c_str()), 0);
}

// LPT1.PRN that others may read gets no listing: the prompt waits with the
// reason on row 25, and Escape gives the listing up with the file as it was.
TEST(SharedFolder, AReadablePrintFileGetsNoListingAndRow25SaysWhy) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    TempDir d;
    writeFile(d.path() + "/VAULTREC.DAT", Gold);
    const std::string lpt1 = d.path() + "/LPT1.PRN";
    writeFile(lpt1, "an old listing\r\n");
    ::chmod(lpt1.c_str(), 0644);
    try {
        // No WALLETWARD_PRINTER: the print file nobody named.
        Session s(d.path(), 80, 25, "", "WALLETWARD_PRINTER=");
        toMainMenu(s, "");
        s.type("1");
        waitFor(s, 12, 21, U" Send output to [S]creen or [P]rinter ");
        s.type("P");
        waitFor(s, 12, 25, U"Turn on printer and press ENTER");
        s.press("Enter");
        // The card file is read before the printer is written, or after.
        const std::u32string reason = U"Nothing added: others can read LPT1.PRN";
        bool dataDisk = false;
        EXPECT_TRUE(s.waitUntil([&] {
            if (!dataDisk && s.at(12, 24, 32) == U"Insert DATA disk and press enter") {
                dataDisk = true;
                s.press("Enter");
            }
            return s.at(25, 1, static_cast<int>(reason.size())) == reason;
        }, Patience)) << s.dump();
        s.press("Escape");
        waitForMainMenu(s);
        exitProgram(s);
    } catch (const Stuck&) {
        return;
    }
    EXPECT_EQ(readFile(lpt1), "an old listing\r\n");
}

}  // namespace
}  // namespace shared_folder
}  // namespace e2e
