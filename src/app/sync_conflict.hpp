#pragma once
// The copies a file synchroniser leaves beside a file that two machines
// changed before they met again: the cards typed on one of them are in a
// file the program never reads, until `walletward merge` brings them in.
#include <string>
#include <string_view>

#include "shell/program.hpp"

namespace app {

// Whether `name` is what Syncthing, Nextcloud or Dropbox call such a copy of
// the file `original` (VAULTREC.DAT): "VAULTREC.sync-conflict-20270103-101500-ABCDEFG.DAT",
// "VAULTREC (conflicted copy 2027-01-03 101500).DAT",
// "VAULTREC (USER's conflicted copy 2027-01-03).DAT".
bool isConflictCopyName(std::string_view name, std::string_view original);

// Each such copy beside the card file, a notice at the main menu that names
// the command that merges it.
void noticeConflictCopies(shell::Program& p);

}  // namespace app
