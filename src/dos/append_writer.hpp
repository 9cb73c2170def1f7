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

// How much of a file of `size` bytes open as `fd` is data: a character 26
// within the last 128 bytes and everything after it are left out.
std::uint64_t dataLength(int fd, std::uint64_t size, const std::string& path);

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

}  // namespace dos
