#pragma once
// Folders and the rule of the folders other users may write to, which every
// open of a file goes by: a file is found by its open folder and its name
// there, links followed only where the kernel's protected_* rules would
// follow them in a sticky world-writable folder, in every folder others may
// write.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "dos/fd.hpp"

namespace dos {

// An open folder. Files are found, made and renamed in it by name, so a
// folder renamed or replaced meanwhile changes nothing about which file is
// meant.
class Folder {
public:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // The path of a file in it, for messages and codes.
    std::string pathOf(std::string_view name) const;

private:
    Fd fd_;
    std::string path_;
};

// Whether `name` in the folder `dir` is still the file open as `fd` (not
// gone, nor another file put in its place).
bool namesFile(int dir, const char* name, int fd) noexcept;

// A folder someone besides its owner may write to: group- or
// world-writable, sticky or not (/tmp, a team's 2775 folder, a 0777 one).
// Whoever may write there may plant a file, a link or a FIFO under any name
// not taken, or a hard link to a file of the user's.
bool isSharedFolder(const struct stat& folder) noexcept;
// Whether an entry of `owner` in `folder` may be used: in a shared folder only
// one of the user's or of the folder's owner, as the kernel's
// protected_regular, protected_fifos and protected_symlinks rules have it for
// sticky folders (and here for every shared one).
bool trustedIn(const struct stat& folder, uid_t owner) noexcept;
// The rule applied to `entry` (as lstat or fstat gives it) in the open folder
// `dir`: an untrusted link is a bad file name (64), an untrusted file or FIFO
// is write-protected (70), and so is a regular file with more than one link
// in a shared folder, whoever owns it (it may be the user's own file from
// elsewhere, linked there by another: the protected_hardlinks rule, which
// the kernel may not be holding to). Anything else passes; so does a folder
// that cannot be looked at (the open that follows says what is wrong).
// The refusal's detail names `path`, the entry as the person knows it, and
// says which part of the rule it broke: the file may look writable to them.
void requireTrusted(int dir, const struct stat& entry, std::string_view path);

// Opens `name` in the open folder `dir` by the rule: never through a link
// (O_NOFOLLOW is added), and refused as requireTrusted says for what is
// there, looked at before the open and checked again on what was opened. A
// DosError for a refusal; otherwise an Fd, empty with errno set when the open
// itself failed (each caller says what that means for it). `path`: the file
// as the person knows it, for a refusal's detail.
Fd openInFolder(int dir, const std::string& name, std::string_view path, int flags, mode_t mode = 0);

// Where the file `path` is: its folder, open, and its name there, which is
// not a link (or names nothing yet). Links on the way and at the end are
// followed by the shared folders' rule (BadFileName otherwise); a dangling
// link gives where it points, which a write creates.
struct Location {
    Folder folder;
    std::string name;
};
Location locateFile(const std::string& path);

// Opens the folder `dir` as the disk does for a file's: a link on the way
// is followed only by the shared folders' rule (BadFileName otherwise).
Folder openFolderAt(const std::string& dir);

// The names of the other files in the folder of `path`, found as an open of
// it finds that folder, and in `name` the file's own name there (a link's
// target's); none when there is no folder or it cannot be read. Only a
// look: nothing is opened but the folder.
std::vector<std::string> namesBeside(const std::string& path, std::string& name) noexcept;

}  // namespace dos
