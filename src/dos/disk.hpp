#pragma once
// Files as the program uses them: read a byte at a time, replace a file whole,
// remove a file. Every failure is a dos::DosError with the PC's code.
//
// A file is replaced whole. ReplaceWriter writes a temporary file beside the
// target, flushes it to disk and renames it over the target, so a run killed
// at any moment leaves the old file or the new one, never a mix. The one
// write in place is an append that cannot take that road (AppendWriter).
// Every operation can be retried after a failure and then leaves the result
// exactly as if the first attempt had succeeded.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/error.hpp"
#include "sealed/sealed.hpp"

namespace dos {

// What a fault can be injected into.
enum class Op {
    OpenRead,      // opening an existing file for reading
    OpenWrite,     // creating the temporary file of a replacement or an append
    Read,          // filling the read buffer
    Write,         // one write() call on a ReplaceWriter or an AppendWriter
    Close,         // committing a writer (flush, sync, rename)
    Sync,          // the fsync of a writer's file (temporary or appended to), its data written
    Remove,        // removing a file
    PrinterOpen,   // opening the printer channel
    PrinterWrite,  // delivering a print job
};

// Test seam: make the next `times` operations of a kind fail with `code`.
// Lives in each Disk, so programs running side by side do not share it.
class FaultSeam {
public:
    void inject(Op op, Code code, int times = 1);
    // Throws DosError when a fault is armed for op; otherwise does nothing.
    void check(Op op);
    bool armed() const { return !faults_.empty(); }

private:
    struct Fault {
        Code code;
        int times;
    };
    std::map<Op, Fault> faults_;
};

// Which file, in which state: another run's replacement of it is another
// file (a new inode), a write in place gives it another size or change time.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileVersion&) const = default;
};

class InFile {
public:
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    ~InFile();

    // Next byte, or -1 at the physical end. Consumes nothing.
    int peek() {
        if (pos_ == len_ && !refill()) return -1;
        return static_cast<unsigned char>(data_[pos_]);
    }
    // Next byte, or -1 at the physical end.
    int get() {
        if (pos_ == len_ && !refill()) return -1;
        return static_cast<unsigned char>(data_[pos_++]);
    }
    // The bytes read ahead and not consumed yet, reading the next block first
    // when there are none; empty at the physical end. Consumes nothing: the
    // block is good until the next call that moves or refills the file.
    std::string_view peekBlock() {
        if (pos_ == len_ && !refill()) return {};
        return {data_ + pos_, len_ - pos_};
    }
    // Consumes `n` bytes of what peekBlock() gave.
    void skip(std::size_t n) { pos_ += std::min(n, len_ - pos_); }
    // Offset of the next byte; seek() goes back to an offset told before, so a
    // retried read starts again where it first started.
    std::uint64_t tell() const { return bufStart_ + pos_; }
    void seek(std::uint64_t offset);
    const std::string& path() const { return path_; }
    // The file begins with the sealed mark. Opened by openUnsealed, its
    // bytes are the plain ones; opened by openForReading, the sealed ones.
    bool sealed() const { return sealed_; }
    // Whether `name` in the open folder `folder` is (still) this file.
    bool isNamedBy(int folder, const std::string& name) const;
    // The file as it is now, to tell later whether its name still gives it.
    FileVersion version() const;

private:
    friend class Disk;
    friend class ReplaceWriter;
    InFile(int fd, std::string path, FaultSeam& faults);
    bool refill();
    sealed::SealedHeader readSealHeader();
    void unseal(const sealed::SealedHeader& header, sealed::SealKeys& keys);

    class Source;
    int fd_;
    std::string path_;
    FaultSeam& faults_;
    std::unique_ptr<char[]> buf_;
    const char* data_ = nullptr;  // buf_, or the plain chunk of a sealed file
    bool sealed_ = false;
    std::unique_ptr<Source> source_;
    std::unique_ptr<sealed::SealedReader> unsealer_;
    std::uint64_t unsealedSize_ = 0;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t bufStart_ = 0;
};

// An open folder. Files are found, made and renamed in it by name, so a
// folder renamed or replaced meanwhile changes nothing about which file is
// meant.
class Folder {
public:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    ~Folder();
    int fd() const { return fd_; }
    // The path of a file in it, for messages and codes.
    std::string pathOf(std::string_view name) const;

private:
    int fd_;
    std::string path_;
};

