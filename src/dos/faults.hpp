#pragma once
// The test seam of the file operations: a fault or a signal made to happen
// at a chosen point.
#include <map>

#include "dos/error.hpp"

namespace dos {

// What a fault can be injected into.
enum class Op {
    OpenRead,      // opening an existing file for reading
    OpenWrite,     // creating the temporary file of a replacement or an append
    Read,          // filling the read buffer
    Write,         // one write() call on a ReplaceWriter
    Close,         // committing a ReplaceWriter (flush, sync, rename)
    Sync,          // the fsync of a ReplaceWriter's temporary file, its data written
    Remove,        // removing a file
    PrinterOpen,   // opening the printer channel
    PrinterWrite,  // delivering a print job
    TempCreated,   // a temporary file has just come to exist (signals only)
};

// Test seam: make the next `times` operations of a kind fail with `code`.
// Lives in each Disk, so programs running side by side do not share it.
class FaultSeam {
public:
    void inject(Op op, Code code, int times = 1);
    // Throws DosError when a fault is armed for op; otherwise does nothing.
    void check(Op op);
    bool armed() const { return !faults_.empty(); }

    // The next time `op` is reached, the process gets `sig` (raise()).
    void signalAt(Op op, int sig) { signals_[op] = sig; }
    // Where a signal may be made to arrive; does nothing otherwise.
    void reached(Op op) noexcept;

private:
    struct Fault {
        Code code;
        int times;
    };
    std::map<Op, Fault> faults_;
    std::map<Op, int> signals_;
};

}  // namespace dos
