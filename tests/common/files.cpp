/*
 * Gives tests real files to work on and conditions under which writing them fails. The free
 * functions read, write and look for files by path, and reading or writing throws when it fails,
 * so a broken setup is not taken for a result. The classes change the disk, the process or the
 * thread in their constructors and undo it in their destructors, so each must live exactly as long
 * as the condition is wanted.
 */
#include "common/files.hpp"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <filesystem>

#include "dos/temp_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place and so needs a writable string; path_ is taken only
    // afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "walletward-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This one check also covers a failed open, since a stream that did not open stays in the
    // failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string temporariesBeside(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    std::vector<std::string> found = dos::temporaryFilesIn(folder);
    std::sort(found.begin(), found.end());
    std::string names;
    for (const std::string& n : found) names += (names.empty() ? "" : " ") + n;
    return names;
}

std::string temporaryBeside(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const std::vector<std::string> names = dos::temporaryFilesIn(folder);
    return names.size() == 1 ? folder + "/" + names.front() : "";
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string cardLine(std::string_view name, std::string_view account, std::string_view date,
                     std::string_view address, std::string_view city) {
    std::string s;
    for (std::string_view f : {name, account, date, address, city}) {
        // Empty only before the first field, because even an empty field adds its two quotes.
        if (!s.empty()) s += ',';
        s += '"';
        s += f;
        s += '"';
    }
    return s + "\r\n";
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old_;
    // Only the soft limit is lowered; the hard one stays, so the destructor may raise it again.
    lim.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

UnwritableFolder::UnwritableFolder(std::string dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
        ::chmod(dir_.c_str(), 0500);
        return;
    }
    asAnother_ = true;
    ::chmod(dir_.c_str(), 0755);
    // Must come before the change of user, which takes away the right to change owners. Only
    // entries directly in the folder are handed over.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        if (::lchown(entry.path().c_str(), 65534, 65534) != 0) throw std::runtime_error("cannot chown " + entry.path().string());
    ::setfsgid(65534);
    ::setfsuid(65534);
}

// Root's identity returns first, as the owner and mode changes need it. Mode 0700 and owner 0 are
// fixed values, not ones remembered from before.
UnwritableFolder::~UnwritableFolder() {
    if (!asAnother_) {
        ::chmod(dir_.c_str(), 0700);
        return;
    }
    ::setfsuid(0);
    ::setfsgid(0);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) ::lchown(entry.path().c_str(), 0, 0);
    ::chmod(dir_.c_str(), 0700);
}

// The descriptor that reads the directory is counted too, so compare two counts rather than rely
// on one.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace testing_support
