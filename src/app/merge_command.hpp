#pragma once
// `walletward merge FILE [DIR]`: the cards of another card file (the copy a
// file synchroniser leaves beside the card file when two machines wrote it
// before they met) added to DIR/VAULTREC.DAT, each card once. Nothing of
// the card file is removed or changed, and FILE is only read.
#include <cstdio>
#include <string>
#include <string_view>

#include "sealed/sealed.hpp"

namespace app {

// What the merge asks its user: on the terminal in the program, scripted in
// the tests.
class MergeQuestions {
public:
    virtual ~MergeQuestions() = default;
    // Whether there is anyone to ask (a terminal).
    virtual bool canAsk() const { return true; }
    // A passphrase typed into `out`; false when none comes (no terminal, the
    // question given up, the input ended).
    virtual bool passphrase(std::string_view question, sealed::Secret& out) = 0;
    // A y/N question; true only for yes. False too when there is no one to
    // ask.
    virtual bool yes(std::string_view question) = 0;
};

// Merges `file` into the card file of `dir` (the current folder when null
// or empty). What was done goes to `out`, why nothing was done to `err`.
// 0 when done (also when every card was there already); 1 when refused or
// failed, with the card file as it was.
int mergeCardFile(const std::string& file, const char* dir, MergeQuestions& ask, std::FILE* out, std::FILE* err);

}  // namespace app
