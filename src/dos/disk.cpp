#include "dos/disk.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dos/cp437.hpp"
#include "dos/error.hpp"
#include "dos/temp_file.hpp"

namespace dos {

namespace {

constexpr std::size_t kReadBuf = 1 << 16;
constexpr int kMaxLinks = 40;  // as the kernel's own limit before ELOOP
// A character 26 this close to the end of a file is an old end-of-data
// mark that appended data overwrites.
constexpr std::uint64_t kEofMarkWindow = 128;

[[noreturn]] void fail(int err, const std::string& path) { throw DosError(codeForErrno(err, path), systemSaid(err, path)); }

// The text of the link `name` in `folder`.
std::string readLink(const Folder& folder, const std::string& name, const struct stat& st, const std::string& path) {
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlinkat(folder.fd(), name.c_str(), link.data(), link.size());
    if (n < 0) fail(errno, path);
    if (static_cast<std::size_t>(n) >= link.size()) fail(ELOOP, path);  // changed while read
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) fail(ENOENT, path);
    return link;
}

// Opens the folder `dir` (relative to the folder `at`) one name at a time,
// each looked at without following it first, so that a link on the way is
// followed only by the same rule as the file's own; `path` is the file
// sought, for the code of a failure (a missing folder is 76). The folders on
// the way need not be readable, only searchable; the last one is opened to
// read where it may be, so that it can be synced.
Folder openFolder(int at, const std::string& dir, const std::string& shown, const std::string& path, int& links) {
    const bool absolute = !dir.empty() && dir.front() == '/';
    int fd = ::openat(absolute ? AT_FDCWD : at, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno, path);
    Folder folder(fd, shown);
    std::size_t pos = 0;
    while (pos < dir.size()) {
        std::size_t end = dir.find('/', pos);
        if (end == std::string::npos) end = dir.size();
        const std::string part = dir.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        struct stat st {};
        if (::fstatat(folder.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, path);
        if (S_ISLNK(st.st_mode) && ++links > kMaxLinks) fail(ELOOP, path);
        if (S_ISLNK(st.st_mode)) requireTrusted(folder.fd(), st);
        if (S_ISLNK(st.st_mode)) {
            folder = openFolder(folder.fd(), readLink(folder, part, st, path), shown, path, links);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, path);
        // O_NOFOLLOW: a link put there since it was looked at is refused.
        fd = ::openat(folder.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) fail(errno, path);
        folder = Folder(fd, shown);
    }
    fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) folder = Folder(fd, shown);
    return folder;
}

}  // namespace

Folder openFolderAt(const std::string& dir) {
    int links = 0;
    return openFolder(AT_FDCWD, dir, dir, dir + "/", links);
}

namespace {

// Where the file `path` is: its folder, open, and its name there, which
// is not a link (or names nothing yet). Links are followed by that rule,
// each read from the folder already open, so nothing on the way is looked
// up twice; a dangling link gives where it points, which a write creates.
Location locate(const std::string& path) {
    int at = AT_FDCWD;
    int links = 0;
    std::string p = path;          // the next path to look up, relative to `at`
    std::string shownBase;         // `at` as a path, for messages
    std::unique_ptr<Folder> hold;  // keeps `at` open
    for (int i = 0;; ++i) {
        const auto slash = p.find_last_of('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
        const bool absolute = !p.empty() && p.front() == '/';
        std::string shownDir = absolute || shownBase.empty() ? dir : shownBase + "/" + dir;
        if (slash == std::string::npos && !shownBase.empty()) shownDir = shownBase;
        const std::string shownPath = shownDir + "/" + name;
        const std::string& errorPath = i == 0 ? path : shownPath;
        if (name.empty() || name == "." || name == "..") {
            // A folder's own name where a file's should be.
            Folder f = openFolder(at, p, shownDir, errorPath, links);
            fail(EISDIR, errorPath);
        }
        Folder folder = openFolder(at, dir, shownDir, errorPath, links);
        struct stat st {};
        if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return Location{std::move(folder), std::move(name)};
            fail(errno, errorPath);
        }
        if (!S_ISLNK(st.st_mode)) return Location{std::move(folder), std::move(name)};
        if (++links > kMaxLinks) fail(ELOOP, path);
        requireTrusted(folder.fd(), st);
        std::string link = readLink(folder, name, st, errorPath);
        // A relative link is read from the link's own folder.
        hold = std::make_unique<Folder>(std::move(folder));
        at = hold->fd();
        shownBase = shownDir;
        p = std::move(link);
    }
}

}  // namespace

