#include "dos/append_writer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "dos/ending.hpp"
#include "dos/error.hpp"
#include "dos/lock_holders.hpp"

namespace dos {

AppendPoint appendPointOf(int fd, std::uint64_t size, const std::string& path) {
    // The first character 26 of the file, wherever it lies: the readers stop
    // there.
    char block[64 * 1024];
    for (std::uint64_t at = 0; at < size;) {
        const ssize_t r = preadRetrying(fd, block, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, size - at)), at);
        if (r < 0) fail(errno, path);
        if (r == 0) break;
        if (const void* eof = std::memchr(block, 26, static_cast<std::size_t>(r))) {
            const std::uint64_t mark = at + static_cast<std::uint64_t>(static_cast<const char*>(eof) - block);
            return {mark, size - mark > kEofMarkWindow};
        }
        at += static_cast<std::uint64_t>(r);
    }
    return {size, false};
}

AppendPoint appendPointOf(InFile& in, std::uint64_t size) {
    in.seek(0);
    for (std::uint64_t at = 0; at < size; ++at) {
        const int c = in.get();
        if (c < 0) break;
        if (c == 26) return {at, size - at > kEofMarkWindow};
    }
    return {size, false};
}

namespace {

// The longest last line looked at for a join: a record is far shorter.
constexpr std::size_t kLastLineMost = 64 * 1024;

// An append in place caught by an ending signal between its first byte and
// its sync: the clean-up puts the file back as it was. Async-signal-safe.
void undoInPlace(void* context) noexcept {
    const auto* u = static_cast<const InPlaceUndo*>(context);
    if (u->tailSize > 0) pwriteAll(u->fd, u->tail, u->tailSize, u->end);
    if (::ftruncate(u->fd, static_cast<off_t>(u->size)) == 0) ::fsync(u->fd);
}

// Where the file system cannot reserve room (ext2, an ext4 file without
// extents), whether it has the blocks the file grows by, with one more for
// each 256 of them for the file's own block lists. Root may take the blocks
// kept for it.
bool hasRoomFor(int fd, std::uint64_t size, std::uint64_t newSize) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0 || vfs.f_frsize == 0) return true;  // not known: the write will tell
    const std::uint64_t block = vfs.f_frsize;
    const std::uint64_t have = (size + block - 1) / block;
    const std::uint64_t need = (newSize + block - 1) / block;
    if (need <= have) return true;
    const std::uint64_t more = need - have;
    const std::uint64_t free = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    return more + more / 256 + 1 <= free;
}

}  // namespace

AppendWriter::AppendWriter(Folder folder, std::string name, std::string path, FaultSeam& faults,
                           std::unique_ptr<ReplaceWriter> copy, bool exists, LineJoin join)
    : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)), faults_(faults),
      copy_(std::move(copy)), exists_(exists), join_(join) {}

std::string AppendWriter::joinAt(int fd, std::uint64_t at) {
    if (join_ == nullptr || at == 0) return {};
    const std::uint64_t from = at > kLastLineMost ? at - kLastLineMost : 0;
    std::string before(static_cast<std::size_t>(at - from), '\0');
    const ssize_t r = preadRetrying(fd, before.data(), before.size(), from);
    if (r < 0) fail(errno, path_);
    before.resize(static_cast<std::size_t>(r));
    if (before.empty() || before.back() == '\n') return {};
    const std::size_t lf = before.rfind('\n');
    return join_(lf == std::string::npos ? std::string_view(before) : std::string_view(before).substr(lf + 1));
}

void AppendWriter::keepAroundCopy(InFile& old, AppendPoint point, std::uint64_t size) {
    if (join_ != nullptr && point.at > 0) {
        const std::uint64_t from = point.at > kLastLineMost ? point.at - kLastLineMost : 0;
        sealed::Secret before(static_cast<std::size_t>(point.at - from));
        old.seek(from);
        for (std::uint64_t at = from; at < point.at; ++at) {
            const int c = old.get();
            if (c < 0) break;
            before.append(static_cast<unsigned char>(c));
        }
        const std::string_view b = before.view();
        if (!b.empty() && b.back() != '\n') {
            const std::size_t lf = b.rfind('\n');
            joining_ = join_(lf == std::string_view::npos ? b : b.substr(lf + 1));
        }
    }
    if (!point.keepsRest) return;
    sealedRest_ = std::make_unique<sealed::Secret>(static_cast<std::size_t>(size - point.at));
    old.seek(point.at);
    for (std::uint64_t at = point.at; at < size; ++at) {
        const int c = old.get();
        if (c < 0) break;
        sealedRest_->append(static_cast<unsigned char>(c));
    }
}

