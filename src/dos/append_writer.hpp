#pragma once
// An append to a file: as a rule a copy with the new bytes after it, in place
// where no copy can be made.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/faults.hpp"
#include "dos/fd.hpp"
#include "dos/folder.hpp"
#include "dos/in_file.hpp"
#include "dos/replace_writer.hpp"

namespace dos {

// A character 26 this close to the end of a file is an old end-of-data
// mark that appended data overwrites.
constexpr std::uint64_t kEofMarkWindow = 128;

// Where an append's bytes go in a file of `size` bytes open as `fd`: after
// its data. A character 26 within the last 128 bytes is an old end mark,
// which the new bytes overwrite with what follows it. One that lies earlier
// ends the data there for every reader: the new bytes go before it, and it
// and everything after it are kept after them (`keepsRest`), so the new
// cards are read and no byte stored is lost.
struct AppendPoint {
    std::uint64_t at;
    bool keepsRest;
};
AppendPoint appendPointOf(int fd, std::uint64_t size, const std::string& path);
// The same over the plain bytes of a sealed file `in` opened unsealed.
AppendPoint appendPointOf(InFile& in, std::uint64_t size);

// What goes between a file's data and what is appended to it, given the
// data's last line when it has no line end (a record cut short): the bytes
// that make that line whole, so the new bytes begin a line of their own.
using LineJoin = std::string (*)(std::string_view lastLine);

// An append in place between its first byte and its sync: the file open as
// `fd` had `size` bytes, `tail` of them from `end` on.
struct InPlaceUndo {
    int fd = -1;
    std::uint64_t end = 0;
    const char* tail = nullptr;
    std::size_t tailSize = 0;
    std::uint64_t size = 0;
};

// An append to a file. As a rule the new contents are a copy of the old
// ones with the new bytes after them (a ReplaceWriter), so a kill leaves the
// old file or the new one. Where that copy cannot be made, because the
// folder takes no new file or the disk has no room for a second copy, the
// file is appended to in place at the commit: the new bytes in one write
// after its data, then synced, and on a failed write or sync the file is cut
// back to what it was (its old bytes, its old length); a catchable signal
// meanwhile has the clean-up of the ending signals do the same. The room is
// taken before the first byte (fallocate), or, where the file system cannot,
// the free space is looked at first (a full disk is found before any byte is
// written). A kill then leaves the old file or its data followed by the new
// bytes, as a reader sees them. A sealed file always takes the copy. An append of nothing leaves an existing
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
                 std::unique_ptr<ReplaceWriter> copy, bool exists, LineJoin join);
    void requireOpen() const;
    void openInPlace();
    void requireNoOtherWriter();
    void commitInPlace();
    void cutBack(std::uint64_t end, std::string_view tail, std::uint64_t size) noexcept;
    // The bytes that go at `at` before the new ones: the join of the data's
    // last line, when it has no line end.
    std::string joinAt(int fd, std::uint64_t at);
    // A copy of the file open as `fd`, taken up to `point`: what goes before
    // the new bytes and what is kept after them.
    void keepAroundCopy(int fd, AppendPoint point, std::uint64_t size);
    // The same for a sealed file's plain bytes, which are kept in secret
    // memory only.
    void keepAroundCopy(InFile& old, AppendPoint point, std::uint64_t size);

    Folder folder_;
    std::string name_;
    std::string path_;  // for messages and codes
    FaultSeam& faults_;
    std::unique_ptr<ReplaceWriter> copy_;  // none: in place
    bool exists_;                          // the file was there at the open
    // The bytes appended, for writing in place; never a sealed file's.
    std::string added_;
    bool wrote_ = false;
    LineJoin join_;
    // A copy: the bytes that go before the first new byte (the join), and
    // those kept after the last (from an early character 26 on), written
    // into the copy once.
    std::string joining_;
    std::string rest_;
    std::unique_ptr<sealed::Secret> sealedRest_;
    bool joined_ = false;
    bool restWritten_ = false;
    Fd fd_;  // in place: the file, locked
    InPlaceUndo undo_{};  // in place: what the clean-up puts back
    bool committed_ = false;
    bool abandoned_ = false;
};

}  // namespace dos
