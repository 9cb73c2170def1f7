#include "dos/error.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace dos {

DosError::DosError(int code) : std::runtime_error(std::string(errorText(code))), code_(code) {}

std::string_view errorText(int code) {
    switch (code) {
        case 5: return "Illegal function call";
        case 6: return "Overflow";
        case 7: return "Out of memory";
        case 9: return "Subscript out of range";
        case 14: return "Out of string space";
        case 24: return "Device timeout";
        case 25: return "Device fault";
        case 27: return "Out of paper";
        case 52: return "Bad file name or number";
        case 53: return "File not found";
        case 54: return "Bad file mode";
        case 55: return "File already open";
        case 57: return "Device I/O error";
        case 61: return "Disk full";
        case 62: return "Input past end of file";
        case 64: return "Bad file name";
        case 67: return "Too many files";
        case 68: return "Device unavailable";
        case 70: return "Permission denied";
        case 71: return "Disk not ready";
        case 72: return "Disk-media error";
        case 75: return "Path/File access error";
        case 76: return "Path not found";
        default: return "Unprintable error";
    }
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

int codeForErrno(int err, std::string_view path) {
    switch (err) {
        case ENOENT: return directoryExists(path) ? FileNotFound : PathNotFound;
        case ENOTDIR: return PathNotFound;
        case EISDIR: return PathFileAccessError;
        case ENOSPC:
        case EDQUOT: return DiskFull;
        case EROFS:
        case EACCES:
        case EPERM: return PermissionDenied;
        case EIO: return DeviceIoError;
        case EMFILE:
        case ENFILE: return TooManyFiles;
        case ENAMETOOLONG:
        case EINVAL: return BadFileName;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM: return DiskNotReady;
        case EMEDIUMTYPE: return DiskMediaError;
        case ELOOP: return BadFileName;
        default: return DeviceIoError;
    }
}

}  // namespace dos
