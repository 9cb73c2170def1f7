#pragma once
// A path as a shell user types it, turned into the name the system opens:
// "~" and "~user" lead home, and a folder stands for the file the program
// keeps in it. Pure functions of the typed text and of what the file system
// says about it (PathFacts), so each rule can be tried without a home.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

struct PathFacts {
    // The home folder of `user`, of the user running the program when
    // empty; nothing when there is no such user.
    std::function<std::optional<std::string>(std::string_view user)> homeOf;
    // Whether `path` names a folder (a link to one counts).
    std::function<bool(const std::string& path)> isFolder;
};

// HOME (or the password database without it) and stat().
const PathFacts& systemPathFacts();

// "~", "~/...", "~user" and "~user/..." as the shell expands them; any other
// path, and the name of a user there is none of, as typed.
std::string withTildeExpanded(std::string_view typed, const PathFacts& facts = systemPathFacts());

// Where a name is typed.
enum class TypedAt {
    DataPath,     // the start of every file name of the program
    NewFileName,  // the whole name of one file, at a NEW FILE NAME prompt
};

// The file `fileName` (VAULTREC.DAT, VAULTREC.ENC) that a name typed at a
// prompt names: the one place a typed name becomes a file name, called where
// it is typed. `typed` is code page 437 text, and the system names files in
// the terminal's characters, so the name is made of what the screen showed;
// then it is read as a shell user means it:
//   at the data path, an existing folder typed without its closing slash is
//   that folder, and anything else is the start of the name as typed (a
//   name's first part, as on the PC);
//   at NEW FILE NAME, a folder, with or without its closing slash, means
//   `fileName` in it, and anything else is the file's own name.
std::string fileNameTyped(std::string_view typed, TypedAt at, std::string_view fileName,
                          const PathFacts& facts = systemPathFacts());

// The name as the person would find it from anywhere: a relative one with
// the current directory before it.
std::string wholeName(const std::string& path);

// Whether nothing has the name `path` yet: neither a file (a link that
// leads nowhere counts as one) nor its folder. Only a look, by the name.
bool nothingNamed(const std::string& path);

}  // namespace dos
