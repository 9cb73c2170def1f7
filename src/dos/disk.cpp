#include "dos/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "dos/cp437.hpp"
#include "dos/error.hpp"
#include "dos/temp_file.hpp"

namespace dos {

namespace {

// Opens the located file to read it. Without blocking, so a FIFO or a
// device in the file's place is refused at once instead of holding the run
// in open() for ever, and not through a link that appeared after it was
// located (ELOOP: a bad file name); by the shared folders' rule.
Fd openFile(const Location& at, const std::string& path) {
    Fd fd = openInFolder(at.folder.fd(), at.name, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        const int err = errno;
        // A socket cannot be opened at all (ENXIO): it is no file either.
        struct stat st {};
        if (err == ENXIO && ::fstatat(at.folder.fd(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(st.st_mode))
            fail(EISDIR, path);
        fail(err, path);
    }
    return fd;
}

// A directory, FIFO, socket or device is no card file: the same answer as
// for a directory.
void requireRegular(const Fd& fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, path);
    if (!S_ISREG(st.st_mode)) fail(EISDIR, path);
}

}  // namespace

std::unique_ptr<InFile> Disk::openForReading(const std::string& path) {
    faults_.check(Op::OpenRead);
    Location at = locateFile(path);
    Fd fd = openFile(at, path);
    requireRegular(fd, path);
    return std::unique_ptr<InFile>(new InFile(std::move(fd), path, faults_));
}

namespace {

// The file a write to `path` replaces, once it is known to be replaceable.
struct ReplaceTarget {
    Location at;
    bool exists = false;
};

ReplaceTarget replaceTarget(const std::string& path) {
    ReplaceTarget t{locateFile(path), false};
    const int dir = t.at.folder.fd();
    const char* name = t.at.name.c_str();
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) fail(EISDIR, path);
        requireTrusted(dir, st, path);
        // Renaming over a device or a pipe would replace it with a file.
        if (!S_ISREG(st.st_mode)) throw DosError(PathFileAccessError, FileRow{{}, path, ": Not a regular file"});
        // A file its owner made read-only stays unwritten, as the PC would
        // have it, even though the directory would let a rename through;
        // for root too, who may write anything: no write bit, no write.
        if ((st.st_mode & 0222) == 0)
            throw DosError(PermissionDenied, FileRow{{}, path, ": Permission denied (the file is read-only)"});
        if (::faccessat(dir, name, W_OK, 0) != 0) fail(errno, path);
        t.exists = true;
    } else if (errno != ENOENT) {
        fail(errno, path);
    }
    return t;
}

}  // namespace

std::unique_ptr<ReplaceWriter> Disk::openForReplace(const std::string& path) {
    faults_.check(Op::OpenWrite);
    ReplaceTarget t = replaceTarget(path);
    const bool mustSeal = meantSealed(path, t.at);
    auto w = std::make_unique<ReplaceWriter>(std::move(t.at.folder), std::move(t.at.name), faults_);
    w->mustSeal_ = mustSeal;
    return w;
}

namespace {

// Whether a new file can be made in the open folder: where it cannot, an
// append has no temporary file to copy into.
bool takesNewFiles(const Folder& folder) {
    return ::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

Folder sameFolder(const Folder& folder, const std::string& path) {
    const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail(errno, path);
    return Folder(fd, folder.pathOf(""));
}

}  // namespace

std::unique_ptr<AppendWriter> Disk::openForAppend(const std::string& path, LineJoin join) {
    faults_.check(Op::OpenWrite);
    ReplaceTarget t = replaceTarget(path);
    Folder folder = sameFolder(t.at.folder, path);
    const std::string name = t.at.name;
    // In place the bytes are plain: never for a sealed file, nor for one this
    // run opened sealed or the memory holds.
    const bool mustSeal = meantSealed(path, t.at);
    const bool mayGoInPlace = t.exists && !isSealed(path) && !mustSeal;
    const auto inPlace = [&] {
        std::unique_ptr<AppendWriter> a(new AppendWriter(std::move(folder), name, path, faults_, nullptr, true, join));
        a->openInPlace();
        return a;
    };
    if (mayGoInPlace && !takesNewFiles(t.at.folder)) return inPlace();
    std::unique_ptr<ReplaceWriter> w;
    try {
        w = std::make_unique<ReplaceWriter>(std::move(t.at.folder), std::move(t.at.name), faults_);
    } catch (const DosError& e) {
        // Not even an empty temporary file fits on the disk.
        if (e.code() != DiskFull || !mayGoInPlace) throw;
        return inPlace();
    }
    w->mustSeal_ = mustSeal;
    // The old contents are read once the writer (and its lock) is there.
    std::unique_ptr<InFile> old = w->openTarget();
    const bool found = old != nullptr;
    const auto wrapped = [&](std::unique_ptr<ReplaceWriter> copy) {
        return std::unique_ptr<AppendWriter>(
            new AppendWriter(std::move(folder), name, path, faults_, std::move(copy), found, join));
    };
    if (!found) {
        // A file this run opened sealed and now missing is not begun anew
        // in plain text.
        w->requireSealedIfMeant();
        return wrapped(std::move(w));  // a missing file starts empty
    }
    if (old->sealed()) {
        // Unsealed (passphrase and whole file checked), then copied plain
        // byte by plain byte into a new sealing.
        unseal(*old);
        const std::uint64_t size = old->unsealedSize_;
        const AppendPoint point = appendPointOf(*old, size);
        w->seal(keys_);
        w->copyFrom(*old, point.at);
        std::unique_ptr<AppendWriter> a = wrapped(std::move(w));
        a->keepAroundCopy(*old, point, size);
        return a;
    }
    const int fd = old->fd_.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno, path);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const AppendPoint point = appendPointOf(fd, size, path);
    try {
        w->copyFrom(fd, point.at);
    } catch (const DosError& e) {
        // No room for a second copy: the room it took goes back to the disk,
        // and the new bytes go after the old ones instead.
        if (e.code() != DiskFull || !mayGoInPlace) throw;
        w.reset();
        old.reset();
        return inPlace();
    }
    std::unique_ptr<AppendWriter> a = wrapped(std::move(w));
    a->keepAroundCopy(fd, point, size);
    return a;
}

