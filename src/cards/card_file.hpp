#pragma once
// The card file operations the commands use, on the running command's card
// file name (p.cardFileName). Every failure goes to the recovery; a retried
// read starts again at the item it first started at, a retried write leaves
// the bytes as if the first attempt had succeeded.
#include "model/card_table.hpp"
#include "shell/program.hpp"

namespace cards {

void openCardFileForReading(shell::Program& p);
void openCardFileForAppend(shell::Program& p);
void openCardFileForWriting(shell::Program& p);
// Reading past the end of the data is "Input past end of file" (62), which
// the recovery does not recover: callers that must not end the run there ask
// cardFileAtEnd() first or use the try forms.
void readCardRecord(shell::Program& p, int slot);
// As above, but answer false instead of failing when the data ends before an
// item; what was read of the record stays in the slot.
bool tryReadCardItem(shell::Program& p, std::string& field);
bool tryReadCardRecord(shell::Program& p, model::CardRecord& record);
void writeCardRecord(shell::Program& p, int slot);
void writeCardRecord(shell::Program& p, const model::CardRecord& record);
bool cardFileAtEnd(shell::Program& p);

// The end of the entry: insert-disk wait, append slots 1 up to the end word,
// close. Returns to the caller, which goes back to the main menu.
void appendNewCards(shell::Program& p);

bool isEndWord(const std::string& name);

}  // namespace cards