// What a command writes a file through: nothing of it counts until commit().
class OutFile {
public:
    virtual ~OutFile() = default;
    // All or nothing: a write that fails is undone, so the same write run
    // again adds its bytes once.
    virtual void write(std::string_view bytes) = 0;
    // Retryable.
    virtual void commit() = 0;
    // Drop what was written; the file stays as it was.
    virtual void abandon() = 0;
    virtual bool sealing() const = 0;
    // Whether the file written is the one `in` reads (another run may have
    // replaced it meanwhile).
    virtual bool replaces(const InFile& in) const = 0;
};

class ReplaceWriter : public OutFile {
public:
    // Who the new file belongs to and its permission bits, whatever the
    // umask: those of the file it replaces, or a new file's.
    struct Owner {
        unsigned mode = 0600;
        bool keepOwner = false;  // give it uid and gid where the process may
        unsigned uid = 0;
        unsigned gid = 0;
    };
    // Creates the temporary file that replaces the file `name` in `folder`
    // (the file itself: links are followed by the caller). A temporary file
    // left by a killed run is removed first.
    ReplaceWriter(Folder folder, std::string name, const Owner& owner, FaultSeam& faults);
    ReplaceWriter(const ReplaceWriter&) = delete;
    ReplaceWriter& operator=(const ReplaceWriter&) = delete;
    ~ReplaceWriter();  // an uncommitted writer removes its temporary file

    // Starts the new contents as a copy of the first `length` bytes of the
    // open file `fd`, or of all of it when it is shorter. Only on a writer
    // nothing was written to yet. Not the caller's writing: it meets no
    // write faults.
    void copyFrom(int fd, std::uint64_t length);
    // The same from the start of an open file (a sealed one's plain bytes).
    void copyFrom(InFile& in, std::uint64_t length);

    // Appends bytes to the new contents. All or nothing: a write that fails
    // part way is undone, so the same write run again adds its bytes once.
    void write(std::string_view bytes) override;
    // Appends `length` bytes of the plain file `in` from offset `from`, copied
    // by the kernel without passing through this process, and kept there for
    // a rewrite after a failed sync. A write as above: all or nothing. Not
    // for a sealed file or a sealing writer; every range from the same file.
    void copyRange(const InFile& in, std::uint64_t from, std::uint64_t length);
    void put(unsigned char byte) {
        if (bufLen_ == kBuf || faultsArmed() || sealer_) {
            char c = static_cast<char>(byte);
            write(std::string_view(&c, 1));
            return;
        }
        buf_[bufLen_++] = static_cast<char>(byte);
    }
    // Length of the new contents so far (the plain bytes, when sealing).
    std::uint64_t size() const { return sealer_ ? sealer_->mark() : flushed_ + bufLen_; }

    // From here on the new contents are sealed: what is written is plain,
    // what reaches the file is sealed with a fresh salt and stream. Only on a
    // writer nothing was written to yet; derives the new key (SealError).
    void seal(sealed::SealKeys& keys);
    bool sealing() const override { return sealer_ != nullptr; }

    // Opens the file this writer replaces, to read its old contents; -1 when
    // there is none yet.
    int openTarget() const;
    // Whether the file this writer replaces is the one `in` reads: another
    // run may have replaced it between the two opens (until this writer
    // exists, nothing keeps it as it is).
    bool replaces(const InFile& in) const override;

    // The new file is its user's alone (0600), whatever the old one's mode:
    // for plain bytes that were sealed until now.
    void makePrivate();

    // A writer of a file the run opened sealed writes only sealed: throws
    // SealError(WouldBePlain) while it is not sealing.
    void requireSealedIfMeant() const;

    // Flush, sync, rename over the target, sync the directory. Retryable.
    void commit() override;
    // Drop the new contents; the target stays as it was.
    void abandon() override;
    bool committed() const { return committed_; }
    // Whether the new file is in the target's place (the commit may still
    // have the folder's sync to do).
    bool renamed() const { return renamed_; }

private:
    friend class Disk;
    bool faultsArmed() const { return faults_.armed(); }
    void flush();
    void append(std::string_view bytes);
    void undoTo(std::uint64_t size);
    void rewriteFromStart();
    void requireOpen() const;
    void writeRaw(std::string_view bytes);

    class Sink;

