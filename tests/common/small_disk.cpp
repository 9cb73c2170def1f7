/*
 * Provides throwaway file systems for tests, tmpfs mounted by a direct system call and ext4 built
 * and loop-mounted by shell tools. A constructor that fails does not throw: it leaves the mounted
 * flag false and a reason in why_, and the destructor unmounts only what was mounted.
 */
#include "common/small_disk.hpp"

#include "common/pdf_tools.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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
    // MNT_DETACH takes the mount out of the tree even while a descriptor in it is still open,
    // where a plain unmount would fail with EBUSY.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallDisk::leaveFree(std::uint64_t free) {
    // O_TRUNC empties an earlier filler, so size counts from zero on each call.
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> page(4096, 'x');
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t w = ::write(fd, page.data(), page.size());
        if (w <= 0) break;
        size += static_cast<std::uint64_t>(w);
    }
    // errno is read before ftruncate and close can change it. The size >= free test keeps the
    // unsigned subtraction from wrapping: 16384 written with 4096 to leave cuts the filler to
    // 12288.
    const bool full = errno == ENOSPC;
    const bool ok = full && size >= free && ::ftruncate(fd, static_cast<off_t>(size - free)) == 0;
    ::close(fd);
    return ok;
}

// leaveFree has closed its descriptor, so removing the name releases the space at once.
void SmallDisk::makeRoom() { ::unlink(filler_.c_str()); }

std::string e2fsTool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

Ext4Disk::Ext4Disk(std::string dir, const std::string& image) : dir_(std::move(dir)) {
    const std::string mkfs = e2fsTool("mkfs.ext4");
    if (mkfs.empty() || e2fsTool("chattr").empty()) {
        why_ = "mkfs.ext4 or chattr is missing (e2fsprogs)";
        return;
    }
    // Checked first: a plain user has the tools but may not mount.
    if (::geteuid() != 0) {
        why_ = "mounting an ext4 image on a loop device needs root";
        return;
    }
    // -F lets mkfs work on a regular file instead of a block device.
    const ToolResult made =
        runTool("truncate -s 4M " + shellQuoted(image) + " && " + shellQuoted(mkfs) + " -q -F " + shellQuoted(image));
    if (made.status != 0) {
        why_ = "mkfs.ext4 failed: " + made.out;
        return;
    }
    const ToolResult mount = runTool("mount -o loop " + shellQuoted(image) + " " + shellQuoted(dir_));
    if (mount.status != 0) {
        why_ = "cannot mount an ext4 image on a loop device (no loop devices here?): " + mount.out;
        return;
    }
    // Reached only when every step succeeded.
    mounted_ = true;
}

Ext4Disk::~Ext4Disk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool Ext4Disk::chattr(const std::string& arguments) {
    return runTool(shellQuoted(e2fsTool("chattr")) + " " + arguments + " >/dev/null 2>&1").status == 0;
}

}  // namespace testing_support
