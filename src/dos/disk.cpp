#include "dos/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dos/error.hpp"

namespace dos {

namespace {

constexpr std::size_t kReadBuf = 1 << 16;
constexpr int kMaxLinks = 40;  // as the kernel's own limit before ELOOP
// A character 26 this close to the end of a file is an old end-of-data
// mark that appended data overwrites.
constexpr std::uint64_t kEofMarkWindow = 128;

[[noreturn]] void fail(int err, const std::string& path) { throw DosError(codeForErrno(err, path)); }

std::string dirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a write to `path` really replaces: symlinks are followed to their
// final target, so the link stays and what it points to gets the new
// contents. A dangling link gives the path it points to, which is created.
std::string finalTarget(const std::string& path) {
    std::string p = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0) fail(errno, p);
        if (static_cast<std::size_t>(n) >= link.size()) continue;  // grew meanwhile: read it again
        link.resize(static_cast<std::size_t>(n));
        if (link.empty()) fail(ENOENT, p);
        p = link.front() == '/' ? link : dirOf(p) + "/" + link;
    }
    fail(ELOOP, path);
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Writes all of `bytes` at `offset`; errno is left set on failure.
bool pwriteAll(int fd, const char* bytes, std::size_t n, std::uint64_t offset) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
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
        offset += static_cast<std::uint64_t>(w);
    }
    return true;
}

ssize_t preadRetrying(int fd, char* buf, std::size_t n, std::uint64_t offset) {
    for (;;) {
        ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
        if (r >= 0 || errno != EINTR) return r;
    }
}

// The temporary files of uncommitted writers, where a signal handler can
// find them: fixed buffers and lock-free flags, nothing that allocates.
// state: 0 free, 1 being filled, 2 holds a path.
constexpr int kPendingSlots = 8;
constexpr std::size_t kPendingPath = 4096;
struct PendingSlot {
    std::atomic<int> state{0};
    char path[kPendingPath]{};
};
PendingSlot pendingSlots[kPendingSlots];

int registerPending(const std::string& path) {
    if (path.size() >= kPendingPath) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = 0;
        if (pendingSlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(pendingSlots[i].path, path.c_str(), path.size() + 1);
            pendingSlots[i].state.store(2);
            return i;
        }
    }
    return -1;  // more writers than slots: the next write removes a leftover
}

void releasePending(int& slot) {
    if (slot >= 0) pendingSlots[slot].state.store(0);
    slot = -1;
}

}  // namespace

void removePendingTempFiles() noexcept {
    for (PendingSlot& s : pendingSlots) {
        if (s.state.load() == 2) ::unlink(s.path);
    }
}

const char* pendingTempFile() noexcept {
    for (PendingSlot& s : pendingSlots) {
        if (s.state.load() == 2) return s.path;
    }
    return nullptr;
}

