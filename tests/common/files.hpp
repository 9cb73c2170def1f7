#pragma once
// Files for tests: a directory of their own, and whole files in and out.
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
