#pragma once
// A file descriptor that closes itself: every descriptor the program opens
// is held by one of these, so no path out of a function leaks one. And the
// writes and reads every descriptor is used with, whole and retried.
#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace dos {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes what it holds (whatever close says: the descriptor is gone
    // either way) and takes `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd` where it stands, again after a signal or a
// short write; false with errno set when it cannot. A write that takes
// nothing fails as a full disk (ENOSPC) rather than being tried for ever.
bool writeAll(int fd, std::string_view bytes);

// Writes all of `n` bytes at `offset`; false with errno set when it cannot.
bool pwriteAll(int fd, const char* bytes, std::size_t n, std::uint64_t offset);

// pread, again after a signal.
ssize_t preadRetrying(int fd, char* buf, std::size_t n, std::uint64_t offset);

}  // namespace dos
