#pragma once
// Failures as the program sees them: a numeric code of the PC's BASIC, raised
// by any platform operation and handed to the one recovery of the shell.
#include <stdexcept>
#include <string>
#include <string_view>

namespace dos {

// Codes the program raises or recovers from. Texts live in errorText().
enum Code : int {
    IllegalFunctionCall = 5,
    Overflow = 6,
    OutOfMemory = 7,
    SubscriptOutOfRange = 9,
    OutOfStringSpace = 14,
    DeviceTimeout = 24,
    DeviceFault = 25,
    OutOfPaper = 27,
    BadFileNameOrNumber = 52,
    FileNotFound = 53,
    BadFileMode = 54,
    FileAlreadyOpen = 55,
    DeviceIoError = 57,
    DiskFull = 61,
    InputPastEnd = 62,
    BadFileName = 64,
    TooManyFiles = 67,
    DeviceUnavailable = 68,
    PermissionDenied = 70,
    DiskNotReady = 71,
    DiskMediaError = 72,
    PathFileAccessError = 75,
    PathNotFound = 76,
};

class DosError : public std::runtime_error {
public:
    explicit DosError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// "Device timeout", "File not found", ...; "Unprintable error" for a code
// without a text of its own.
std::string_view errorText(int code);

// The one errno -> code table. `path` lets a missing file (53) be told apart
// from a missing directory (76).
int codeForErrno(int err, std::string_view path);

}  // namespace dos
