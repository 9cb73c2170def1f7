#include "app/sync_conflict.hpp"

#include <algorithm>
#include <vector>

#include "app/app.hpp"
#include "dos/cp437.hpp"
#include "dos/folder.hpp"

namespace app {

namespace {

bool take(std::string_view& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `n` digits, or with `n` 0 one or more.
bool takeDigits(std::string_view& s, std::size_t n) {
    std::size_t i = 0;
    while (i < s.size() && isDigit(s[i]) && (n == 0 || i < n)) ++i;
    if (i == 0 || (n != 0 && i != n)) return false;
    s.remove_prefix(i);
    return true;
}

// 2027-01-03
bool takeDate(std::string_view& s) {
    return takeDigits(s, 4) && take(s, "-") && takeDigits(s, 2) && take(s, "-") && takeDigits(s, 2);
}

// .sync-conflict-20270103-101500-ABCDEFG: the date, the time and the start
// of the ID of the machine whose change lost.
bool syncthingMark(std::string_view s) {
    return take(s, ".sync-conflict-") && takeDigits(s, 8) && take(s, "-") && takeDigits(s, 6) && take(s, "-") &&
           s.size() == 7 && std::all_of(s.begin(), s.end(), [](char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); });
}

// " (conflicted copy 2027-01-03 101500)"
bool nextcloudMark(std::string_view s) {
    return take(s, " (conflicted copy ") && takeDate(s) && take(s, " ") && takeDigits(s, 6) && s == ")";
}

// " (USER's conflicted copy 2027-01-03)", a second one of a day with " (1)"
// after the date.
bool dropboxMark(std::string_view s) {
    constexpr std::string_view Copy = "'s conflicted copy ";
    const std::size_t at = s.find(Copy);
    if (!take(s, " (") || at == std::string_view::npos || at < 3) return false;
    s = s.substr(at - 2 + Copy.size());
    if (!takeDate(s)) return false;
    if (s == ")") return true;
    return take(s, " (") && takeDigits(s, 0) && s == "))";
}

}  // namespace

bool isConflictCopyName(std::string_view name, std::string_view original) {
    const std::size_t dot = original.rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? original : original.substr(0, dot);
    const std::string_view extension = original.substr(stem.size());
    if (name.size() <= original.size() || !name.starts_with(stem) || !name.ends_with(extension)) return false;
    const std::string_view mark = name.substr(stem.size(), name.size() - original.size());
    return syncthingMark(mark) || nextcloudMark(mark) || dropboxMark(mark);
}

void noticeConflictCopies(shell::Program& p) {
    std::string cardName;
    std::vector<std::string> names = dos::namesBeside(p.cardFile, cardName);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // No such name fits on the row after the command: it loses its
        // start, as every row that names a file does, and keeps what tells
        // one copy from another.
        if (isConflictCopyName(name, cardName))
            noticeAtMainMenu(p, dos::rowNaming("Sync conflict copy beside the card file: walletward merge '", name, "'"));
    }
}

}  // namespace app
