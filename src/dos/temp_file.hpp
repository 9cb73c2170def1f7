#pragma once
// The one temporary file of every write.
//
// A temporary file is made beside the file it becomes, under a name nobody
// can guess (".VAULTREC.DAT.k3Xq9ZpA2bLm.wwtmp"), created 0600 with O_EXCL
// and never through a link, locked (flock) for as long as it lives, and known
// to the ending signals' clean-up from before it exists until it is renamed
// into place or removed. Its lock is also the writer's lock: a run may
// replace a file only while it holds the one live temporary file for it (see
// anotherWriterOf).
#include <sys/stat.h>
#include <sys/types.h>
#include <signal.h>

#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/ending.hpp"
#include "dos/error.hpp"
#include "dos/faults.hpp"
#include "dos/fd.hpp"
#include "dos/folder.hpp"

namespace dos {

// Whether `name` has the form of a temporary file of this program; the form
// for the file `target` in particular (also the name an older version gave
// it: target + ".wwtmp").
bool isTemporaryName(std::string_view name) noexcept;
bool isTemporaryNameFor(std::string_view name, std::string_view target, long nameMax) noexcept;

// The names of the temporary files in the open folder `dir`.
std::vector<std::string> temporaryFilesIn(int dir);
// The same for a folder by its path (empty when it cannot be read).
std::vector<std::string> temporaryFilesIn(const std::string& folder);

// Removes what killed runs left in the open folder `dir`: each temporary file
// that is the user's own regular file and that no live run holds locked.
// Says nothing about what it cannot remove.
void removeStaleTemporaries(int dir) noexcept;

// Whether another run holds the writer's lock on `target` in `dir`: a live
// (locked) temporary file for it other than `ours`, of an owner trusted in
// the folder. Leftovers for it found on the way are removed as above. The
// check is made after one's own temporary file is locked, and two runs that
// make theirs at the same moment may each see the other and both give way;
// never may both go on. `unopenedIsLive`: a trusted one that cannot even be
// opened to look at its lock counts as live (for a writer that would lose
// cards on a guess).
bool anotherWriterOf(int dir, std::string_view target, std::string_view ours, bool unopenedIsLive = false);

class TempFile {
public:
    // Nothing is made yet; `dir` stays open for as long as this lives.
    // `shownDir` is the folder's path, for messages.
    TempFile(int dir, std::string target, std::string shownDir);
    ~TempFile();  // removes the file unless it was renamed into place
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes the file and locks it; false with errno set when it cannot. It is
    // known to the ending signals' clean-up before it exists. `faults` may
    // make a signal arrive the moment it exists (the test of that moment).
    bool create(FaultSeam* faults = nullptr) noexcept;

    int fd() const noexcept { return fd_.get(); }
    int dir() const noexcept { return dir_; }
    const std::string& name() const noexcept { return name_; }
    std::string path() const;  // for messages and codes
    bool live() const noexcept { return fd_ && !renamed_; }

    // Renames it to `to` in its folder, over a file of that name when
    // `replace`, otherwise only where there is none (EEXIST). False with
    // errno set. The lock goes with the descriptor, at close().
    bool renameTo(const std::string& to, bool replace) noexcept;
    // Removes it (it is still locked, so still ours) and closes it.
    void abandon() noexcept;
    // Closes it once renamed, letting the lock go.
    void close() noexcept { fd_.reset(); }

private:
    // What the ending signals' clean-up reads: fixed memory, no allocation.
    struct Pending {
        volatile sig_atomic_t armed = 0;
        int dir = -1;
        char name[NAME_MAX + 1]{};
    };
    static void removePending(void* pending) noexcept;
    void disarm() noexcept { pending_->armed = 0; }

    int dir_;
    std::string target_;
    std::string shownDir_;
    std::string name_;
    Fd fd_;
    bool renamed_ = false;
    std::unique_ptr<Pending> pending_;
    Cleanup cleanup_;
};

}  // namespace dos
