#pragma once
// A real small file system for a full disk: a tmpfs of a few pages mounted
// on a directory of the test's own, unmounted again at the end. Mounting
// needs root (CI runs as root); where it is not allowed, tests skip.
#include <cstdint>
#include <string>

namespace testing_support {

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` on `dir` (an existing, empty directory).
    // Check mounted(): false when this machine does not allow it.
    SmallDisk(std::string dir, std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Fills the disk with a file of its own until only `free` bytes are left
    // (a whole number of pages); returns false when it could not.
    bool leaveFree(std::uint64_t free);
    // The space the filler held is free again, as a new disk would be.
    void makeRoom();

private:
    std::string dir_;
    std::string filler_;
    bool mounted_ = false;
    std::string why_;
};

// A real ext4 file system in an image file of the test's own, loop-mounted
// on an existing, empty directory and unmounted again at the end: for what
// only ext4 has (append-only and immutable files, chattr). Needs root and
// e2fsprogs; check mounted(), and why() for the reason it is not.
class Ext4Disk {
public:
    Ext4Disk(std::string dir, const std::string& image);
    ~Ext4Disk();
    Ext4Disk(const Ext4Disk&) = delete;
    Ext4Disk& operator=(const Ext4Disk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // chattr with `arguments` (one shell word each, quoted); true when it
    // succeeded.
    static bool chattr(const std::string& arguments);

private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};

// An e2fsprogs tool by its full path, looked for where Debian installs it
// whatever the PATH (a plain user's lacks /usr/sbin, where mkfs.ext4 is);
// "" when it is not installed.
std::string e2fsTool(const std::string& name);

}  // namespace testing_support