void AppendWriter::keepAroundCopy(int fd, AppendPoint point, std::uint64_t size) {
    joining_ = joinAt(fd, point.at);
    if (!point.keepsRest) return;
    rest_.resize(static_cast<std::size_t>(size - point.at));
    const ssize_t r = preadRetrying(fd, rest_.data(), rest_.size(), point.at);
    if (r < 0) fail(errno, path_);
    rest_.resize(static_cast<std::size_t>(r));
}

AppendWriter::~AppendWriter() {
    if (!committed_) abandon();
}

void AppendWriter::requireOpen() const {
    if (committed_ || abandoned_) throw DosError(BadFileNameOrNumber);
}

void AppendWriter::write(std::string_view bytes) {
    requireOpen();
    if (copy_) {
        // The join before the first new bytes, once: each write is all or
        // nothing, so a retry writes neither twice.
        if (!joined_ && !joining_.empty()) copy_->write(joining_);
        joined_ = true;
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
            if (!restWritten_ && (!rest_.empty() || sealedRest_)) {
                copy_->write(sealedRest_ ? sealedRest_->view() : std::string_view(rest_));
                restWritten_ = true;
            }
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
    Fd fd = openInFolder(folder_.fd(), name_, path_, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (!fd) fail(errno, path_);
    struct stat st {};
    int err = ::fstat(fd.get(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
    if (err == 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) err = errno;
    // A lock another user took (anyone who may read the file may) holds no
    // run back: the append goes on without the file's lock, the writers of
    // the user's own still kept out by their temporary files' locks.
    if (err == EWOULDBLOCK && !lockedByOneOfUs(fd.get())) err = 0;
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
    const AppendPoint point = appendPointOf(fd_.get(), size, path_);
    const std::uint64_t end = point.at;
    // What the new bytes overwrite (an end mark and what follows it, or all
    // that an early one begins), to put back should they fail.
    std::string tail(static_cast<std::size_t>(size - end), '\0');
    if (!tail.empty()) {
        const ssize_t r = preadRetrying(fd_.get(), tail.data(), tail.size(), end);
        if (r < 0) fail(errno, path_);
        tail.resize(static_cast<std::size_t>(r));
    }
    std::string bytes = joinAt(fd_.get(), end) + added_;
    if (point.keepsRest) bytes += tail;
    const std::uint64_t newSize = end + bytes.size();
    // A full disk or a file-size limit is found before a byte is written, so
    // that the write cannot stop part way for want of room (only a failing
    // device can still make it do so, and then it is cut back at once): the
    // room is taken first where the file system can, and otherwise its free
    // blocks are counted; the limit is looked at.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && newSize > limit.rlim_cur)
        fail(EFBIG, path_);
    if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end), static_cast<off_t>(bytes.size())) != 0) {
        const int err = errno;
        if (err != EOPNOTSUPP && err != ENOSYS) {
            cutBack(end, tail, size);  // what it may have taken past the end goes back
            fail(err, path_);
        }
        if (!hasRoomFor(fd_.get(), size, newSize)) fail(ENOSPC, path_);
    }
    // Where the old bytes reach past the new ones, an end mark after the new
    // bytes keeps the rest unread until the cut that drops it.
    if (newSize < size) bytes.push_back('\x1a');
    // From the first byte to the sync, an ending signal puts the file back.
    undo_ = {fd_.get(), end, tail.data(), tail.size(), size};
    const Cleanup undo(undoInPlace, &undo_);
    int err = pwriteAll(fd_.get(), bytes.data(), bytes.size(), end) ? 0 : errno;
    if (err == 0 && newSize < size && ::ftruncate(fd_.get(), static_cast<off_t>(newSize)) != 0) err = errno;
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

}  // namespace dos
