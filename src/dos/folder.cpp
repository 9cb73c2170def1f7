#include "dos/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "dos/error.hpp"

namespace dos {

bool namesFile(int dir, const char* name, int fd) noexcept {
    struct stat at {};
    struct stat open {};
    return ::fstatat(dir, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           at.st_dev == open.st_dev && at.st_ino == open.st_ino;
}

bool isSharedFolder(const struct stat& folder) noexcept { return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

bool trustedIn(const struct stat& folder, uid_t owner) noexcept {
    return !isSharedFolder(folder) || owner == ::geteuid() || owner == folder.st_uid;
}

void requireTrusted(int dir, const struct stat& entry, std::string_view path) {
    const bool ruled = S_ISLNK(entry.st_mode) || S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode);
    if (!ruled) return;
    struct stat folder {};
    if (::fstat(dir, &folder) != 0) return;
    const auto refused = [&](Code code, std::string_view why) {
        return DosError(code, FileRow{{}, std::string(path), ": " + std::string(why)});
    };
    if (!trustedIn(folder, entry.st_uid)) {
        if (S_ISLNK(entry.st_mode)) throw refused(BadFileName, "another user's link");  // short: beside the NEW FILE NAME keys
        throw refused(PermissionDenied, "another user's file in a folder others may write");
    }
    if (S_ISREG(entry.st_mode) && entry.st_nlink > 1 && isSharedFolder(folder))
        throw refused(PermissionDenied, "a file with other names (hard links) where others may write");
}

Fd openInFolder(int dir, const std::string& name, std::string_view path, int flags, mode_t mode) {
    struct stat before {};
    if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) requireTrusted(dir, before, path);
    Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return fd;
    // What was opened may have been put there after the look.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) == 0) requireTrusted(dir, opened, path);
    return fd;
}

std::string Folder::pathOf(std::string_view name) const {
    std::string p = path_;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit before ELOOP

// The text of the link `name` in `folder`.
std::string readLink(const Folder& folder, const std::string& name, const struct stat& st, const std::string& path) {
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlinkat(folder.fd(), name.c_str(), link.data(), link.size());
    if (n < 0) fail(errno, path);
    if (static_cast<std::size_t>(n) >= link.size()) fail(ELOOP, path);  // changed while read
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) fail(ENOENT, path);
    return link;
}

// Opens the folder `dir` (relative to the folder `at`) one name at a time,
// each looked at without following it first, so that a link on the way is
// followed only by the same rule as the file's own; `path` is the file
// sought, for the code of a failure (a missing folder is 76). The folders on
// the way need not be readable, only searchable; the last one is opened to
// read where it may be, so that it can be synced.
Folder openFolder(int at, const std::string& dir, const std::string& shown, const std::string& path, int& links) {
    const bool absolute = !dir.empty() && dir.front() == '/';
    int fd = ::openat(absolute ? AT_FDCWD : at, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno, path);
    Folder folder(fd, shown);
    std::size_t pos = 0;
    while (pos < dir.size()) {
        std::size_t end = dir.find('/', pos);
        if (end == std::string::npos) end = dir.size();
        const std::string part = dir.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        struct stat st {};
        if (::fstatat(folder.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, path);
        if (S_ISLNK(st.st_mode) && ++links > kMaxLinks) fail(ELOOP, path);
        if (S_ISLNK(st.st_mode)) requireTrusted(folder.fd(), st, folder.pathOf(part));
        if (S_ISLNK(st.st_mode)) {
            folder = openFolder(folder.fd(), readLink(folder, part, st, path), shown, path, links);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, path);
        // O_NOFOLLOW: a link put there since it was looked at is refused.
        fd = ::openat(folder.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) fail(errno, path);
        folder = Folder(fd, shown);
    }
    fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) folder = Folder(fd, shown);
    return folder;
}

}  // namespace

Folder openFolderAt(const std::string& dir) {
    int links = 0;
    return openFolder(AT_FDCWD, dir, dir, dir + "/", links);
}

namespace {

// Where the file `path` is: its folder, open, and its name there, which
// is not a link (or names nothing yet). Links are followed by that rule,
// each read from the folder already open, so nothing on the way is looked
// up twice; a dangling link gives where it points, which a write creates.
Location locate(const std::string& path) {
    int at = AT_FDCWD;
    int links = 0;
    std::string p = path;          // the next path to look up, relative to `at`
    std::string shownBase;         // `at` as a path, for messages
    std::unique_ptr<Folder> hold;  // keeps `at` open
    for (int i = 0;; ++i) {
        const auto slash = p.find_last_of('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
        const bool absolute = !p.empty() && p.front() == '/';
        std::string shownDir = absolute || shownBase.empty() ? dir : shownBase + "/" + dir;
        if (slash == std::string::npos && !shownBase.empty()) shownDir = shownBase;
        const std::string shownPath = shownDir + "/" + name;
        const std::string& errorPath = i == 0 ? path : shownPath;
        if (name.empty() || name == "." || name == "..") {
            // A folder's own name where a file's should be.
            Folder f = openFolder(at, p, shownDir, errorPath, links);
            fail(EISDIR, errorPath);
        }
        Folder folder = openFolder(at, dir, shownDir, errorPath, links);
        struct stat st {};
        if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return Location{std::move(folder), std::move(name)};
            fail(errno, errorPath);
        }
        if (!S_ISLNK(st.st_mode)) return Location{std::move(folder), std::move(name)};
        if (++links > kMaxLinks) fail(ELOOP, path);
        requireTrusted(folder.fd(), st, errorPath);
        std::string link = readLink(folder, name, st, errorPath);
        // A relative link is read from the link's own folder.
        hold = std::make_unique<Folder>(std::move(folder));
        at = hold->fd();
        shownBase = shownDir;
        p = std::move(link);
    }
}

}  // namespace

Location locateFile(const std::string& path) { return locate(path); }

std::vector<std::string> namesBeside(const std::string& path, std::string& name) noexcept {
    std::vector<std::string> names;
    try {
        const Location at = locate(path);
        name = at.name;
        // Its own descriptor: readdir moves the one it reads.
        Fd fd(::openat(at.folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return names;
        const std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd.get()), ::closedir);
        if (!d) return names;
        fd.release();  // the stream's now, closed with it
        while (const dirent* e = ::readdir(d.get())) {
            struct stat st {};
            const bool file = e->d_type == DT_REG ||
                              (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISREG(st.st_mode));
            if (file && e->d_name != at.name) names.emplace_back(e->d_name);
        }
    } catch (...) {
        // No folder to look in, or no memory to list it: nothing to say.
    }
    return names;
}

}  // namespace dos
