/*
 * Makes a typed name into one the system can open: the text goes from code page 437 to UTF-8, a
 * leading tilde gives way to a home folder, and the program's file name is appended where the
 * result is a folder or a name's start. These steps reach the system through PathFacts. The last
 * two functions ask it directly.
 */
#include "dos/typed_path.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "dos/cp437.hpp"

namespace dos {

namespace {

std::optional<std::string> systemHomeOf(std::string_view user) {
    if (user.empty()) {
        if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h);
    }
    // getpwnam_r with a buffer of our own: getpwnam's is shared.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no figure, so the sign is tested before the cast.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = user.empty() ? ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found)
                                : ::getpwnam_r(std::string(user).c_str(), &pw, buffer.data(), buffer.size(), &found);
    // A user who isn't there can give rc 0 with `found` null, so both are tested.
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || *pw.pw_dir == '\0') return std::nullopt;
    return std::string(pw.pw_dir);
}

bool systemIsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const PathFacts& systemPathFacts() {
    static const PathFacts facts{systemHomeOf, systemIsFolder};
    return facts;
}

std::string withTildeExpanded(std::string_view typed, const PathFacts& facts) {
    if (!typed.starts_with('~')) return std::string(typed);
    const std::size_t slash = typed.find('/');
    // "~ann/x" has its slash at 4 and gives "ann"; "~" and "~/x" give an empty user.
    const std::string_view user = typed.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const std::optional<std::string> home = facts.homeOf(user);
    if (!home) return std::string(typed);
    std::string out = *home;
    // "~/x" with a home of "/" or "/home/me/" has one slash, not two.
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (slash == std::string_view::npos) return out;
    // With home "/", "~/x" becomes "/x"; a bare "~" has already returned "/".
    if (out == "/") out.clear();
    out += typed.substr(slash);
    return out;
}

std::string fileNameTyped(std::string_view typed, TypedAt at, std::string_view fileName, const PathFacts& facts) {
    std::string path = withTildeExpanded(cp437ToUtf8(typed), facts);
    const bool folder = !path.empty() && facts.isFolder(path);
    if (at == TypedAt::NewFileName && !folder) return path;
    // `folder` implies a non-empty path, which back() needs.
    if (folder && path.back() != '/') path += '/';
    path += fileName;
    return path;
}

std::string wholeName(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return path;  // the folder has gone: its name is all there is
        cwd.resize(cwd.size() * 2);
    }
    std::string whole(cwd.data());
    if (whole != "/") whole += '/';
    return whole + path;
}

bool nothingNamed(const std::string& path) {
    struct stat st {};
    // Any other failure, such as EACCES, leaves the answer unknown and counts as named.
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace dos
