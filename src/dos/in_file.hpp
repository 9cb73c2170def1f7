#pragma once
// A file read a byte or a block at a time, plain or, once unsealed, as a
// sealed file's plain bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/faults.hpp"
#include "dos/fd.hpp"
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

// The version of the file `st` describes.
FileVersion versionOf(const struct stat& st);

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

}  // namespace dos
