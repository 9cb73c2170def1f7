#pragma once
// Files as the program uses them: read a byte at a time, replace a file whole,
// remove a file. Every failure is a dos::DosError with the PC's code.
//
// A file is replaced whole. ReplaceWriter writes a temporary file beside the
// target, flushes it to disk and renames it over the target, so a run killed
// at any moment leaves the old file or the new one, never a mix. The one
// write in place is an append that cannot take that road (AppendWriter).
// Every operation can be retried after a failure and then leaves the result
// exactly as if the first attempt had succeeded.
//
// Disk opens them; each job has a header of its own: the reader (in_file),
// the replace writer (replace_writer), the append writer (append_writer), the
// folders and their rule (folder), descriptors and whole writes (fd).
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "dos/append_writer.hpp"
#include "dos/error.hpp"
#include "dos/faults.hpp"
#include "dos/fd.hpp"
#include "dos/folder.hpp"
#include "dos/in_file.hpp"
#include "dos/replace_writer.hpp"
#include "dos/temp_file.hpp"
#include "sealed/sealed.hpp"

namespace dos {

// A sealed file was to be read or written with no passphrase held. Whoever
// asked for the file asks for the passphrase, holds it in the disk's
// sealKeys() and tries again; an open leaves nothing open meanwhile.
struct PassphraseNeeded {};

class Disk {
public:
    FaultSeam& faults() { return faults_; }

    // A missing file is 53, a missing directory 76.
    std::unique_ptr<InFile> openForReading(const std::string& path);

    // New contents for `path`, empty to start with, and the writer's lock on
    // it (see ReplaceWriter). For a file this run has opened sealed the
    // writer must be sealed (seal()) before it takes any byte, or it throws
    // SealError(WouldBePlain) and writes nothing. A new file gets mode 0600
    // whatever the umask; a replaced one keeps its mode with no bit added
    // (the group's bits go when its group cannot be kept), set just before
    // the rename, and its owner and group (where the process may set them)
    // unless someone else could have planted it: in a folder others may
    // write, only when its owner is the user or the folder's owner; another's
    // file becomes the user's, with at most the owner's bits. A symlink is
    // followed (the link stays and its target is replaced), except where the
    // shared folders' rule (folder.hpp) refuses it: in a folder others may
    // write (group or world, sticky or not), only a link of the folder's
    // owner or of the user is followed; any other is a bad file name (64),
    // and a file or FIFO of anyone else, or a file with a second link, is
    // write-protected (70). Reading follows the same rules.
    std::unique_ptr<ReplaceWriter> openForReplace(const std::string& path);

    // An append (see AppendWriter): what is written goes after the file's
    // data; a character 26 within the last 128 bytes and everything after it
    // are left out, so appended data overwrites it; an earlier one and what
    // follows it are kept after the new bytes (appendPointOf). Data whose
    // last line has no line end gets `join` of that line first, where it is
    // given. A missing file starts empty.
    std::unique_ptr<AppendWriter> openForAppend(const std::string& path, LineJoin join = nullptr);

    // A missing file is 53.
    void remove(const std::string& path);
    // Removes `path` as remove() does, but only while it is still the file
    // `read` was taken from, in the same state; false, and the file kept,
    // when the name now gives another file or the file has changed. Holds
    // the writer's lock meanwhile, so no other run replaces it between the
    // look and the removal (one at work is locked by another program, 70).
    bool removeVersion(const std::string& path, const FileVersion& read);

    // Removes the temporary files that killed runs left in the folder of
    // `path` (see removeStaleTemporaries); says nothing when there are none
    // or they cannot be removed.
    void removeStaleTemporaries(const std::string& path) noexcept;

    // Sealed files. openUnsealed reads a sealed file as its plain bytes and
    // any other file as openForReading does; before the first byte it has
    // checked the passphrase held in sealKeys() and authenticated the whole
    // file, so a damaged file gives no byte at all. openForAppend keeps a
    // sealed file sealed. With no passphrase held these throw
    // PassphraseNeeded, once the header has been found sound (a damaged
    // file asks for nothing); otherwise SealError, and a wrong passphrase is
    // forgotten, so that the next open needs it again.
    std::unique_ptr<InFile> openUnsealed(const std::string& path);
    // As openForReplace, sealed with the passphrase held (PassphraseNeeded
    // when there is none).
    std::unique_ptr<ReplaceWriter> openSealedForReplace(const std::string& path);
    // Whether `path` is a sealed file; false when there is none. A file that
    // is there but cannot be opened or read is its DosError, never "plain".
    bool isSealed(const std::string& path);

    sealed::SealKeys& sealKeys() { return keys_; }

    // An open sealed file read from now on as its plain bytes, as
    // openUnsealed gives it; for a caller that must hold the file it read.
    // Throws as openUnsealed does; after PassphraseNeeded the file is still
    // open and is unsealed by a second call.
    void unseal(InFile& in);

    // The memory across runs of which card files are sealed
    // (dos/sealed_memory.hpp), kept in the file `memory`; none while it is
    // "" (as until this is called). A remembered file is written only
    // sealed, as one this run opened sealed. Every write looks it up again,
    // so a seal or an unseal by another run counts at once.
    void keepSealedMemoryIn(std::string memory) { memoryPath_ = std::move(memory); }
    // Whether the memory holds the file `path` (where it really is: links
    // followed); false for a file in a folder that is gone.
    bool remembersSealed(const std::string& path);
    // Adds the file `path` to the memory or takes it out: the memory's file
    // replaced whole, owner-only, its folders made (0700) where missing;
    // another run changing it at the same moment is waited for a while. A
    // DosError names the memory's file.
    void rememberSealed(const std::string& path, bool sealed);

private:
    void requirePassphrase();
    // Whether a write of `path`, found at `at`, must be sealed: the file was
    // opened sealed by this run, or the memory holds it.
    bool meantSealed(const std::string& path, const Location& at);
    std::string placeOf(const Location& at) const;
    std::vector<std::string> memoryEntries();

    FaultSeam faults_;
    sealed::SealKeys keys_;
    // Every file this run has opened sealed, by the path it was opened by:
    // it is never written in plain text by this run, whatever it became
    // meanwhile (emptied, swapped for a plain file, its mark changed).
    std::set<std::string> sealedPaths_;
    std::string memoryPath_;
};

}  // namespace dos
