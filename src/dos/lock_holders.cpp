#include "dos/lock_holders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/fd.hpp"

namespace dos {

namespace {

// The whole of a small /proc file, cut at `size`; -1 when it cannot be read.
ssize_t readProc(const char* path, char* buf, std::size_t size) noexcept {
    const Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    std::size_t got = 0;
    while (got + 1 < size) {
        const ssize_t r = ::read(fd.get(), buf + got, size - 1 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    buf[got] = '\0';
    return static_cast<ssize_t>(got);
}

// The effective uid of the process `pid`, from its status (readable for
// every process, a run of ours that cannot be traced included); false when
// it is gone.
bool effectiveUidOf(long pid, uid_t& uid) noexcept {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    char status[4096];
    if (readProc(path, status, sizeof status) < 0) return false;
    const char* line = std::strstr(status, "\nUid:");
    unsigned long real = 0, effective = 0;
    if (line == nullptr || std::sscanf(line + 5, "%lu %lu", &real, &effective) != 2) return false;
    uid = static_cast<uid_t>(effective);
    return true;
}

}  // namespace

bool lockedByOneOfUs(int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    FILE* in = std::fopen("/proc/locks", "re");
    if (in == nullptr) return true;
    bool ours = false;
    char line[256];
    while (!ours && std::fgets(line, sizeof line, in) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953423 0 EOF"; a waiter's
        // line has "->" after the number, and waits for the lock, not holds it.
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned int major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &major, &minor,
                        &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0 || inode != st.st_ino || major != ::major(st.st_dev) ||
            minor != ::minor(st.st_dev))
            continue;
        uid_t holder = 0;
        if (pid > 0 && effectiveUidOf(pid, holder) && (holder == ::geteuid() || holder == st.st_uid)) ours = true;
    }
    std::fclose(in);
    return ours;
}

}  // namespace dos
