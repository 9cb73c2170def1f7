#include "dos/temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace dos {

namespace {

constexpr std::string_view Suffix = ".wwtmp";
constexpr std::size_t RandomLength = 12;
// "." + stem + "." + random + suffix
constexpr std::size_t Overhead = 1 + 1 + RandomLength + Suffix.size();
constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::size_t limitOf(long nameMax) { return nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX; }

// A name too long to take what the temporary name adds keeps its start and
// a hash of all of it, so that each long name still has names of its own.
std::string shortened(std::string_view name, std::size_t room) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char tail[18];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    std::string s(name.substr(0, room > sizeof tail - 1 ? room - (sizeof tail - 1) : 0));
    s += tail;
    return s;
}

// What the name of `target` becomes in its temporary names.
std::string stemOf(std::string_view target, long nameMax) {
    const std::size_t limit = limitOf(nameMax);
    if (target.size() + Overhead <= limit) return std::string(target);
    return shortened(target, limit - Overhead);
}

// The name an older version gave the temporary file of `target`.
std::string olderTempName(std::string_view target, long nameMax) {
    const std::size_t limit = limitOf(nameMax);
    if (target.size() + Suffix.size() <= limit) return std::string(target) + std::string(Suffix);
    return shortened(target, limit - Suffix.size()) + std::string(Suffix);
}

bool isRandomPart(std::string_view s) {
    if (s.size() != RandomLength) return false;
    for (char c : s)
        if (Letters.find(c) == std::string_view::npos) return false;
    return true;
}

void randomLetters(char* out) {
    unsigned char bytes[RandomLength];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Only where the kernel has no random numbers yet: the name need not
        // be secret to be safe (O_EXCL), only unlikely to be taken.
        static unsigned long counter = 0;
        struct timespec t {};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        unsigned long long x = static_cast<unsigned long long>(t.tv_nsec) ^ (static_cast<unsigned long long>(::getpid()) << 32) ^
                               (++counter * 0x9E3779B97F4A7C15ull);
        for (unsigned char& b : bytes) {
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdull;
            b = static_cast<unsigned char>(x >> 24);
        }
    }
    for (std::size_t i = 0; i < RandomLength; ++i) out[i] = Letters[bytes[i] % Letters.size()];
}

enum class Temp { Gone, Stale, Live, Foreign };

// Looks at the temporary file `name` in `dir`: whether a live run holds it,
// and, when none does and it is the user's own, removes it. A file is
// removed only by whoever holds its lock and has seen that the name is still
// that file, so no run removes a file another has locked, and a killed run's,
// whose lock went with it, is removed by the next that looks.
Temp lookAt(int dir, const struct stat& folder, const std::string& name, bool unopenedIsLive = false) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Temp::Gone;
    if (!S_ISREG(st.st_mode) || !trustedIn(folder, st.st_uid)) return Temp::Foreign;
    const Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? Temp::Gone : unopenedIsLive ? Temp::Live : Temp::Foreign;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Temp::Live : Temp::Foreign;
    struct stat open {};
    if (::fstat(fd.get(), &open) != 0 || open.st_uid != ::geteuid()) return Temp::Foreign;
    if (namesFile(dir, name.c_str(), fd.get())) ::unlinkat(dir, name.c_str(), 0);
    return Temp::Stale;
}

}  // namespace

bool isTemporaryName(std::string_view name) noexcept {
    return name.size() > Suffix.size() && name.substr(name.size() - Suffix.size()) == Suffix;
}

bool isTemporaryNameFor(std::string_view name, std::string_view target, long nameMax) noexcept {
    const std::string stem = stemOf(target, nameMax);
    if (name.size() == stem.size() + Overhead && name.front() == '.' && name.substr(1, stem.size()) == stem &&
        name[1 + stem.size()] == '.' && isRandomPart(name.substr(2 + stem.size(), RandomLength)) &&
        name.substr(name.size() - Suffix.size()) == Suffix)
        return true;
    return name == olderTempName(target, nameMax);
}