    static constexpr std::size_t kBuf = 1 << 16;
    Folder folder_;
    std::string name_;   // the file renamed over (a symlink's final target)
    std::string tempName_;
    std::string temp_;   // its path, for messages and codes
    int fd_ = -1;
    FaultSeam& faults_;
    std::unique_ptr<char[]> buf_;
    std::size_t bufLen_ = 0;
    std::uint64_t flushed_ = 0;  // bytes of the new contents already in temp_
    std::uint64_t fileEnd_ = 0;  // how far temp_ may hold bytes (a failed or undone flush)
    int pendingSlot_ = -1;       // where the signal handler finds temp_
    // What a rewrite after a failed sync needs: the bytes copied from the
    // old file stay there (source_, at the places `copied_` lists, in the
    // order of the new contents) and the rest, as they reached the temporary
    // file, in an anonymous memory file (replay_, at the same offsets), not
    // on the disk whose sync failed.
    struct Copied {
        std::uint64_t at;    // in the new contents
        std::uint64_t from;  // in source_
        std::uint64_t length;
    };
    int source_ = -1;
    std::vector<Copied> copied_;
    int replay_ = -1;
    bool rewrite_ = false;
    bool synced_ = false;
    bool renamed_ = false;
    bool committed_ = false;
    bool abandoned_ = false;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<sealed::SealedWriter> sealer_;
    bool mustSeal_ = false;
};

// An append to a file. As a rule the new contents are a copy of the old
// ones with the new bytes after them (a ReplaceWriter), so a kill leaves the
// old file or the new one. Where that copy cannot be made, because the
// folder takes no new file or the disk has no room for a second copy, the
// file is appended to in place at the commit: the new bytes in one write
// after its data, then synced, and on a failed write or sync the file is cut
// back to what it was (its old bytes, its old length). A kill then leaves the
// old file or its data followed by the new bytes, as a reader sees them. A
// sealed file always takes the copy. An append of nothing leaves an existing
// file as it was, byte for byte, and creates a missing one empty.
class AppendWriter : public OutFile {
public:
    AppendWriter(const AppendWriter&) = delete;
    AppendWriter& operator=(const AppendWriter&) = delete;
    ~AppendWriter() override;

    void write(std::string_view bytes) override;
    void commit() override;
    void abandon() override;
    bool sealing() const override { return copy_ && copy_->sealing(); }
    bool replaces(const InFile& in) const override;
    // Whether the bytes go in place (so far: a copy whose commit finds no
    // room changes to it).
    bool inPlace() const { return !copy_; }

private:
    friend class Disk;
    AppendWriter(Folder folder, std::string name, std::string path, FaultSeam& faults,
                 std::unique_ptr<ReplaceWriter> copy, bool exists);
    void requireOpen() const;
    void openInPlace();
    void requireNoOtherWriter();
    void commitInPlace();
    void cutBack(std::uint64_t end, std::string_view tail, std::uint64_t size) noexcept;

    Folder folder_;
    std::string name_;
    std::string path_;  // for messages and codes
    FaultSeam& faults_;
    std::unique_ptr<ReplaceWriter> copy_;  // none: in place
    bool exists_;                          // the file was there at the open
    // The bytes appended, for writing in place; never a sealed file's.
    std::string added_;
    bool wrote_ = false;
    int fd_ = -1;  // in place: the file, locked
    bool committed_ = false;
    bool abandoned_ = false;
};

// A sealed file was to be read or written with no passphrase held. Whoever
// asked for the file asks for the passphrase, holds it in the disk's
// sealKeys() and tries again; an open leaves nothing open meanwhile.
struct PassphraseNeeded {};

class Disk {
public:
    FaultSeam& faults() { return faults_; }

    // A missing file is 53, a missing directory 76.
    std::unique_ptr<InFile> openForReading(const std::string& path);

    // New contents for `path`, empty to start with. For a file this run has
    // opened sealed the writer must be sealed (seal()) before it takes any
    // byte, or it throws SealError(WouldBePlain) and writes nothing. A new file gets mode 0600
    // whatever the umask; a replaced one keeps its mode, and its owner and
    // group where the process may set them. A symlink is followed (the link
    // stays and its target is replaced), except where the kernel's
    // protected_symlinks rule would not follow it: in a sticky folder that
    // anyone may write, only a link of the folder's owner or of the user
    // is followed; any other is a bad file name (64). Reading follows links
    // by the same rule.
    std::unique_ptr<ReplaceWriter> openForReplace(const std::string& path);

