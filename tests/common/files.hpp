#pragma once
// Files for tests: a directory of their own, whole files in and out, and
// the lines of a card file.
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
// Five fields written in the card file's own format (each in double quotes,
// the line ended by CR LF), as a test states what the file must hold.
std::string cardLine(std::string_view name, std::string_view account = "", std::string_view date = "",
                     std::string_view address = "", std::string_view city = "");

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
