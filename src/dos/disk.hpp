#pragma once
// Files as the program uses them: read a byte at a time, replace a file whole,
// remove a file. Every failure is a dos::DosError with the PC's code.
//
// A file is never written in place. ReplaceWriter writes a temporary file
// beside the target, flushes it to disk and renames it over the target, so a
// run killed at any moment leaves the old file or the new one, never a mix.
// Every operation can be retried after a failure and then leaves the result
// exactly as if the first attempt had succeeded.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dos/error.hpp"

namespace dos {

// What a fault can be injected into.
enum class Op {
    OpenRead,      // opening an existing file for reading
    OpenWrite,     // creating the temporary file of a replacement or an append
    Read,          // filling the read buffer
    Write,         // one write() call on a ReplaceWriter
    Close,         // committing a ReplaceWriter (flush, sync, rename)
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

class InFile {
public:
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    ~InFile();

    // Next byte, or -1 at the physical end. Consumes nothing.
    int peek() {
        if (pos_ == len_ && !refill()) return -1;
        return static_cast<unsigned char>(buf_[pos_]);
    }
    // Next byte, or -1 at the physical end.
    int get() {
        if (pos_ == len_ && !refill()) return -1;
        return static_cast<unsigned char>(buf_[pos_++]);
    }
    // Offset of the next byte; seek() goes back to an offset told before, so a
    // retried read starts again where it first started.
    std::uint64_t tell() const { return bufStart_ + pos_; }
    void seek(std::uint64_t offset);
    const std::string& path() const { return path_; }

private:
    friend class Disk;
    InFile(int fd, std::string path, FaultSeam& faults);
    bool refill();

    int fd_;
    std::string path_;
    FaultSeam& faults_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t bufStart_ = 0;
};

class ReplaceWriter {
public:
    // Creates the temporary file that replaces `target` (the file itself:
    // links are followed by the caller) with permission bits `mode`, whatever
    // the umask. A temporary file left by a killed run is removed first.
    ReplaceWriter(std::string target, unsigned mode, FaultSeam& faults);
    ReplaceWriter(const ReplaceWriter&) = delete;
    ReplaceWriter& operator=(const ReplaceWriter&) = delete;
    ~ReplaceWriter();  // an uncommitted writer removes its temporary file

    // Starts the new contents as a copy of the first `length` bytes of the
    // open file `fd`, or of all of it when it is shorter. Only on a writer
    // nothing was written to yet. Not the caller's writing: it meets no
    // write faults.
    void copyFrom(int fd, std::uint64_t length);

    // Appends bytes to the new contents. All or nothing: a write that fails
    // part way is undone, so the same write run again adds its bytes once.
    void write(std::string_view bytes);
    void put(unsigned char byte) {
        if (bufLen_ == kBuf || faultsArmed()) {
            char c = static_cast<char>(byte);
            write(std::string_view(&c, 1));
            return;
        }
        buf_[bufLen_++] = static_cast<char>(byte);
    }
    // Length of the new contents so far.
    std::uint64_t size() const { return flushed_ + bufLen_; }

    // Flush, sync, rename over the target, sync the directory. Retryable.
    void commit();
    // Drop the new contents; the target stays as it was.
    void abandon();
    bool committed() const { return committed_; }

private:
    bool faultsArmed() const { return faults_.armed(); }
    void flush();
    void append(std::string_view bytes);
    void undoTo(std::uint64_t size);
    void requireOpen() const;
    bool tempIsOurs() const;

    static constexpr std::size_t kBuf = 1 << 16;
    std::string target_;  // the file renamed over (a symlink's final target)
    std::string temp_;
    int fd_ = -1;
    FaultSeam& faults_;
    std::unique_ptr<char[]> buf_;
    std::size_t bufLen_ = 0;
    std::uint64_t flushed_ = 0;  // bytes of the new contents already in temp_
    std::uint64_t fileEnd_ = 0;  // how far temp_ may hold bytes (a failed or undone flush)
    int pendingSlot_ = -1;       // where the signal handler finds temp_
    std::uint64_t dev_ = 0;      // temp_ as created, so that only our own file
    std::uint64_t ino_ = 0;      // is ever renamed or removed
    bool synced_ = false;
    bool renamed_ = false;
    bool committed_ = false;
    bool abandoned_ = false;
};

class Disk {
public:
    FaultSeam& faults() { return faults_; }

    // A missing file is 53, a missing directory 76.
    std::unique_ptr<InFile> openForReading(const std::string& path);

    // New contents for `path`, empty to start with. A new file gets mode 0600
    // whatever the umask; a replaced one keeps its mode. A symlink is
    // followed: the link stays and its target is replaced.
    std::unique_ptr<ReplaceWriter> openForReplace(const std::string& path);

    // As openForReplace, but the new contents start as a copy of the old
    // ones; a character 26 within the last 128 bytes and everything after it
    // are left out, so appended data overwrites it. A missing file starts
    // empty.
    std::unique_ptr<ReplaceWriter> openForAppend(const std::string& path);

    // A missing file is 53.
    void remove(const std::string& path);

private:
    FaultSeam faults_;
};

// Name of the temporary file that replaces `target` (also what a killed
// run may have left behind, removed by the next write).
std::string tempNameFor(const std::string& target);

// For the terminal's SIGINT/SIGTERM handler, so a run stopped by a signal
// leaves no temporary file: unlinks the temporary file of every ReplaceWriter
// not yet renamed into place. Async-signal-safe (it reads fixed buffers set
// while a writer is uncommitted and calls only unlink). The one piece of
// process-wide state of the disk, because a signal handler can reach nothing
// else; the next write removes anything it misses anyway.
void removePendingTempFiles() noexcept;
// The first of those temporary files, or nullptr; also async-signal-safe.
const char* pendingTempFile() noexcept;

}  // namespace dos