    // An append (see AppendWriter): what is written goes after the file's
    // data; a character 26 within the last 128 bytes and everything after it
    // are left out, so appended data overwrites it. A missing file starts
    // empty.
    std::unique_ptr<AppendWriter> openForAppend(const std::string& path);

    // A missing file is 53.
    void remove(const std::string& path);
    // Removes `path` as remove() does, but only while it is still the file
    // `read` was taken from, in the same state; false, and the file kept,
    // when the name now gives another file or the file has changed. Holds
    // the writer's lock meanwhile, so no other run replaces it between the
    // look and the removal (one at work is Disk not ready, 71).
    bool removeVersion(const std::string& path, const FileVersion& read);

    // Removes the temporary file that a killed run left beside `path`,
    // unless a live writer holds it; says nothing when there is none or it
    // cannot be removed.
    void removeStaleTemporary(const std::string& path) noexcept;

    // Sealed files. openUnsealed reads a sealed file as its plain bytes and
    // any other file as openForReading does; before the first byte it has
    // checked the passphrase held in sealKeys() and authenticated the whole
    // file, so a damaged file gives no byte at all. openForAppend keeps a
    // sealed file sealed. With no passphrase held these throw
    // PassphraseNeeded, once the header has been found sound (a damaged
    // file asks for nothing); otherwise SealError, and a wrong passphrase is
    // forgotten, so that the next open needs it again.
    std::unique_ptr<InFile> openUnsealed(const std::string& path);
    // As openForReplace, sealed with the passphrase held (PassphraseNeeded
    // when there is none).
    std::unique_ptr<ReplaceWriter> openSealedForReplace(const std::string& path);
    // Whether `path` is a sealed file; false when it cannot be read at all.
    bool isSealed(const std::string& path);

    sealed::SealKeys& sealKeys() { return keys_; }

    // An open sealed file read from now on as its plain bytes, as
    // openUnsealed gives it; for a caller that must hold the file it read.
    // Throws as openUnsealed does; after PassphraseNeeded the file is still
    // open and is unsealed by a second call.
    void unseal(InFile& in);

private:
    void requirePassphrase();
    std::unique_ptr<ReplaceWriter> writerFor(const std::string& path);

    FaultSeam faults_;
    sealed::SealKeys keys_;
    // Every file this run has opened sealed, by the path it was opened by:
    // it is never written in plain text by this run, whatever it became
    // meanwhile (emptied, swapped for a plain file, its mark changed).
    std::set<std::string> sealedPaths_;
};

// Name of the temporary file that replaces `target` (also what a killed
// run may have left behind, removed when the data path is set and by the
// next write). A writer holds an flock on it while it is live.
std::string tempNameFor(const std::string& target);

// Writes all of `bytes` to `fd` where it stands, again after a signal or a
// short write; false with errno set when it cannot. A write that takes
// nothing fails as a full disk (ENOSPC) rather than being tried for ever.
bool writeAll(int fd, std::string_view bytes);

// Creates the temporary file `name` in the open folder `dir` (0600, never
// through a link) and returns it locked: the lock, held until the file is
// renamed or removed, is what tells a live writer's temporary file from one
// a killed run left, which is removed on the way. -1 with errno set when it
// cannot be made; EWOULDBLOCK when a live writer holds the name.
int createLockedTemp(int dir, const std::string& name) noexcept;

// For the terminal's SIGINT/SIGTERM handler, so a run stopped by a signal
// leaves no temporary file: unlinks the temporary file of every ReplaceWriter
// not yet renamed into place. Async-signal-safe (it reads fixed buffers set
// while a writer is uncommitted and calls only unlink). The one piece of
// process-wide state of the disk, because a signal handler can reach nothing
// else; the next write removes anything it misses anyway.
void removePendingTempFiles() noexcept;
// The first of those temporary files, or nullptr; also async-signal-safe.
const char* pendingTempFile() noexcept;

// A temporary file written by other means than a ReplaceWriter (`name` in
// the open folder `folder`, `path` for the reports), removed by
// removePendingTempFiles() like a writer's until it is released.
class PendingTempFile {
public:
    PendingTempFile(int folder, const std::string& name, const std::string& path);
    ~PendingTempFile() { release(); }
    PendingTempFile(const PendingTempFile&) = delete;
    PendingTempFile& operator=(const PendingTempFile&) = delete;
    // It was renamed into place or removed: no longer a signal's to remove.
    void release() noexcept;

private:
    int slot_ = -1;
};

}  // namespace dos