Location locateFile(const std::string& path) { return locate(path); }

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

// Writes all of `bytes` at `offset`; errno is left set on failure.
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

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    return writeWhole(bytes.data(), bytes.size(), [&](const char* b, std::size_t k) { return ::write(fd, b, k); });
}

// ------------------------------------------------------------------- Folder

std::string Folder::pathOf(std::string_view name) const {
    std::string p = path_;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

// ------------------------------------------------------------------- InFile

// A sealed file's bytes as the unsealing reads them.
class InFile::Source : public sealed::CipherSource {
public:
    Source(int fd, const std::string& path) : fd_(fd), path_(path) {}
    std::size_t readAt(std::uint64_t offset, unsigned char* bytes, std::size_t n) override {
        ssize_t r = preadRetrying(fd_, reinterpret_cast<char*>(bytes), n, offset);
        if (r < 0) fail(errno, path_);
        return static_cast<std::size_t>(r);
    }

private:
    int fd_;
    const std::string& path_;
};

InFile::InFile(Fd fd, std::string path, FaultSeam& faults)
    : fd_(std::move(fd)), path_(std::move(path)), faults_(faults), buf_(new char[kReadBuf]), data_(buf_.get()) {
    // Whether it is sealed decides how every byte is read: a file whose
    // first bytes cannot be read is a failure, never a plain file.
    char first[sealed::SealedMagicSize];
    const ssize_t r = preadRetrying(fd_.get(), first, sizeof first, 0);
    if (r < 0) fail(errno, path_);
    sealed_ = sealed::looksSealed(std::string_view(first, static_cast<std::size_t>(r)));
}

InFile::~InFile() = default;

bool InFile::isNamedBy(int folder, const std::string& name) const { return namesFile(folder, name.c_str(), fd_.get()); }

namespace {

FileVersion versionOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_ctim.tv_sec),
            static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

}  // namespace

FileVersion InFile::version() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) fail(errno, path_);
    return versionOf(st);
}

sealed::SealedHeader InFile::readSealHeader() {
    source_ = std::make_unique<Source>(fd_.get(), path_);
    return sealed::readSealedHeader(*source_);
}

void InFile::unseal(const sealed::SealedHeader& header, sealed::SealKeys& keys) {
    unsealer_ = std::make_unique<sealed::SealedReader>(*source_, header, keys);
    unsealedSize_ = unsealer_->verify();
    // The plain bytes are read straight from the reader's chunk, which is
    // secret memory; the plain buffer is not needed.
    buf_.reset();
    data_ = nullptr;
    bufStart_ = 0;
    pos_ = 0;
    len_ = 0;
}

bool InFile::refill() {
    // Move past what was consumed first, so that a failed read leaves tell()
    // where it was and a retry reads the same bytes.
    bufStart_ += len_;
    pos_ = 0;
    len_ = 0;
    faults_.check(Op::Read);
    if (unsealer_) {
        const std::string_view chunk = unsealer_->available();
        data_ = chunk.data();
        len_ = chunk.size();
        unsealer_->consume(len_);
        return len_ > 0;
    }
    ssize_t r = preadRetrying(fd_.get(), buf_.get(), kReadBuf, bufStart_);
    if (r < 0) fail(errno, path_);
    len_ = static_cast<std::size_t>(r);
    return len_ > 0;
}

void InFile::seek(std::uint64_t offset) {
    if (offset >= bufStart_ && offset <= bufStart_ + len_) {
        pos_ = static_cast<std::size_t>(offset - bufStart_);
        return;
    }
    if (unsealer_) unsealer_->seek(offset);
    bufStart_ = offset;
    pos_ = 0;
    len_ = 0;
}

// ------------------------------------------------------------ ReplaceWriter

