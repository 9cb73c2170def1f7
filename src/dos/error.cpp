#include "dos/error.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "dos/cp437.hpp"

namespace dos {

namespace {

constexpr Prompt NewNameNotFound{"FILE NOT FOUND. NEW FILE NAME", true, true};
constexpr Prompt NewNameBad{"BAD FILE NAME. NEW FILE NAME", true, true};
constexpr Prompt DeviceNotReadyPrompt{"DEVICE NOT READY. FIX AND PRESS ENTER.", false, false};
constexpr Prompt BadDiskPrompt{"BAD DISK. REPLACE AND PRESS ENTER.", false, false};
constexpr Prompt DiskFullPrompt{"DISK FULL. REPLACE AND PRESS ENTER.", false, false};
constexpr Prompt WriteProtectedPrompt{"DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.", false, false};
constexpr Prompt DiskNotReadyPrompt{"DISK NOT READY. FIX AND PRESS ENTER.", false, false};

struct Row {
    Code code;
    std::string_view text;
    const Prompt* prompt = nullptr;  // none: the failure ends the run
    bool pathFault = false;  // recovered from by use: see Recovery
};

// The one table of codes: the text of the report and the prompt of the
// recovery.
constexpr Row Table[] = {
    {IllegalFunctionCall, "Illegal function call"},
    {Overflow, "Overflow"},
    {OutOfMemory, "Out of memory"},
    {SubscriptOutOfRange, "Subscript out of range"},
    {OutOfStringSpace, "Out of string space"},
    {DeviceTimeout, "Device timeout", &DeviceNotReadyPrompt},
    {DeviceFault, "Device fault", &DeviceNotReadyPrompt},
    {OutOfPaper, "Out of paper", &DeviceNotReadyPrompt},
    {BadFileNameOrNumber, "Bad file name or number"},
    {FileNotFound, "File not found", &NewNameNotFound},
    {BadFileMode, "Bad file mode"},
    {FileAlreadyOpen, "File already open"},
    {DeviceIoError, "Device I/O error", &BadDiskPrompt},
    {DiskFull, "Disk full", &DiskFullPrompt},
    {InputPastEnd, "Input past end of file"},
    {BadFileName, "Bad file name", &NewNameBad},
    {TooManyFiles, "Too many files", &DiskFullPrompt},
    {DeviceUnavailable, "Device unavailable"},
    {PermissionDenied, "Permission denied", &WriteProtectedPrompt},
    {DiskNotReady, "Disk not ready", &DiskNotReadyPrompt},
    {DiskMediaError, "Disk-media error", &BadDiskPrompt},
    {PathFileAccessError, "Path/File access error", nullptr, true},
    {PathNotFound, "Path not found", nullptr, true},
};

const Row* rowOf(Code code) {
    for (const Row& r : Table) {
        if (r.code == code) return &r;
    }
    return nullptr;
}

}  // namespace

DosError::DosError(Code code) : std::runtime_error(std::string(errorText(code))), code_(code) {}

DosError::DosError(Code code, std::string detail)
    : std::runtime_error(std::string(errorText(code))), code_(code), detail_(std::move(detail)), row_{{}, cp437ToUtf8(detail_), {}} {}

DosError::DosError(Code code, FileRow row)
    : std::runtime_error(std::string(errorText(code))),
      code_(code),
      detail_(rowNaming(row.before, row.path, row.after)),
      row_(std::move(row)) {}

std::string_view errorText(Code code) {
    const Row* r = rowOf(code);
    return r ? r->text : "Unprintable error";
}

Recovery recoveryOf(Code code) {
    const Row* r = rowOf(code);
    if (!r) return Recovery{nullptr, nullptr, nullptr};
    if (r->pathFault) return Recovery{nullptr, &NewNameNotFound, &NewNameBad};
    return Recovery{r->prompt, r->prompt, r->prompt};
}

namespace {

// Whether the directory part of `path` exists, so ENOENT can say which of
// the two is missing.
bool directoryExists(std::string_view path) {
    std::string p(path);
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return true;  // the current directory
    std::string dir = slash == 0 ? std::string("/") : p.substr(0, slash);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

// The one errno table: what a failure is to the disk, and to a printer
// route opening its file or folder (one that cannot be reached is a printer
// that does not answer) or delivering a job to it (a full disk is out of
// paper, anything else a fault of the device).
struct ErrnoRow {
    int err;
    Code disk;
    Code printerOpen;
    Code printerWrite;
};
constexpr ErrnoRow ErrnoTable[] = {
    {ENOENT, FileNotFound, DeviceTimeout, DeviceFault},  // or PathNotFound: see codeForErrno
    {ENOTDIR, PathNotFound, DeviceTimeout, DeviceFault},
    {EISDIR, PathFileAccessError, DeviceTimeout, DeviceFault},
    {ENOSPC, DiskFull, OutOfPaper, OutOfPaper},
    {EDQUOT, DiskFull, OutOfPaper, OutOfPaper},
    {EFBIG, DiskFull, DeviceFault, OutOfPaper},  // a file-size limit is a full disk too
    {EROFS, PermissionDenied, DeviceTimeout, DeviceFault},
    {EACCES, PermissionDenied, DeviceTimeout, DeviceFault},
    {EPERM, PermissionDenied, DeviceTimeout, DeviceFault},
    {EIO, DeviceIoError, DeviceFault, DeviceFault},
    {EMFILE, TooManyFiles, DeviceFault, DeviceFault},
    {ENFILE, TooManyFiles, DeviceFault, DeviceFault},
    {ENAMETOOLONG, BadFileName, DeviceTimeout, DeviceFault},
    {EINVAL, BadFileName, DeviceFault, DeviceFault},
    {ELOOP, BadFileName, DeviceTimeout, DeviceFault},
    {ENXIO, DiskNotReady, DeviceTimeout, DeviceFault},  // a FIFO nobody reads
    {ENODEV, DiskNotReady, DeviceTimeout, DeviceFault},
    {ENOMEDIUM, DiskNotReady, DeviceTimeout, DeviceFault},
    {EMEDIUMTYPE, DiskMediaError, DeviceFault, DeviceFault},
};
constexpr ErrnoRow OtherErrno{0, DeviceIoError, DeviceFault, DeviceFault};

const ErrnoRow& errnoRow(int err) {
    for (const ErrnoRow& r : ErrnoTable) {
        if (r.err == err) return r;
    }
    return OtherErrno;
}

}  // namespace

Code codeForErrno(int err, std::string_view path) {
    if (err == ENOENT && !directoryExists(path)) return PathNotFound;
    return errnoRow(err).disk;
}

Code printerCodeForErrno(int err, PrinterStep step) {
    const ErrnoRow& r = errnoRow(err);
    return step == PrinterStep::Open ? r.printerOpen : r.printerWrite;
}

[[noreturn]] void fail(int err, const std::string& path) { throw DosError(codeForErrno(err, path), systemSaidRow(err, path)); }

std::string systemSaid(int err, std::string_view path) {
    const FileRow row = systemSaidRow(err, path);
    return rowNaming(row.before, row.path, row.after);
}

FileRow systemSaidRow(int err, std::string_view path) {
    return {{}, std::string(path), std::string(": ") + std::strerror(err)};
}

}  // namespace dos
