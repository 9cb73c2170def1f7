#include "dos/replace_writer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/cp437.hpp"
#include "dos/error.hpp"
#include "dos/lock_holders.hpp"

namespace dos {

namespace {

// Whether another run holds the lock of an append in place on the file
// `name` in `dir`. Anyone who may read the file may lock it: only a lock of
// the user's own (or of the file's owner) is such a run's.
bool appendedInPlace(int dir, const std::string& name) noexcept {
    const Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK && lockedByOneOfUs(fd.get());
}

}  // namespace

std::string anotherRunWrites(const Folder& folder, const std::string& name) {
    return rowNaming("Another run is writing ", folder.pathOf(name), {});
}

void takeWritersLock(TempFile& temp, const Folder& folder, const std::string& name, FaultSeam& faults) {
    if (!temp.create(&faults)) fail(errno, folder.pathOf(name));  // named as the person knows it
    if (anotherWriterOf(folder.fd(), name, temp.name()) || appendedInPlace(folder.fd(), name)) {
        temp.abandon();
        throw DosError(PermissionDenied, anotherRunWrites(folder, name));
    }
}

ReplaceWriter::ReplaceWriter(Folder folder, std::string name, FaultSeam& faults)
    : folder_(std::move(folder)), name_(std::move(name)), temp_(folder_.fd(), name_, folder_.path()),
      faults_(faults), buf_(new char[kBuf]) {
    takeWritersLock(temp_, folder_, name_, faults_);
}

void ReplaceWriter::makePlainAndPrivate() {
    requireOpen();
    private_ = true;
    mustSeal_ = false;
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
        if (!replay_) fail(errno, folder_.pathOf(name_));
    }
    if (!pwriteAll(replay_.get(), buf_.get(), bufLen_, flushed_)) fail(errno, folder_.pathOf(name_));
    // Written at the tracked offset, and counted only when whole: a failed
    // flush run again writes the same bytes to the same place.
    fileEnd_ = std::max(fileEnd_, flushed_ + bufLen_);
    if (!pwriteAll(fd(), buf_.get(), bufLen_, flushed_)) fail(errno, folder_.pathOf(name_));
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
        if (!pwriteAll(temp_.fd(), buf, static_cast<std::size_t>(r), off)) fail(errno, folder_.pathOf(name_));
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
            if (r > 0 && !pwriteAll(fd(), buf_.get(), static_cast<std::size_t>(r), at + done)) fail(errno, folder_.pathOf(name_));
        } else if (r < 0) {
            fail(errno, folder_.pathOf(name_));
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
        if (r < 0) fail(errno, folder_.pathOf(name_));
        if (r == 0) throw DosError(DeviceIoError);  // the old file was cut short behind our back
        if (!pwriteAll(fd(), buf, static_cast<std::size_t>(r), off)) fail(errno, folder_.pathOf(name_));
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
            if (::ftruncate(fd(), static_cast<off_t>(flushed_)) != 0) fail(errno, folder_.pathOf(name_));
            fileEnd_ = flushed_;
        }
        // Only now: until the commit it waited, owner-only, at any prompt.
        giveOwnerAndMode();
        // Whatever the failed sync lost, the retry writes it again first.
        rewrite_ = true;
        faults_.check(Op::Sync);
        if (::fsync(fd()) != 0) fail(errno, folder_.pathOf(name_));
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
        // Kept unless someone else could have planted it: in a folder that
        // only its owner may write, whoever the file's owner is, they are
        // the one whose card file it is (root adding a card to a user's file
        // leaves it the user's); in a shared one, only a file of the user's
        // or of the folder's owner (any other was refused at the open; this
        // is one put there since).
        struct stat dir {};
        const bool looked = ::fstat(folder_.fd(), &dir) == 0;
        const bool keepOwner = old.st_uid == ::geteuid() ||
                               (looked && (old.st_uid == dir.st_uid || !isSharedFolder(dir)));
        struct stat now {};
        if (::fstat(fd, &now) != 0) fail(errno, folder_.pathOf(name_));
        if (keepOwner && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
            // Root always may; anyone else may at most keep the group (one
            // of their own), and otherwise the file becomes theirs, as any
            // file they write does.
            if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM &&
                ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
                // Not the group either: the file stays the writer's.
            }
            if (::fstat(fd, &now) != 0) fail(errno, folder_.pathOf(name_));
        }
        // The group's bits were given to the old group, not to this one; a
        // file that becomes the user's was another's, whose choice of who
        // may read it is not the user's: owner-only, as a new file.
        if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(070);
        if (!keepOwner || private_) mode &= 0600;
    }
    // After the owner, whose change may clear bits.
    if (::fchmod(fd, mode) != 0) fail(errno, folder_.pathOf(name_));
}

bool ReplaceWriter::replaces(const InFile& in) const {
    return in.isNamedBy(folder_.fd(), name_);
}

std::unique_ptr<InFile> ReplaceWriter::openTarget() const {
    Fd fd = openInFolder(folder_.fd(), name_, folder_.pathOf(name_), O_RDONLY | O_NONBLOCK | O_NOCTTY);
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

}  // namespace dos