void Disk::requirePassphrase() {
    if (!keys_.hasPassphrase()) throw PassphraseNeeded{};
}

std::unique_ptr<InFile> Disk::openUnsealed(const std::string& path) {
    std::unique_ptr<InFile> in = openForReading(path);
    if (in->sealed()) unseal(*in);
    return in;
}

void Disk::unseal(InFile& in) {
    // The header first: a damaged or newer file asks for no passphrase.
    const sealed::SealedHeader header = in.readSealHeader();
    // A key held from an earlier open of the run needs no passphrase.
    if (!keys_.opens(header)) requirePassphrase();
    in.unseal(header, keys_);
    sealedPaths_.insert(in.path());
}

std::unique_ptr<ReplaceWriter> Disk::openSealedForReplace(const std::string& path) {
    if (!keys_.hasFileKey()) requirePassphrase();
    std::unique_ptr<ReplaceWriter> w = openForReplace(path);
    w->seal(keys_);
    return w;
}

bool Disk::isSealed(const std::string& path) {
    std::optional<Location> found;
    try {
        found.emplace(locateFile(path));
    } catch (const DosError& e) {
        if (e.code() == FileNotFound || e.code() == PathNotFound) return false;
        throw;
    }
    Location& at = *found;
    Fd fd = openInFolder(at.folder.fd(), at.name, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        if (errno == ENOENT) return false;
        fail(errno, path);
    }
    char first[sealed::SealedMagicSize];
    const ssize_t r = preadRetrying(fd.get(), first, sizeof first, 0);
    // A directory or device in its place is no sealed file; what reading
    // it says is for the open that follows.
    if (r < 0 && errno == EISDIR) return false;
    if (r < 0) fail(errno, path);
    return sealed::looksSealed(std::string_view(first, static_cast<std::size_t>(r)));
}

void Disk::removeStaleTemporaries(const std::string& path) noexcept {
    try {
        const Location at = locateFile(path);
        dos::removeStaleTemporaries(at.folder.fd());
    } catch (...) {
        // Nothing to clear here; a write to the file says what is wrong.
    }
}

void Disk::remove(const std::string& path) {
    faults_.check(Op::Remove);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail(EISDIR, path);
    if (::unlink(path.c_str()) != 0) fail(errno, path);
}

bool Disk::removeVersion(const std::string& path, const FileVersion& read) {
    faults_.check(Op::Remove);
    // The file itself, found as its writers find it (through a link), and
    // their lock on it, held by a temporary file that is never renamed.
    Location at = locateFile(path);
    const int dir = at.folder.fd();
    TempFile lock(dir, at.name, at.folder.path());
    takeWritersLock(lock, at.folder, at.name, faults_);
    struct stat st {};
    if (::fstatat(dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, path);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, path);
    if (versionOf(st) != read) return false;
    // A link goes and the file it leads to stays, as remove() has it.
    struct stat named {};
    const bool link = ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    if ((link ? ::unlink(path.c_str()) : ::unlinkat(dir, at.name.c_str(), 0)) != 0) fail(errno, path);
    return true;
}

}  // namespace dos
