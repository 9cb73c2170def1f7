#pragma once
// Failures as the program sees them: a numeric code of the PC's BASIC, raised
// by any platform operation and handed to the one recovery of the shell.
#include <stdexcept>
#include <string>
#include <string_view>

#include "dos/cp437.hpp"

namespace dos {

// Codes the program raises or recovers from. Each has one row in the table
// of error.cpp: its text and the operator prompt that recovers from it.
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
    explicit DosError(Code code);
    // `detail`: what the failing device said about it, one line in code page
    // 437, for the operator to read beside the prompt ("" when it said
    // nothing).
    DosError(Code code, std::string detail);
    // A detail that names a file: rowNaming of `row`.
    DosError(Code code, FileRow row);
    Code code() const noexcept { return code_; }
    const std::string& detail() const noexcept { return detail_; }
    // The detail in its parts, to be laid out again beside other text; a
    // detail that names no file in parts is all `path`, so that it too
    // loses its start in less room, where its end says what went wrong.
    const FileRow& row() const noexcept { return row_; }

private:
    Code code_;
    std::string detail_;
    FileRow row_;
};

// "Device timeout", "File not found", ...; "Unprintable error" for a code
// without a row.
std::string_view errorText(Code code);

// The operator prompt that recovers from a code, as the table gives it.
struct Prompt {
    const char* text;
    bool mark;      // the console adds "? " after the text
    bool asksName;  // the answer may be a new file name
};

// The prompt that recovers from a code, by what the failed operation was
// doing; nullptr where the failure ends the run with a report. A path fault
// (a missing directory, a directory where a file should be) would end the
// run on the PC; here opening a file gets the NEW FILE NAME prompt that
// suits it.
struct Recovery {
    const Prompt* other;     // any operation but opening a file
    const Prompt* reading;   // opening a file to read it
    const Prompt* creating;  // opening a file to write it
};
Recovery recoveryOf(Code code);

// What the system said of a failure of the file `path` (UTF-8), as a
// DosError's detail: "path: message", on one screen row, a long path losing
// its start rather than the message its end.
std::string systemSaid(int err, std::string_view path);
// The same in its parts.
FileRow systemSaidRow(int err, std::string_view path);

// The one errno -> code table. `path` lets a missing file (53) be told apart
// from a missing directory (76).
Code codeForErrno(int err, std::string_view path);
// Throws the DosError of the failure `err` of the file `path`: its code by
// that table, what the system said as its detail.
[[noreturn]] void fail(int err, const std::string& path);
// The same table for a printer route: opening its file or folder, or
// delivering a job.
enum class PrinterStep { Open, Write };
Code printerCodeForErrno(int err, PrinterStep step);

}  // namespace dos