namespace {

// Whether another run holds the lock of an append in place on the file
// `name` in `dir`.
bool appendedInPlace(int dir, const std::string& name) noexcept {
    const Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The detail of a file locked by another program.
std::string anotherRunWrites(const Folder& folder, const std::string& name) {
    return lineForScreen("Another run is writing " + folder.pathOf(name));
}

// Takes the writer's lock on `name` in `folder` by making `temp`, its
// temporary file. One writer at a time: another run's live temporary file
// for the same file is a file locked by another program until that run is
// done. A run appending to the file in place holds that file's own lock; it
// gives way to this writer as this one gives way to it, each looking for
// the other's lock once it holds its own.
void takeWritersLock(TempFile& temp, const Folder& folder, const std::string& name, FaultSeam& faults) {
    if (!temp.create(&faults)) fail(errno, temp.path());
    if (anotherWriterOf(folder.fd(), name, temp.name()) || appendedInPlace(folder.fd(), name)) {
        temp.abandon();
        throw DosError(PermissionDenied, anotherRunWrites(folder, name));
    }
}

}  // namespace

ReplaceWriter::ReplaceWriter(Folder folder, std::string name, FaultSeam& faults)
    : folder_(std::move(folder)), name_(std::move(name)), temp_(folder_.fd(), name_, folder_.path()),
      faults_(faults), buf_(new char[kBuf]) {
    takeWritersLock(temp_, folder_, name_, faults_);
}

void ReplaceWriter::makePrivate() {
    requireOpen();
    private_ = true;
}

ReplaceWriter::~ReplaceWriter() {
    if (!renamed_) abandon();
}

void ReplaceWriter::requireOpen() const {
    if (renamed_ || abandoned_) throw DosError(BadFileNameOrNumber);
}

// The sealed bytes of a sealing writer, into its temporary file.
class ReplaceWriter::Sink : public sealed::CipherSink {
public:
    explicit Sink(ReplaceWriter& w) : w_(w) {}
    void write(const unsigned char* bytes, std::size_t n) override {
        w_.writeRaw(std::string_view(reinterpret_cast<const char*>(bytes), n));
    }

private:
    ReplaceWriter& w_;
};

void ReplaceWriter::requireSealedIfMeant() const {
    if (mustSeal_ && !sealer_) throw sealed::SealError(sealed::SealFault::WouldBePlain);
}

void ReplaceWriter::write(std::string_view bytes) {
    requireOpen();
    requireSealedIfMeant();
    faults_.check(Op::Write);
    // The sealer is all or nothing itself, down to the sealed bytes.
    if (sealer_)
        sealer_->write(bytes);
    else
        writeRaw(bytes);
}

void ReplaceWriter::writeRaw(std::string_view bytes) {
    const std::uint64_t start = flushed_ + bufLen_;
    try {
        append(bytes);
    } catch (...) {
        undoTo(start);
        throw;
    }
}

void ReplaceWriter::seal(sealed::SealKeys& keys) {
    requireOpen();
    if (size() != 0 || sealer_) throw DosError(IllegalFunctionCall);
    sink_ = std::make_unique<Sink>(*this);
    sealer_ = std::make_unique<sealed::SealedWriter>(*sink_, keys);
}

void ReplaceWriter::copyFrom(InFile& in, std::uint64_t length) {
    requireOpen();
    requireSealedIfMeant();
    if (size() != 0) throw DosError(IllegalFunctionCall);
    in.seek(0);
    // Through secret memory: these may be the plain bytes of a sealed file.
    sealed::Secret piece(sealed::SealedChunkSize);
    std::uint64_t copied = 0;
    while (copied < length) {
        const int c = in.get();
        if (c < 0) break;
        piece.append(static_cast<unsigned char>(c));
        ++copied;
        if (piece.size() == piece.capacity() || copied == length) {
            if (sealer_)
                sealer_->write(piece.view());
            else
                writeRaw(piece.view());
            piece.wipe();
        }
    }
    if (!piece.view().empty()) sealer_ ? sealer_->write(piece.view()) : writeRaw(piece.view());
}

void ReplaceWriter::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (bufLen_ == kBuf) flush();
        std::size_t n = std::min(bytes.size(), kBuf - bufLen_);
        std::memcpy(buf_.get() + bufLen_, bytes.data(), n);
        bufLen_ += n;
        bytes.remove_prefix(n);
    }
}

