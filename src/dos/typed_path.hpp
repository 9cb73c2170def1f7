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

// The data path: what the program's file names start with. An existing
// folder typed without its closing slash is that folder; anything else is
// the prefix as typed (a name's first part, as on the PC).
std::string dataPathPrefix(std::string_view typed, const PathFacts& facts = systemPathFacts());

// A name typed where the file `fileName` is wanted (at a NEW FILE NAME
// prompt): a folder, with or without its closing slash, means `fileName` in
// it; anything else is the file's own name.
std::string typedFileName(std::string_view typed, std::string_view fileName,
                          const PathFacts& facts = systemPathFacts());

}  // namespace dos
