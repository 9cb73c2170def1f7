// The built program on real file systems that fail: a small tmpfs filled up,
// a mount made read-only, and an immutable card file on ext4. Each fault
// must give its operator prompt with the card file untouched, and once the
// fault is put right, Enter must finish the append with the exact file.
// Mounting needs root; without it the tests say so and skip.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/small_disk.hpp"
#include "e2e/road.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing_support::readFile;
using testing_support::writeFile;

std::string record(const std::string& name) { return testing_support::cardLine(name, "1", "1/29", "Box 1", "Town"); }

bool shell(const std::string& command) { return run({"sh", "-c", command + " >/dev/null 2>&1"}).status == 0; }

// A file system mounted on a folder of the test's own; unmounted at the end.
class Mount {
public:
    explicit Mount(std::string point) : point_(std::move(point)) { fs::create_directories(point_); }
    ~Mount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    // Empty when mounted, else why not.
    std::string tmpfs(const std::string& options) {
        if (::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        mounted_ = true;
        return "";
    }
    std::string ext4(const std::string& image) {
        const std::string mkfs = testing_support::e2fsTool("mkfs.ext4");
        if (mkfs.empty() || testing_support::e2fsTool("chattr").empty())
            return "mkfs.ext4 or chattr is missing (e2fsprogs)";
        if (::geteuid() != 0) return "mounting an ext4 image on a loop device needs root";
        if (!shell("truncate -s 4M '" + image + "' && '" + mkfs + "' -q -F '" + image + "'"))
            return "mkfs.ext4 failed";
        if (!shell("mount -o loop '" + image + "' '" + point_ + "'"))
            return "cannot mount an ext4 image on a loop device (no loop devices here?)";
        mounted_ = true;
        return "";
    }
    const std::string& point() const { return point_; }

private:
    std::string point_;
    bool mounted_ = false;
};

struct Fault {
    const char* id;
    const char* name;
    // Mounts and breaks; the reason to skip when it cannot.
    std::function<std::string(Mount&, const std::string& image)> mountAndBreak;
    std::function<bool(Mount&)> putRight;
    const char* prompt;
};

// A card file that fills its last page exactly: a full disk has no room left
// in it either, so even the new card alone does not fit.
std::string pageOfCards() {
    std::string s;
    for (int i = 1000; s.size() + 2 * record("Card 1000").size() <= 4096; ++i) s += record("Card " + std::to_string(i));
    return s + record(std::string(4096 - s.size() - record("").size(), 'Z'));
}

const std::string Old = pageOfCards();

// Fills the file system: a filler file takes whatever room is left.
std::string fill(const std::string& dir) {
    shell("dd if=/dev/zero of='" + dir + "/filler' bs=4096");
    return "";
}

const Fault Faults[] = {
    {"FullTmpfs", "a full tmpfs",
     [](Mount& m, const std::string&) {
         std::string why = m.tmpfs("size=64k,mode=0700");
         if (!why.empty()) return why;
         writeFile(m.point() + "/VAULTREC.DAT", Old);
         return fill(m.point());
     },
     [](Mount& m) { return fs::remove(m.point() + "/filler"); }, "DISK FULL. REPLACE AND PRESS ENTER."},
    {"ReadOnlyMount", "a read-only mount",
     [](Mount& m, const std::string&) {
         std::string why = m.tmpfs("size=1m,mode=0700");
         if (!why.empty()) return why;
         writeFile(m.point() + "/VAULTREC.DAT", Old);
         if (::mount(nullptr, m.point().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
             return std::string("cannot remount read-only: ") + std::strerror(errno);
         return std::string();
     },
     [](Mount& m) { return ::mount(nullptr, m.point().c_str(), nullptr, MS_REMOUNT, nullptr) == 0; },
     "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER."},
    {"ImmutableFileOnExt4", "an immutable card file",
     [](Mount& m, const std::string& image) {
         std::string why = m.ext4(image);
         if (!why.empty()) return why;
         writeFile(m.point() + "/VAULTREC.DAT", Old);
         if (!testing_support::Ext4Disk::chattr("+i '" + m.point() + "/VAULTREC.DAT'")) return std::string("chattr +i failed");
         return std::string();
     },
     [](Mount& m) { return testing_support::Ext4Disk::chattr("-i '" + m.point() + "/VAULTREC.DAT'"); },
     "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER."},
};

class FileSystemFault : public ::testing::TestWithParam<Fault> {};

TEST_P(FileSystemFault, PromptsKeepsTheFileAndFinishesOnceMended) {
    const Fault& f = GetParam();
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    TempDir dir;
    Mount m(dir.path() + "/data");
    const std::string why = f.mountAndBreak(m, dir.path() + "/ext4.img");
    if (!why.empty()) GTEST_SKIP() << f.name << ": " << why;

    Session s(dir.path(), 80, 25);
    try {
        waitAnywhere(s, U"Press SpaceBar to continue");
        s.type(" ");
        waitAnywhere(s, U"Enter Drive and Path for Data File:");
        s.type(m.point() + "/");
        s.press("Enter");
        waitAnywhere(s, U"Enter selection number:");
        s.type("2");
        const std::pair<std::u32string, std::string> answers[] = {
            {U"Name of credit card:? ", "NEW"}, {U"Account number :? ", "1"}, {U"Expiration date", "1/29"},
            {U"Company P.O.", "Box 1"},         {U"City State", "Town"},
        };
        for (const auto& [prompt, text] : answers) {
            waitAnywhere(s, prompt);
            s.type(text);
            s.press("Enter");
        }
        waitAnywhere(s, U"Is data correct (Y/N)");
        s.type("y");
        waitAnywhere(s, U"Entry # : 2");
        s.type("END");
        s.press("Enter");
        waitAnywhere(s, U"Insert DATA disk and press enter");
        s.press("Enter");

        waitAnywhere(s, fromUtf8(f.prompt));
        EXPECT_EQ(readFile(m.point() + "/VAULTREC.DAT"), Old) << f.name;
        ASSERT_TRUE(f.putRight(m)) << f.name;
        s.press("Enter");
        waitAnywhere(s, U"Enter selection number:");
        s.type("6");
        EXPECT_EQ(s.exitStatus(Patience), std::optional<int>(0)) << f.name;
    } catch (const Stuck&) {
        f.putRight(m);
        return;
    }
    EXPECT_EQ(readFile(m.point() + "/VAULTREC.DAT"), Old + record("NEW")) << f.name;
    std::string left;
    for (const auto& e : fs::directory_iterator(m.point()))
        if (e.path().filename() != "VAULTREC.DAT" && e.path().filename() != "lost+found")
            left += " " + e.path().filename().string();
    EXPECT_EQ(left, "") << f.name;
}

INSTANTIATE_TEST_SUITE_P(RealFileSystems, FileSystemFault, ::testing::ValuesIn(Faults),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.id); });

}  // namespace
}  // namespace e2e