void ReplaceWriter::flush() {
    if (bufLen_ == 0) return;
    // Kept where a failed sync cannot take it, at the same offset: see
    // rewriteFromStart().
    if (!replay_) {
        replay_.reset(::memfd_create("walletward-replay", MFD_CLOEXEC));
        if (!replay_) fail(errno, temp_.path());
    }
    if (!pwriteAll(replay_.get(), buf_.get(), bufLen_, flushed_)) fail(errno, temp_.path());
    // Written at the tracked offset, and counted only when whole: a failed
    // flush run again writes the same bytes to the same place.
    fileEnd_ = std::max(fileEnd_, flushed_ + bufLen_);
    if (!pwriteAll(fd(), buf_.get(), bufLen_, flushed_)) fail(errno, temp_.path());
    flushed_ += bufLen_;
    bufLen_ = 0;
}

void ReplaceWriter::undoTo(std::uint64_t to) {
    if (to >= flushed_) {
        bufLen_ = static_cast<std::size_t>(to - flushed_);
        return;
    }
    while (!copied_.empty() && copied_.back().at >= to) copied_.pop_back();
    if (!copied_.empty() && copied_.back().at + copied_.back().length > to)
        copied_.back().length = to - copied_.back().at;
    // Already in the file: what lies past `to` there is overwritten by
    // later writes or cut off at the commit.
    bufLen_ = 0;
    flushed_ = to;
}

void ReplaceWriter::copyFrom(int fd, std::uint64_t length) {
    requireSealedIfMeant();
    requireOpen();
    if (size() != 0) throw DosError(IllegalFunctionCall);
    // Kept open, so that the copy can be made again after a failed sync.
    source_.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!source_) fail(errno, folder_.pathOf(name_));
    // Streamed through the buffer straight into the temporary file.
    char* buf = buf_.get();
    std::uint64_t off = 0;
    while (off < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBuf, length - off));
        ssize_t r = preadRetrying(fd, buf, want, off);
        if (r < 0) fail(errno, folder_.pathOf(name_));
        if (r == 0) break;  // shorter than it was
        fileEnd_ = std::max(fileEnd_, off + static_cast<std::uint64_t>(r));
        if (!pwriteAll(temp_.fd(), buf, static_cast<std::size_t>(r), off)) fail(errno, temp_.path());
        off += static_cast<std::uint64_t>(r);
        flushed_ = off;
    }
    if (off > 0) copied_.push_back({0, 0, off});
}

void ReplaceWriter::copyRange(const InFile& in, std::uint64_t from, std::uint64_t length) {
    requireOpen();
    faults_.check(Op::Write);
    if (sealer_ || in.sealed()) throw DosError(IllegalFunctionCall);
    if (!source_) {
        source_.reset(::fcntl(in.fd_.get(), F_DUPFD_CLOEXEC, 0));
        if (!source_) fail(errno, in.path());
    }
    flush();
    // Counted only when whole: a copy run again after a failure writes the
    // same bytes to the same place.
    const std::uint64_t at = flushed_;
    std::uint64_t done = 0;
    while (done < length) {
        auto src = static_cast<loff_t>(from + done);
        auto dst = static_cast<loff_t>(at + done);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(1u << 30, length - done));
        ssize_t r = ::copy_file_range(source_.get(), &src, fd(), &dst, want, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            // Where the kernel cannot copy between these files: through the
            // buffer, which holds nothing now.
            r = preadRetrying(source_.get(), buf_.get(), std::min<std::size_t>(kBuf, want), from + done);
            if (r < 0) fail(errno, in.path());
            if (r > 0 && !pwriteAll(fd(), buf_.get(), static_cast<std::size_t>(r), at + done)) fail(errno, temp_.path());
        } else if (r < 0) {
            fail(errno, temp_.path());
        }
        if (r == 0) throw DosError(DeviceIoError);  // the file was cut short behind our back
        done += static_cast<std::uint64_t>(r);
        fileEnd_ = std::max(fileEnd_, at + done);
    }
    if (length > 0) copied_.push_back({at, from, length});
    flushed_ = at + length;
}

