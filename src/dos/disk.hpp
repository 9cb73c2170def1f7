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
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/error.hpp"
#include "dos/faults.hpp"
#include "dos/fd.hpp"
#include "dos/temp_file.hpp"
#include "sealed/sealed.hpp"

namespace dos {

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
    InFile(Fd fd, std::string path, FaultSeam& faults);
    bool refill();
    sealed::SealedHeader readSealHeader();
    void unseal(const sealed::SealedHeader& header, sealed::SealKeys& keys);

    class Source;
    Fd fd_;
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
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // The path of a file in it, for messages and codes.
    std::string pathOf(std::string_view name) const;

private:
    Fd fd_;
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
    // The temporary file's path, for messages and tests; "" for none.
    virtual std::string temporaryPath() const = 0;
};

// The new contents of a file, written to a temporary file (TempFile) and
// renamed over it at the commit. Its temporary file is also the writer's
// lock: from the moment the writer exists until it is committed or
// abandoned, no other run replaces the file, so what the writer reads
// through openTarget() is the version it replaces. A second writer of the
// same file, in this run or another, is "Permission denied" (70: locked by
// another program) until the first is done.
class ReplaceWriter : public OutFile {
public:
    // Creates the temporary file that replaces the file `name` in `folder`
    // (the file itself: links are followed by the caller) and takes the
    // writer's lock on it; leftovers of killed runs for it are removed.
    ReplaceWriter(Folder folder, std::string name, FaultSeam& faults);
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

    // The file this writer replaces, to read its old contents (as they are
    // on the disk: a sealed file's sealed bytes); nullptr when there is none
    // yet. Under the writer's lock, this is the version the commit
    // replaces: a command that reads the file it rewrites through here
    // loses nothing another run wrote.
    std::unique_ptr<InFile> openTarget() const;
    // Whether the file this writer replaces is the one `in` reads: another
    // run may have replaced it between the two opens (until this writer
    // exists, nothing keeps it as it is).
    bool replaces(const InFile& in) const override;
    std::string temporaryPath() const override { return temp_.path(); }

    // The new file is its user's alone (at most the owner's bits of the old
    // one's mode): for plain bytes that were sealed until now.
    void makePrivate();

    // A writer of a file the run opened sealed writes only sealed: throws
    // SealError(WouldBePlain) while it is not sealing.
    void requireSealedIfMeant() const;

    // Flush, give the new file its owner and mode (those of the file it
    // replaces, see Disk::openForReplace), sync, rename over the target,
    // sync the directory. Retryable.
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
    void giveOwnerAndMode();
    int fd() const { return temp_.fd(); }

    class Sink;

    static constexpr std::size_t kBuf = 1 << 16;
    Folder folder_;
    std::string name_;   // the file renamed over (a symlink's final target)
    TempFile temp_;
    FaultSeam& faults_;
    std::unique_ptr<char[]> buf_;
    std::size_t bufLen_ = 0;
    std::uint64_t flushed_ = 0;  // bytes of the new contents already in temp_
    std::uint64_t fileEnd_ = 0;  // how far temp_ may hold bytes (a failed or undone flush)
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
    Fd source_;
    std::vector<Copied> copied_;
    Fd replay_;
    bool rewrite_ = false;
    bool synced_ = false;
    bool renamed_ = false;
    bool committed_ = false;
    bool abandoned_ = false;
    bool private_ = false;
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
    std::string temporaryPath() const override { return copy_ ? copy_->temporaryPath() : std::string(); }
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
    Fd fd_;  // in place: the file, locked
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

    // New contents for `path`, empty to start with, and the writer's lock on
    // it (see ReplaceWriter). For a file this run has opened sealed the
    // writer must be sealed (seal()) before it takes any byte, or it throws
    // SealError(WouldBePlain) and writes nothing. A new file gets mode 0600
    // whatever the umask; a replaced one keeps its mode with no bit added
    // (the group's bits go when its group cannot be kept), set just before
    // the rename, and its owner and group only when its owner is the user or
    // the folder's owner (and the process may set them); another's file
    // becomes the user's, with at most the owner's bits. A symlink is
    // followed (the link stays and its target is replaced), except where
    // the kernel's protected_symlinks rule would not follow it: in a sticky
    // folder that anyone may write, only a link of the folder's owner or of
    // the user is followed; any other is a bad file name (64), and a file of
    // anyone else is write-protected (70). Reading follows the same rules.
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
    // look and the removal (one at work is locked by another program, 70).
    bool removeVersion(const std::string& path, const FileVersion& read);

    // Removes the temporary files that killed runs left in the folder of
    // `path` (see removeStaleTemporaries); says nothing when there are none
    // or they cannot be removed.
    void removeStaleTemporaries(const std::string& path) noexcept;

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
    // Whether `path` is a sealed file; false when there is none. A file that
    // is there but cannot be opened or read is its DosError, never "plain".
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

// Where the file `path` is: its folder, open, and its name there, which is
// not a link (or names nothing yet). Links on the way and at the end are
// followed by the shared folders' rule (BadFileName otherwise); a dangling
// link gives where it points, which a write creates.
struct Location {
    Folder folder;
    std::string name;
};
Location locateFile(const std::string& path);

// Opens the folder `dir` as the disk does for a file's: a link on the way
// is followed only by the shared folders' rule (BadFileName otherwise).
Folder openFolderAt(const std::string& dir);

// Writes all of `bytes` to `fd` where it stands, again after a signal or a
// short write; false with errno set when it cannot. A write that takes
// nothing fails as a full disk (ENOSPC) rather than being tried for ever.
bool writeAll(int fd, std::string_view bytes);

}  // namespace dos
