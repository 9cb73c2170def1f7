#include "dos/fd.hpp"

#include <cerrno>

namespace dos {

namespace {

// Hands `n` bytes to `call` (a write or a pwrite) until it has taken them
// all; errno is left set on failure.
template <class Call>
bool writeWhole(const char* bytes, std::size_t n, Call call) {
    while (n > 0) {
        const ssize_t w = call(bytes, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool pwriteAll(int fd, const char* bytes, std::size_t n, std::uint64_t offset) {
    return writeWhole(bytes, n, [&](const char* b, std::size_t k) {
        const ssize_t w = ::pwrite(fd, b, k, static_cast<off_t>(offset));
        if (w > 0) offset += static_cast<std::uint64_t>(w);
        return w;
    });
}

ssize_t preadRetrying(int fd, char* buf, std::size_t n, std::uint64_t offset) {
    for (;;) {
        ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
        if (r >= 0 || errno != EINTR) return r;
    }
}

bool writeAll(int fd, std::string_view bytes) {
    return writeWhole(bytes.data(), bytes.size(), [&](const char* b, std::size_t k) { return ::write(fd, b, k); });
}

}  // namespace dos