std::string tempNameFor(const std::string& target) {
    constexpr std::string_view Suffix = ".wwtmp";
    const std::string dir = dirOf(target);
    const std::size_t slash = target.find_last_of('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(target) : std::string_view(target).substr(slash + 1);
    long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (max <= 0) max = NAME_MAX;
    const std::size_t limit = static_cast<std::size_t>(max);
    if (name.size() + Suffix.size() <= limit) return target + std::string(Suffix);
    // Too long to take the suffix: the start of the name and a hash of all
    // of it, so that each long name still has a temporary name of its own
    // and the next run finds what a killed one left.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char tail[18];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    const std::size_t keep = limit - Suffix.size() - (sizeof tail - 1);
    std::string temp = target.substr(0, target.size() - name.size());
    temp.append(name.substr(0, keep));
    temp += tail;
    temp += Suffix;
    return temp;
}

// ---------------------------------------------------------------- FaultSeam

void FaultSeam::inject(Op op, Code code, int times) {
    if (times <= 0) {
        faults_.erase(op);
        return;
    }
    faults_[op] = Fault{code, times};
}

void FaultSeam::check(Op op) {
    auto it = faults_.find(op);
    if (it == faults_.end()) return;
    const Code code = it->second.code;
    if (--it->second.times <= 0) faults_.erase(it);
    throw DosError(code);
}

// ------------------------------------------------------------------- InFile

// A sealed file's bytes as the unsealing reads them.
class InFile::Source : public CipherSource {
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

InFile::InFile(int fd, std::string path, FaultSeam& faults)
    : fd_(fd), path_(std::move(path)), faults_(faults), buf_(new char[kReadBuf]), data_(buf_.get()) {
    // A file that cannot be read here fails at its first read anyway.
    char first[SealedMagicSize];
    const ssize_t r = preadRetrying(fd_, first, sizeof first, 0);
    sealed_ = r > 0 && looksSealed(std::string_view(first, static_cast<std::size_t>(r)));
}

InFile::~InFile() { closeQuietly(fd_); }

SealedHeader InFile::readSealHeader() {
    source_ = std::make_unique<Source>(fd_, path_);
    return readSealedHeader(*source_);
}

void InFile::unseal(const SealedHeader& header, SealKeys& keys) {
    unsealer_ = std::make_unique<SealedReader>(*source_, header, keys);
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
    ssize_t r = preadRetrying(fd_, buf_.get(), kReadBuf, bufStart_);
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

ReplaceWriter::ReplaceWriter(std::string target, const Owner& owner, FaultSeam& faults)
    : target_(std::move(target)), temp_(tempNameFor(target_)), faults_(faults), buf_(new char[kBuf]) {
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) fail(errno, temp_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) fail(errno, temp_);
    if (owner.keepOwner) {
        // Root always may; anyone else may at most keep the group (one of
        // their own), and otherwise the file becomes theirs, as any file
        // they write does.
        if (::fchown(fd_, owner.uid, owner.gid) != 0 && errno == EPERM) {
            ::fchown(fd_, static_cast<uid_t>(-1), owner.gid);
        }
    }
    struct stat st {};
    // The mode is set after the open, so the umask has no say in it, and
    // after the owner, whose change may clear the set-id bits.
    if (::fchmod(fd_, static_cast<mode_t>(owner.mode)) != 0 || ::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        ::unlink(temp_.c_str());
        fail(err, temp_);
    }
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    ino_ = static_cast<std::uint64_t>(st.st_ino);
    pendingSlot_ = registerPending(temp_);
}

// Another writer of the same target (a second open before this one was
// closed) removes this one's file as stale and makes its own: that one is
// not ours to rename or remove.
bool ReplaceWriter::tempIsOurs() const {
    struct stat st {};
    return ::lstat(temp_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == dev_ &&
           static_cast<std::uint64_t>(st.st_ino) == ino_;
}

ReplaceWriter::~ReplaceWriter() {
    if (!renamed_) abandon();
    closeQuietly(fd_);
    releasePending(pendingSlot_);
}

void ReplaceWriter::requireOpen() const {
    if (renamed_ || abandoned_) throw DosError(BadFileNameOrNumber);
}

// The sealed bytes of a sealing writer, into its temporary file.
class ReplaceWriter::Sink : public CipherSink {
public:
    explicit Sink(ReplaceWriter& w) : w_(w) {}
    void write(const unsigned char* bytes, std::size_t n) override {
        w_.writeRaw(std::string_view(reinterpret_cast<const char*>(bytes), n));
    }

private:
    ReplaceWriter& w_;
};

void ReplaceWriter::write(std::string_view bytes) {
    requireOpen();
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

void ReplaceWriter::seal(SealKeys& keys) {
    requireOpen();
    if (size() != 0 || sealer_) throw DosError(IllegalFunctionCall);
    sink_ = std::make_unique<Sink>(*this);
    sealer_ = std::make_unique<SealedWriter>(*sink_, keys);
}

void ReplaceWriter::copyFrom(InFile& in, std::uint64_t length) {
    requireOpen();
    if (size() != 0) throw DosError(IllegalFunctionCall);
    in.seek(0);
    // Through secret memory: these may be the plain bytes of a sealed file.
    Secret piece(SealedChunkSize);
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
    // Written at the tracked offset, and counted only when whole: a failed
    // flush run again writes the same bytes to the same place.
    fileEnd_ = std::max(fileEnd_, flushed_ + bufLen_);
    if (!pwriteAll(fd_, buf_.get(), bufLen_, flushed_)) fail(errno, temp_);
    flushed_ += bufLen_;
    bufLen_ = 0;
}

void ReplaceWriter::undoTo(std::uint64_t to) {
    if (to >= flushed_) {
        bufLen_ = static_cast<std::size_t>(to - flushed_);
        return;
    }
    // Already in the file: what lies past `to` there is overwritten by
    // later writes or cut off at the commit.
    bufLen_ = 0;
    flushed_ = to;
}

void ReplaceWriter::copyFrom(int fd, std::uint64_t length) {
    requireOpen();
    if (size() != 0) throw DosError(IllegalFunctionCall);
    // Streamed through the buffer straight into the temporary file.
    char* buf = buf_.get();
    std::uint64_t off = 0;
    while (off < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBuf, length - off));
        ssize_t r = preadRetrying(fd, buf, want, off);
        if (r < 0) fail(errno, target_);
        if (r == 0) break;  // shorter than it was
        fileEnd_ = std::max(fileEnd_, off + static_cast<std::uint64_t>(r));
        if (!pwriteAll(fd_, buf, static_cast<std::size_t>(r), off)) fail(errno, temp_);
        off += static_cast<std::uint64_t>(r);
        flushed_ = off;
    }
}

void ReplaceWriter::commit() {
    if (committed_) return;
    if (abandoned_) throw DosError(BadFileNameOrNumber);
    faults_.check(Op::Close);
    // The final chunk; a failed one is written again by the retry.
    if (sealer_ && !renamed_) sealer_->finish();
    // Each step is done once; a failed step is where a retry starts again.
    if (!synced_) {
        flush();
        if (fileEnd_ > flushed_) {
            if (::ftruncate(fd_, static_cast<off_t>(flushed_)) != 0) fail(errno, temp_);
            fileEnd_ = flushed_;
        }
        if (::fsync(fd_) != 0) fail(errno, temp_);
        synced_ = true;
    }
    if (fd_ >= 0) {
        // The data is on the disk already; whatever close reports changes
        // nothing about it, and the descriptor is gone either way.
        ::close(fd_);
        fd_ = -1;
    }
    if (!renamed_) {
        if (!tempIsOurs()) throw DosError(DeviceIoError);
        if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno, target_);
        renamed_ = true;
        releasePending(pendingSlot_);
    }
    // The rename itself lasts only once the directory is on the disk too.
    const std::string dir = dirOf(target_);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) fail(errno, dir);
    int rc = ::fsync(dfd);
    int err = errno;
    ::close(dfd);
    // Some file systems cannot sync a directory; they have nothing to say.
    if (rc != 0 && err != EINVAL && err != ENOTSUP) fail(err, dir);
    committed_ = true;
}

