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

}  // namespace testing_support