void ReplaceWriter::rewriteFromStart() {
    // After a failed fsync Linux may have dropped the pages it could not
    // write and still report the next fsync as a success: every byte is
    // written again, the copied ones from the old file, the rest from the
    // replay file.
    char* buf = buf_.get();
    std::uint64_t off = 0;
    std::size_t next = 0;  // the first copied place not yet passed
    while (off < flushed_) {
        while (next < copied_.size() && copied_[next].at + copied_[next].length <= off) ++next;
        const bool copied = next < copied_.size() && copied_[next].at <= off;
        const std::uint64_t end = copied ? copied_[next].at + copied_[next].length
                                         : std::min(flushed_, next < copied_.size() ? copied_[next].at : flushed_);
        const std::uint64_t at = copied ? copied_[next].from + (off - copied_[next].at) : off;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBuf, end - off));
        ssize_t r = preadRetrying(copied ? source_.get() : replay_.get(), buf, want, at);
        if (r < 0) fail(errno, temp_.path());
        if (r == 0) throw DosError(DeviceIoError);  // the old file was cut short behind our back
        if (!pwriteAll(fd(), buf, static_cast<std::size_t>(r), off)) fail(errno, temp_.path());
        off += static_cast<std::uint64_t>(r);
    }
}

void ReplaceWriter::commit() {
    if (committed_) return;
    if (abandoned_) throw DosError(BadFileNameOrNumber);
    requireSealedIfMeant();
    faults_.check(Op::Close);
    // The final chunk; a failed one is written again by the retry.
    if (sealer_ && !renamed_) sealer_->finish();
    // Each step is done once; a failed step is where a retry starts again.
    if (!synced_) {
        flush();
        if (rewrite_) {
            rewriteFromStart();
            rewrite_ = false;
        }
        if (fileEnd_ > flushed_) {
            if (::ftruncate(fd(), static_cast<off_t>(flushed_)) != 0) fail(errno, temp_.path());
            fileEnd_ = flushed_;
        }
        // Only now: until the commit it waited, owner-only, at any prompt.
        giveOwnerAndMode();
        // Whatever the failed sync lost, the retry writes it again first.
        rewrite_ = true;
        faults_.check(Op::Sync);
        if (::fsync(fd()) != 0) fail(errno, temp_.path());
        rewrite_ = false;
        synced_ = true;
    }
    if (!renamed_) {
        // Still locked: no other run has touched the file.
        if (!temp_.renameTo(name_, true)) fail(errno, folder_.pathOf(name_));
        renamed_ = true;
    }
    // The data is on the disk already; whatever close reports changes
    // nothing about it, and the descriptor (and the lock) is gone either way.
    temp_.close();
    // The rename itself lasts only once the directory is on the disk too.
    // Some file systems cannot sync a directory; they have nothing to say.
    // Nor can a folder that may be searched but not read (EBADF: it is open
    // only as a place).
    if (::fsync(folder_.fd()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EBADF)
        fail(errno, folder_.pathOf(name_));
    committed_ = true;
}

void ReplaceWriter::giveOwnerAndMode() {
    const int fd = this->fd();
    struct stat old {};
    mode_t mode = 0600;
    if (::fstatat(folder_.fd(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        // No bit added: never the set-id bits, which a change of owner
        // would clear anyway.
        mode = old.st_mode & 0777;
        struct stat dir {};
        const bool keepOwner =
            old.st_uid == ::geteuid() || (::fstat(folder_.fd(), &dir) == 0 && old.st_uid == dir.st_uid);
        struct stat now {};
        if (::fstat(fd, &now) != 0) fail(errno, temp_.path());
        if (keepOwner && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
            // Root always may; anyone else may at most keep the group (one
            // of their own), and otherwise the file becomes theirs, as any
            // file they write does.
            if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM &&
                ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
                // Not the group either: the file stays the writer's.
            }
            if (::fstat(fd, &now) != 0) fail(errno, temp_.path());
        }
        // The group's bits were given to the old group, not to this one; a
        // file that becomes the user's was another's, whose choice of who
        // may read it is not the user's: owner-only, as a new file.
        if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(070);
        if (!keepOwner || private_) mode &= 0600;
    }
    // After the owner, whose change may clear bits.
    if (::fchmod(fd, mode) != 0) fail(errno, temp_.path());
}

bool ReplaceWriter::replaces(const InFile& in) const {
    return in.isNamedBy(folder_.fd(), name_);
}

std::unique_ptr<InFile> ReplaceWriter::openTarget() const {
    Fd fd = openInFolder(folder_.fd(), name_, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        if (errno == ENOENT) return nullptr;
        fail(errno, folder_.pathOf(name_));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, folder_.pathOf(name_));
    if (!S_ISREG(st.st_mode)) fail(EISDIR, folder_.pathOf(name_));
    return std::unique_ptr<InFile>(new InFile(std::move(fd), folder_.pathOf(name_), faults_));
}

void ReplaceWriter::abandon() {
    if (renamed_ || abandoned_) return;
    temp_.abandon();
    abandoned_ = true;
}

// --------------------------------------------------------------------- Disk

namespace {

// Opens the located file to read it. Without blocking, so a FIFO or a
// device in the file's place is refused at once instead of holding the run
// in open() for ever, and not through a link that appeared after it was
// located (ELOOP: a bad file name); by the shared folders' rule.
Fd openFile(const Location& at, const std::string& path) {
    Fd fd = openInFolder(at.folder.fd(), at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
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
    Location at = locate(path);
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
    ReplaceTarget t{locate(path), false};
    const int dir = t.at.folder.fd();
    const char* name = t.at.name.c_str();
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) fail(EISDIR, path);
        requireTrusted(dir, st);
        // Renaming over a device or a pipe would replace it with a file.
        if (!S_ISREG(st.st_mode)) throw DosError(PathFileAccessError);
        // A file its owner made read-only stays unwritten, as the PC would
        // have it, even though the directory would let a rename through;
        // for root too, who may write anything: no write bit, no write.
        if ((st.st_mode & 0222) == 0) throw DosError(PermissionDenied);
        if (::faccessat(dir, name, W_OK, 0) != 0) fail(errno, path);
        t.exists = true;
    } else if (errno != ENOENT) {
        fail(errno, path);
    }
    return t;
}

// How much of a file of `size` bytes open as `fd` is data: a character 26
// within the last 128 bytes and everything after it are left out.
std::uint64_t dataLength(int fd, std::uint64_t size, const std::string& path) {
    const std::uint64_t tailStart = size > kEofMarkWindow ? size - kEofMarkWindow : 0;
    char tail[kEofMarkWindow];
    ssize_t r = preadRetrying(fd, tail, static_cast<std::size_t>(size - tailStart), tailStart);
    if (r < 0) fail(errno, path);
    if (const void* eof = std::memchr(tail, 26, static_cast<std::size_t>(r))) {
        return tailStart + static_cast<std::uint64_t>(static_cast<const char*>(eof) - tail);
    }
    return size;
}

}  // namespace

std::unique_ptr<ReplaceWriter> Disk::writerFor(const std::string& path) {
    faults_.check(Op::OpenWrite);
    ReplaceTarget t = replaceTarget(path);
    auto w = std::make_unique<ReplaceWriter>(std::move(t.at.folder), std::move(t.at.name), faults_);
    w->mustSeal_ = sealedPaths_.count(path) > 0;
    return w;
}

std::unique_ptr<ReplaceWriter> Disk::openForReplace(const std::string& path) { return writerFor(path); }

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

std::unique_ptr<AppendWriter> Disk::openForAppend(const std::string& path) {
    faults_.check(Op::OpenWrite);
    ReplaceTarget t = replaceTarget(path);
    Folder folder = sameFolder(t.at.folder, path);
    const std::string name = t.at.name;
    // In place the bytes are plain: never for a sealed file, nor for one this
    // run opened sealed.
    const bool mayGoInPlace = t.exists && !isSealed(path) && sealedPaths_.count(path) == 0;
    const auto inPlace = [&] {
        std::unique_ptr<AppendWriter> a(new AppendWriter(std::move(folder), name, path, faults_, nullptr, true));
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
    w->mustSeal_ = sealedPaths_.count(path) > 0;
    // The old contents are read once the writer (and its lock) is there.
    std::unique_ptr<InFile> old = w->openTarget();
    const bool found = old != nullptr;
    const auto wrapped = [&](std::unique_ptr<ReplaceWriter> copy) {
        return std::unique_ptr<AppendWriter>(
            new AppendWriter(std::move(folder), name, path, faults_, std::move(copy), found));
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
        std::uint64_t keep = old->unsealedSize_;
        const std::uint64_t tailStart = keep > kEofMarkWindow ? keep - kEofMarkWindow : 0;
        old->seek(tailStart);
        for (std::uint64_t at = tailStart; at < keep; ++at) {
            if (old->get() == 26) {
                keep = at;
                break;
            }
        }
        w->seal(keys_);
        w->copyFrom(*old, keep);
        return wrapped(std::move(w));
    }
    const int fd = old->fd_.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno, path);
    try {
        w->copyFrom(fd, dataLength(fd, static_cast<std::uint64_t>(st.st_size), path));
    } catch (const DosError& e) {
        // No room for a second copy: the room it took goes back to the disk,
        // and the new bytes go after the old ones instead.
        if (e.code() != DiskFull || !mayGoInPlace) throw;
        w.reset();
        old.reset();
        return inPlace();
    }
    return wrapped(std::move(w));
}

// ------------------------------------------------------------- AppendWriter

AppendWriter::AppendWriter(Folder folder, std::string name, std::string path, FaultSeam& faults,
                           std::unique_ptr<ReplaceWriter> copy, bool exists)
    : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)), faults_(faults),
      copy_(std::move(copy)), exists_(exists) {}