void ReplaceWriter::abandon() {
    if (renamed_ || abandoned_) return;
    if (tempIsOurs()) ::unlink(temp_.c_str());
    closeQuietly(fd_);
    fd_ = -1;
    abandoned_ = true;
    releasePending(pendingSlot_);
}

// --------------------------------------------------------------------- Disk

std::unique_ptr<InFile> Disk::openForReading(const std::string& path) {
    faults_.check(Op::OpenRead);
    // Opened without blocking, so a FIFO or a device in the file's place is
    // refused at once instead of holding the run in open() for ever.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A socket cannot be opened at all (ENXIO): it is no file either.
        struct stat st {};
        if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) fail(EISDIR, path);
        fail(err, path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        fail(err, path);
    }
    if (!S_ISREG(st.st_mode)) {
        // A directory, FIFO, socket or device is no card file: the same
        // answer as for a directory.
        ::close(fd);
        fail(EISDIR, path);
    }
    return std::unique_ptr<InFile>(new InFile(fd, path, faults_));
}

namespace {

// The file a write to `path` replaces, and the mode the new one gets.
struct ReplaceTarget {
    std::string path;
    ReplaceWriter::Owner owner;
};

ReplaceTarget replaceTarget(const std::string& path) {
    ReplaceTarget t{finalTarget(path), {}};
    struct stat st {};
    if (::stat(t.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fail(EISDIR, t.path);
        // Renaming over a device or a pipe would replace it with a file.
        if (!S_ISREG(st.st_mode)) throw DosError(PathFileAccessError);
        // A file its owner made read-only stays unwritten, as the PC would
        // have it, even though the directory would let a rename through;
        // for root too, who may write anything: no write bit, no write.
        if ((st.st_mode & 0222) == 0) throw DosError(PermissionDenied);
        if (::access(t.path.c_str(), W_OK) != 0) fail(errno, t.path);
        t.owner = {st.st_mode & 07777, true, st.st_uid, st.st_gid};
    } else if (errno != ENOENT) {
        fail(errno, t.path);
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

std::unique_ptr<ReplaceWriter> Disk::openForReplace(const std::string& path) {
    faults_.check(Op::OpenWrite);
    const ReplaceTarget t = replaceTarget(path);
    return std::make_unique<ReplaceWriter>(t.path, t.owner, faults_);
}

std::unique_ptr<ReplaceWriter> Disk::openForAppend(const std::string& path) {
    faults_.check(Op::OpenWrite);
    const ReplaceTarget t = replaceTarget(path);
    if (isSealed(t.path)) {
        // Unsealed (passphrase and whole file checked) before anything is
        // made, then copied plain byte by plain byte into a new sealing.
        std::unique_ptr<InFile> old = openUnsealed(t.path);
        std::uint64_t keep = old->unsealedSize_;
        const std::uint64_t tailStart = keep > kEofMarkWindow ? keep - kEofMarkWindow : 0;
        old->seek(tailStart);
        for (std::uint64_t at = tailStart; at < keep; ++at) {
            if (old->get() == 26) {
                keep = at;
                break;
            }
        }
        auto w = std::make_unique<ReplaceWriter>(t.path, t.owner, faults_);
        w->seal(keys_);
        w->copyFrom(*old, keep);
        return w;
    }
    auto w = std::make_unique<ReplaceWriter>(t.path, t.owner, faults_);
    int in = ::open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT) return w;  // a missing file starts empty
        fail(errno, t.path);
    }
    struct InGuard {
        int fd;
        ~InGuard() { ::close(fd); }
    } guard{in};
    struct stat st {};
    if (::fstat(in, &st) != 0) fail(errno, t.path);
    w->copyFrom(in, dataLength(in, static_cast<std::uint64_t>(st.st_size), t.path));
    return w;
}

void Disk::requirePassphrase() {
    if (keys_.hasPassphrase()) return;
    if (prompt_) prompt_(keys_);
    if (!keys_.hasPassphrase()) throw SealError(SealFault::WrongPassphrase);
}

std::unique_ptr<InFile> Disk::openUnsealed(const std::string& path) {
    std::unique_ptr<InFile> in = openForReading(path);
    if (!in->sealed()) return in;
    // The header first: a damaged or newer file asks for no passphrase.
    const SealedHeader header = in->readSealHeader();
    requirePassphrase();
    try {
        in->unseal(header, keys_);
    } catch (const SealError& e) {
        if (e.fault() == SealFault::WrongPassphrase) keys_.forget();
        throw;
    }
    return in;
}

std::unique_ptr<ReplaceWriter> Disk::openSealedForReplace(const std::string& path) {
    requirePassphrase();
    std::unique_ptr<ReplaceWriter> w = openForReplace(path);
    w->seal(keys_);
    return w;
}

bool Disk::isSealed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char first[SealedMagicSize];
    const ssize_t r = preadRetrying(fd, first, sizeof first, 0);
    ::close(fd);
    return r > 0 && looksSealed(std::string_view(first, static_cast<std::size_t>(r)));
}

void Disk::remove(const std::string& path) {
    faults_.check(Op::Remove);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail(EISDIR, path);
    if (::unlink(path.c_str()) != 0) fail(errno, path);
}

}  // namespace dos
