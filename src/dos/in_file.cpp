#include "dos/in_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "dos/error.hpp"
#include "dos/folder.hpp"

namespace dos {

namespace {

constexpr std::size_t kReadBuf = 1 << 16;

}  // namespace

// A sealed file's bytes as the unsealing reads them.
class InFile::Source : public sealed::CipherSource {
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

InFile::InFile(Fd fd, std::string path, FaultSeam& faults)
    : fd_(std::move(fd)), path_(std::move(path)), faults_(faults), buf_(new char[kReadBuf]), data_(buf_.get()) {
    // Whether it is sealed decides how every byte is read: a file whose
    // first bytes cannot be read is a failure, never a plain file.
    char first[sealed::SealedMagicSize];
    const ssize_t r = preadRetrying(fd_.get(), first, sizeof first, 0);
    if (r < 0) fail(errno, path_);
    sealed_ = sealed::looksSealed(std::string_view(first, static_cast<std::size_t>(r)));
}

InFile::~InFile() = default;

bool InFile::isNamedBy(int folder, const std::string& name) const { return namesFile(folder, name.c_str(), fd_.get()); }

FileVersion versionOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_ctim.tv_sec),
            static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

FileVersion InFile::version() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) fail(errno, path_);
    return versionOf(st);
}

sealed::SealedHeader InFile::readSealHeader() {
    source_ = std::make_unique<Source>(fd_.get(), path_);
    return sealed::readSealedHeader(*source_);
}

void InFile::unseal(const sealed::SealedHeader& header, sealed::SealKeys& keys) {
    unsealer_ = std::make_unique<sealed::SealedReader>(*source_, header, keys);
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
    ssize_t r = preadRetrying(fd_.get(), buf_.get(), kReadBuf, bufStart_);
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

}  // namespace dos
