#pragma once
// Which card files this user has sealed, remembered from one run to the
// next: `walletward seal` and `rekey` add a file, `unseal` takes it out, and
// no run writes a remembered file in plain text, whatever it has become
// since (emptied, swapped for a plain file, gone). Inside one run the disk
// already holds to that for every file it opened sealed; this carries it
// over to the runs after. The memory is one file of the user's own, read
// and written as every file is (Disk), one card file a line by where it
// really is: its folder's path with the links on the way followed, and its
// name there.
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// $XDG_STATE_HOME/walletward/sealed-files, or ~/.local/state/walletward/
// sealed-files where XDG_STATE_HOME is unset, empty or not an absolute
// path (which the base directory rules say to ignore); "" when there is no
// home either.
std::string sealedMemoryPath(const char* stateHome, const char* home);

// The memory's text and back: one path a line; a backslash and a line end
// within a path are written as "\\" and "\n". A line that cannot be read
// back (a lone backslash at its end) is kept as it stands: it names no file
// the program writes, and it is not lost to a later write.
std::vector<std::string> sealedMemoryEntries(std::string_view text);
std::string sealedMemoryText(const std::vector<std::string>& entries);

// Makes the folder `dir` and every missing folder above it, each owner-only
// (0700) whatever the umask, as the base directory rules ask of the folders
// they name; one there already stays as it is. False with errno set when a
// folder cannot be made.
bool makeOwnFolders(const std::string& dir) noexcept;

}  // namespace dos
