#pragma once
// The new contents of a file, replacing it whole at the commit, and what
// every writer of a file is (OutFile).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/faults.hpp"
#include "dos/fd.hpp"
#include "dos/folder.hpp"
#include "dos/in_file.hpp"
#include "dos/temp_file.hpp"
#include "sealed/sealed.hpp"

namespace dos {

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

    // The new file holds the plain bytes of a file that was sealed until
    // now, by the user's own choice (`walletward unseal`): written plain
    // although the file was opened sealed or is remembered sealed, and its
    // user's alone (at most the owner's bits of the old one's mode).
    void makePlainAndPrivate();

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

// The detail of a file locked by another program.
std::string anotherRunWrites(const Folder& folder, const std::string& name);

// Takes the writer's lock on `name` in `folder` by making `temp`, its
// temporary file. One writer at a time: another run's live temporary file
// for the same file is a file locked by another program until that run is
// done. A run appending to the file in place holds that file's own lock; it
// gives way to this writer as this one gives way to it, each looking for
// the other's lock once it holds its own.
void takeWritersLock(TempFile& temp, const Folder& folder, const std::string& name, FaultSeam& faults);

}  // namespace dos
