#pragma once
// Where a print job goes: the platform's stand-in for the PC's printer port,
// chosen by the WALLETWARD_PRINTER environment variable.
//   unset          appended to LPT1.PRN in the current directory
//   a path         appended to that file
//   |command args  the command is started without a shell, once per job, and
//                  given the job on its standard input in UTF-8
//   pdf:DIR        each job becomes a PDF document of its own in DIR
// A job is code page 437 bytes, lines ended by CR LF, form feeds as written.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/disk.hpp"

namespace console {

// What a job holds, for the routes that name what they make.
struct JobKind {
    enum class What { CardListing, LossLetter };
    What what = What::CardListing;
    std::string cardName;  // a loss letter's card, code page 437

    static JobKind cardListing() { return {}; }
    static JobKind lossLetter(std::string cardName) { return {What::LossLetter, std::move(cardName)}; }
};

// "Card listing" or "Loss letter - <card name>", in UTF-8.
std::string jobTitle(const JobKind& kind);

class Printer {
public:
    virtual ~Printer() = default;
    // Called when the printer channel opens: a destination that cannot be
    // reached is "Device timeout" (24).
    virtual void open() = 0;
    // Delivers one whole job. On a failure nothing of it stays delivered, so
    // a retry prints it once, complete.
    virtual void deliver(std::string_view job, const JobKind& kind) = 0;
};

// Appends each job to a file, created 0600 when missing. Cannot open: 24;
// write fault: 25; disk full: 27.
std::unique_ptr<Printer> filePrinter(std::string path, dos::FaultSeam& faults);
// Runs argv once per job with the job in UTF-8 on its stdin. Cannot start:
// 24; non-zero exit or a signal: 25.
std::unique_ptr<Printer> commandPrinter(std::vector<std::string> argv, dos::FaultSeam& faults);
// Today's date where the user is, as YYYY-MM-DD.
std::string localDate();
// Writes each job as a PDF document in `dir`, made (0700) when missing:
// card-listing-DATE.pdf, loss-letter-NAME-DATE.pdf, with -2, -3, ... before
// .pdf when the name is taken; never over an existing file; 0600. `creator`
// names the program in each document; `today` gives DATE (YYYY-MM-DD). A
// folder that cannot be made or written: 24, at the open as at a delivery;
// disk full: 27; any other fault: 25.
std::unique_ptr<Printer> pdfPrinter(std::string dir, std::string creator, dos::FaultSeam& faults,
                                    std::function<std::string()> today = localDate);
// From the value of WALLETWARD_PRINTER (nullptr when unset); `creator` as for
// pdfPrinter.
std::unique_ptr<Printer> printerFromSetting(const char* setting, dos::FaultSeam& faults, std::string creator);

// Code page 437 bytes to UTF-8; control characters (CR, LF, FF, ...) pass
// through as themselves.
std::string jobToUtf8(std::string_view cp437);

}  // namespace console
