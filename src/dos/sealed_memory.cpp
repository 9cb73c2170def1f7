#include "dos/sealed_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>

#include "dos/cp437.hpp"
#include "dos/disk.hpp"
#include "dos/folder.hpp"

namespace dos {

std::string sealedMemoryPath(const char* stateHome, const char* home) {
    std::string base;
    if (stateHome != nullptr && stateHome[0] == '/') {
        base = stateHome;
    } else if (home != nullptr && home[0] != '\0') {
        base = home;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (base == "/") base.clear();
        base += "/.local/state";
    } else {
        return {};
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();
    return base + "/walletward/sealed-files";
}

std::vector<std::string> sealedMemoryEntries(std::string_view text) {
    std::vector<std::string> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        std::string path;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 == line.size()) {
                path.push_back(line[i]);
                continue;
            }
            ++i;
            path.push_back(line[i] == 'n' ? '\n' : line[i]);
        }
        entries.push_back(std::move(path));
    }
    return entries;
}

std::string sealedMemoryText(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& path : entries) {
        for (char c : path) {
            if (c == '\\') text += "\\\\";
            else if (c == '\n') text += "\\n";
            else text.push_back(c);
        }
        text.push_back('\n');
    }
    return text;
}

bool makeOwnFolders(const std::string& dir) noexcept {
    try {
        for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
            const std::string part = dir.substr(0, slash);
            if (!part.empty() && ::mkdir(part.c_str(), 0700) == 0) {
                ::chmod(part.c_str(), 0700);  // whatever the umask
            } else if (!part.empty() && errno != EEXIST) {
                return false;
            }
            if (slash == std::string::npos) return true;
        }
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
}

// ------------------------------------------------------------ the disk's side

std::string Disk::placeOf(const Location& at) const {
    // The kernel's name for the open folder: links on the way followed, so
    // one file reached by two paths is one entry.
    std::string folder(PATH_MAX, '\0');
    const std::string fdPath = "/proc/self/fd/" + std::to_string(at.folder.fd());
    const ssize_t n = ::readlink(fdPath.c_str(), folder.data(), folder.size());
    if (n > 0 && static_cast<std::size_t>(n) < folder.size() && folder[0] == '/') {
        folder.resize(static_cast<std::size_t>(n));
    } else {
        // No /proc: the path as given, made absolute.
        folder = at.folder.path();
        if (folder.empty() || folder[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) != nullptr) folder = std::string(cwd) + "/" + folder;
        }
    }
    if (folder.back() != '/') folder += '/';
    return folder + at.name;
}

std::vector<std::string> Disk::memoryEntries() {
    if (memoryPath_.empty()) return {};
    // Read by the same rules as every file, but not counted as one of the
    // commands' reads: no fault meant for them lands here. One this user may
    // not reach is none of theirs (their own seal, which wrote it, could):
    // a run under another uid with the same HOME lists nothing.
    std::optional<Location> at;
    try {
        at.emplace(locateFile(memoryPath_));
    } catch (const DosError& e) {
        if (e.code() == FileNotFound || e.code() == PathNotFound || e.code() == PermissionDenied) return {};
        throw;
    }
    Fd fd = openInFolder(at->folder.fd(), at->name, memoryPath_, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        if (errno == ENOENT || errno == EACCES) return {};
        throw DosError(codeForErrno(errno, memoryPath_), systemSaidRow(errno, memoryPath_));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DosError(PathFileAccessError, lineForScreen(memoryPath_ + " is not a file"));
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw DosError(codeForErrno(errno, memoryPath_), systemSaidRow(errno, memoryPath_));
        if (r == 0) break;
        text.append(buf, static_cast<std::size_t>(r));
    }
    return sealedMemoryEntries(text);
}

bool Disk::meantSealed(const std::string& path, const Location& at) {
    if (sealedPaths_.count(path) > 0) return true;
    if (memoryPath_.empty() || path == memoryPath_) return false;
    const std::vector<std::string> entries = memoryEntries();
    return std::find(entries.begin(), entries.end(), placeOf(at)) != entries.end();
}

bool Disk::remembersSealed(const std::string& path) {
    std::optional<Location> at;
    try {
        at.emplace(locateFile(path));
    } catch (const DosError& e) {
        // A folder gone is a card file gone, which may still be remembered.
        if (e.code() != PathNotFound) throw;
        return false;
    }
    return meantSealed(path, *at);
}

void Disk::rememberSealed(const std::string& path, bool sealed) {
    if (memoryPath_.empty()) throw DosError(PathNotFound, "No home folder to keep the sealed files' list in");
    const std::string place = placeOf(locateFile(path));
    const std::size_t slash = memoryPath_.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeOwnFolders(memoryPath_.substr(0, slash)))
        throw DosError(codeForErrno(errno, memoryPath_), systemSaidRow(errno, memoryPath_.substr(0, slash)));
    // Another seal at the same moment holds the writer's lock for a moment
    // only: waited for, a while.
    std::unique_ptr<ReplaceWriter> out;
    for (int tries = 0;; ++tries) {
        try {
            out = openForReplace(memoryPath_);
            break;
        } catch (const DosError& e) {
            if (e.code() != PermissionDenied || tries == 100) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<std::string> entries = memoryEntries();  // under the lock: the version replaced
    const auto found = std::find(entries.begin(), entries.end(), place);
    if (sealed == (found != entries.end())) return;  // as it should be already
    if (sealed)
        entries.push_back(place);
    else
        entries.erase(found);
    // Whose the list is and which files the user keeps sealed are the
    // user's alone.
    out->makePlainAndPrivate();
    out->write(sealedMemoryText(entries));
    out->commit();
}

}  // namespace dos