std::vector<std::string> temporaryFilesIn(int dir) {
    std::vector<std::string> names;
    // Its own descriptor: readdir moves the one it reads.
    Fd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd.get()), ::closedir);
    if (!d) return names;
    fd.release();  // the stream's now, closed with it
    while (const dirent* e = ::readdir(d.get())) {
        if (isTemporaryName(e->d_name)) names.emplace_back(e->d_name);
    }
    return names;
}

std::vector<std::string> temporaryFilesIn(const std::string& folder) {
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? temporaryFilesIn(fd.get()) : std::vector<std::string>{};
}

void removeStaleTemporaries(int dir) noexcept {
    try {
        struct stat folder {};
        if (::fstat(dir, &folder) != 0) return;
        for (const std::string& name : temporaryFilesIn(dir)) lookAt(dir, folder, name);
    } catch (...) {
        // Out of memory listing the folder: the next look removes them.
    }
}

bool anotherWriterOf(int dir, std::string_view target, std::string_view ours, bool unopenedIsLive) {
    struct stat folder {};
    if (::fstat(dir, &folder) != 0) return false;
    const long nameMax = ::fpathconf(dir, _PC_NAME_MAX);
    bool another = false;
    for (const std::string& name : temporaryFilesIn(dir)) {
        if (name == ours || !isTemporaryNameFor(name, target, nameMax)) continue;
        if (lookAt(dir, folder, name, unopenedIsLive) == Temp::Live) another = true;
    }
    return another;
}

TempFile::TempFile(int dir, std::string target, std::string shownDir)
    : dir_(dir), target_(std::move(target)), shownDir_(std::move(shownDir)), pending_(std::make_unique<Pending>()),
      cleanup_(removePending, pending_.get()) {
    pending_->dir = dir_;
}

TempFile::~TempFile() { abandon(); }

void TempFile::removePending(void* pending) noexcept {
    const auto* p = static_cast<const Pending*>(pending);
    if (p->armed) ::unlinkat(p->dir, p->name, 0);
}

std::string TempFile::path() const {
    std::string p = shownDir_;
    if (p.empty() || p.back() != '/') p += '/';
    return p + (name_.empty() ? "." + target_ + Suffix.data() : name_);
}

bool TempFile::create(FaultSeam* faults) noexcept {
    if (fd_) return true;
    const std::string stem = stemOf(target_, ::fpathconf(dir_, _PC_NAME_MAX));
    if (stem.size() + Overhead > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int tries = 0; tries < 100; ++tries) {
        char random[RandomLength];
        randomLetters(random);
        name_ = "." + stem + "." + std::string(random, RandomLength) + std::string(Suffix);
        // Known to the clean-up before it exists: a signal the moment after
        // the create finds it.
        disarm();
        std::memcpy(pending_->name, name_.c_str(), name_.size() + 1);
        pending_->armed = 1;
        Fd fd(::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            const int err = errno;
            disarm();
            if (err == EEXIST) continue;
            errno = err;
            return false;
        }
        if (faults != nullptr) faults->reached(Op::TempCreated);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && namesFile(dir_, name_.c_str(), fd.get())) {
            // Owner only whatever the umask, and writable by the descriptor
            // for as long as it is written.
            ::fchmod(fd.get(), 0600);
            fd_ = std::move(fd);
            return true;
        }
        // Another run took it for a leftover between the create and the
        // lock, and removes it: a new name.
        disarm();
    }
    errno = EEXIST;
    return false;
}

bool TempFile::renameTo(const std::string& to, bool replace) noexcept {
    if (!fd_ || renamed_) {
        errno = EBADF;
        return false;
    }
    int r = replace ? ::renameat(dir_, name_.c_str(), dir_, to.c_str())
                    : ::renameat2(dir_, name_.c_str(), dir_, to.c_str(), RENAME_NOREPLACE);
    if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system without the no-replace rename: a hard link cannot
        // replace either.
        r = ::linkat(dir_, name_.c_str(), dir_, to.c_str(), 0);
        if (r == 0) ::unlinkat(dir_, name_.c_str(), 0);
    }
    if (r != 0) return false;
    renamed_ = true;
    disarm();
    return true;
}

void TempFile::abandon() noexcept {
    if (fd_ && !renamed_) ::unlinkat(dir_, name_.c_str(), 0);  // still locked, so still ours
    disarm();
    fd_.reset();
}

}  // namespace dos