AppendWriter::~AppendWriter() {
    if (!committed_) abandon();
}

void AppendWriter::requireOpen() const {
    if (committed_ || abandoned_) throw DosError(BadFileNameOrNumber);
}

void AppendWriter::write(std::string_view bytes) {
    requireOpen();
    if (copy_) {
        copy_->write(bytes);
        // Kept for writing in place should the copy find no room at its
        // commit; a sealed file's plain bytes are not kept anywhere.
        if (!copy_->sealing()) added_.append(bytes);
    } else {
        faults_.check(Op::Write);
        added_.append(bytes);
    }
    wrote_ = true;
}

bool AppendWriter::replaces(const InFile& in) const {
    return copy_ ? copy_->replaces(in) : in.isNamedBy(folder_.fd(), name_);
}

void AppendWriter::abandon() {
    if (committed_ || abandoned_) return;
    if (copy_) copy_->abandon();
    fd_.reset();
    abandoned_ = true;
}

void AppendWriter::commit() {
    if (committed_) return;
    if (abandoned_) throw DosError(BadFileNameOrNumber);
    faults_.check(Op::Close);
    if (copy_ && !wrote_ && exists_) {
        // Nothing to add: the file stays exactly as it was, a character 26
        // at its end included, and a sealed one keeps its sealing.
        copy_->abandon();
        copy_.reset();
    }
    if (copy_) {
        try {
            copy_->commit();
            committed_ = true;
            return;
        } catch (const DosError& e) {
            if (e.code() != DiskFull || copy_->renamed() || copy_->sealing() || !exists_) throw;
        }
        copy_.reset();
        openInPlace();
    }
    commitInPlace();
    fd_.reset();
    committed_ = true;
}

