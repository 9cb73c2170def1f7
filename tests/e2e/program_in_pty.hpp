#pragma once
// The program as the tests through a terminal emulator start it: in a
// folder of the test's, under a terminal type, in a UTF-8 locale unless the
// test gives its own, its print jobs to a file of that folder.
#include <string>
#include <utility>
#include <vector>

#include "e2e/vterm_session.hpp"

namespace ptyterm {

using Environment = std::vector<std::pair<std::string, std::string>>;

inline Spawn programIn(const std::string& dir, const std::string& term = "xterm-256color",
                       Environment env = {{"LC_ALL", "C.UTF-8"}}) {
    Spawn s;
    s.argv = {WALLETWARD_BINARY};
    s.cwd = dir;
    s.env = std::move(env);
    s.env.emplace_back("TERM", term);
    s.env.emplace_back("WALLETWARD_PRINTER", dir + "/printer.out");
    return s;
}

}  // namespace ptyterm
