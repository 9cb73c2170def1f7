/*
 * Provides a disk that really runs full: a small tmpfs mounted over a folder, with a filler file
 * taking up its space. Mounting needs privileges, so a failure is recorded in mounted_ and why_
 * instead of thrown.
 */
#include "common/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testing_support {

SmallDisk::SmallDisk(std::string dir, std::uint64_t bytes) : dir_(std::move(dir)), filler_(dir_ + "/filler") {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
        mounted_ = true;
    else
        why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // Detaching works even while files on it are still open.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallDisk::leaveFree(std::uint64_t free) {
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> page(4096, 'x');
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t w = ::write(fd, page.data(), page.size());
        if (w <= 0) break;
        size += static_cast<std::uint64_t>(w);
    }
    const bool full = errno == ENOSPC;
    // The filler is first written until nothing fits, then shortened by `free`: at 65536 bytes,
    // 8192 free leaves 57344. The size check keeps the subtraction from wrapping.
    const bool ok = full && size >= free && ::ftruncate(fd, static_cast<off_t>(size - free)) == 0;
    ::close(fd);
    return ok;
}

void SmallDisk::makeRoom() { ::unlink(filler_.c_str()); }

}  // namespace testing_support