// Opens the file to append to, and takes the one lock an append in place
// holds: of the file itself, against another run appending in place. A
// temporary file another run is writing for it means that run replaces it:
// locked by another program until it is done, as for a second copy.
void AppendWriter::openInPlace() {
    fd_.reset();
    Fd fd = openInFolder(folder_.fd(), name_, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (!fd) fail(errno, path_);
    struct stat st {};
    int err = ::fstat(fd.get(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
    if (err == 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) err = errno;
    if (err == 0) {
        // Sealed by another run since it was found plain (while a prompt
        // waited and no lock was held): plain bytes after a sealed file's
        // would make all of it unreadable.
        char first[sealed::SealedMagicSize];
        const ssize_t r = preadRetrying(fd.get(), first, sizeof first, 0);
        if (r < 0) err = errno;
        else if (sealed::looksSealed(std::string_view(first, static_cast<std::size_t>(r)))) err = EACCES;
    }
    if (err == EWOULDBLOCK) throw DosError(PermissionDenied, anotherRunWrites(folder_, name_));
    if (err != 0) fail(err, path_);
    fd_ = std::move(fd);
    requireNoOtherWriter();
}

// Another run replacing the file holds the lock of its temporary file from
// before it reads the file until its rename: what is appended in place
// meanwhile would be lost under it, so the append waits. A temporary file
// of a trusted owner that cannot even be opened to look at its lock
// (another user's, in a folder this one may not write) counts as live: it
// cannot be told from a live one, and no card may be lost on a guess.
void AppendWriter::requireNoOtherWriter() {
    if (anotherWriterOf(folder_.fd(), name_, "", true)) {
        fd_.reset();
        throw DosError(PermissionDenied, anotherRunWrites(folder_, name_));
    }
}

void AppendWriter::commitInPlace() {
    if (added_.empty()) return;  // nothing to add: nothing is touched
    // The commit may come long after the open (the operator at a prompt):
    // if the name is another file by now, that is the one appended to.
    if (!fd_ || !namesFile(folder_.fd(), name_.c_str(), fd_.get()))
        openInPlace();
    else
        requireNoOtherWriter();  // one may have begun while a prompt waited
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) fail(errno, path_);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t end = dataLength(fd_.get(), size, path_);
    // What the new bytes overwrite (an end mark and what follows it), to put
    // back should they fail.
    std::string tail(static_cast<std::size_t>(size - end), '\0');
    if (!tail.empty()) {
        const ssize_t r = preadRetrying(fd_.get(), tail.data(), tail.size(), end);
        if (r < 0) fail(errno, path_);
        tail.resize(static_cast<std::size_t>(r));
    }
    const std::uint64_t newSize = end + added_.size();
    // A full disk or a file-size limit is found before a byte is written, so
    // that the write cannot stop part way for want of room (only a failing
    // device can still make it do so, and then it is cut back at once): the
    // room is taken first, where the file system can, and the limit looked
    // at.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && newSize > limit.rlim_cur)
        fail(EFBIG, path_);
    if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end), static_cast<off_t>(added_.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        const int err = errno;
        cutBack(end, tail, size);  // what it may have taken past the end goes back
        fail(err, path_);
    }
    // Where the old bytes reach past the new ones, an end mark after the new
    // bytes keeps the rest unread until the cut that drops it.
    const bool longerTail = newSize < size;
    if (longerTail) added_.push_back('\x1a');
    const bool written = pwriteAll(fd_.get(), added_.data(), added_.size(), end);
    int err = written ? 0 : errno;
    if (longerTail) added_.pop_back();
    if (err == 0 && longerTail && ::ftruncate(fd_.get(), static_cast<off_t>(newSize)) != 0) err = errno;
    if (err == 0) {
        try {
            faults_.check(Op::Sync);
        } catch (const DosError&) {
            cutBack(end, tail, size);
            throw;
        }
        if (::fsync(fd_.get()) != 0) err = errno;
    }
    if (err != 0) {
        cutBack(end, tail, size);
        fail(err, path_);
    }
}

// The file as it was before the new bytes: what they overwrote put back,
// its old length, synced. Overwriting its own bytes and shortening it take
// no room, so this works on the full disk that made the write fail.
void AppendWriter::cutBack(std::uint64_t end, std::string_view tail, std::uint64_t size) noexcept {
    if (!tail.empty()) pwriteAll(fd_.get(), tail.data(), tail.size(), end);
    if (::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0) ::fsync(fd_.get());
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
        found.emplace(locate(path));
    } catch (const DosError& e) {
        if (e.code() == FileNotFound || e.code() == PathNotFound) return false;
        throw;
    }
    Location& at = *found;
    Fd fd = openInFolder(at.folder.fd(), at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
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
        const Location at = locate(path);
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
    Location at = locate(path);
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
