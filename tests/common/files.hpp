#pragma once
// Files for tests: a directory of their own, whole files in and out, and
// the lines of a card file.
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <string_view>

#include "dos/error.hpp"

namespace testing_support {

// A directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);
// The temporary files of the program in the folder of `path`, their names
// joined by spaces: "" when a write left none behind.
std::string temporariesBeside(const std::string& path);
// The path of the one temporary file in the folder of `path`; "" when there
// is none or more than one.
std::string temporaryBeside(const std::string& path);
// Five fields written in the card file's own format (each in double quotes,
// the line ended by CR LF), as a test states what the file must hold.
std::string cardLine(std::string_view name, std::string_view account = "", std::string_view date = "",
                     std::string_view address = "", std::string_view city = "");

// A file-size limit (`ulimit -f`) of `bytes` on this process while it lives,
// with SIGXFSZ ignored so that a write past the limit fails with EFBIG
// instead of ending the test; both come back as they were at its end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Whether the limit was set.
    bool set() const { return set_; }

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = SIG_DFL;
    bool set_ = false;
};

// While it lives, the folder `dir` takes no new file from this thread, while
// the files already in it stay writable: a folder the user may not write
// to. A plain user's folder gets mode 0500; root, whom no mode stops, works
// in it as uid 65534 (setfsuid: this thread's file access only, until the
// end), the files in it and the folder's mode 0755 given to that user's
// reach. Everything is as it was at the end.
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::string dir);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    // Whether this thread works as another user for it.
    bool asAnotherUser() const { return asAnother_; }

private:
    std::string dir_;
    bool asAnother_ = false;
};

// How many file descriptors the process has open.
int openDescriptors();

// The code of the DosError f throws, or 0 when it throws none.
template <class F>
int codeOf(F&& f) {
    try {
        f();
    } catch (const dos::DosError& e) {
        return e.code();
    }
    return 0;
}

}  // namespace testing_support
