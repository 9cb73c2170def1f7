#pragma once
// Where a print job goes: the platform's stand-in for the PC's printer port,
// chosen by the WALLETWARD_PRINTER environment variable.
//   unset          appended to LPT1.PRN in the current directory
//   a path         appended to that file
//   |command line  run by /bin/sh -c once per job, as git runs $PAGER: the
//                  job in UTF-8 on its standard input, its title (jobTitle)
//                  in WALLETWARD_JOB
//   pdf:DIR        each job becomes a PDF document of its own in DIR
// A job is code page 437 bytes, lines ended by CR LF, form feeds as written.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/disk.hpp"

namespace printer {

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

// One job delivered, and where it went: for the word the run leaves once it
// has given the screen back.
struct Delivered {
    enum class How { AddedTo, MadeIn, SentTo };
    JobKind::What what = JobKind::What::CardListing;
    How how = How::AddedTo;
    std::string place;  // the file added to, the folder made in, the command sent to
    std::string file;   // the document made in the folder
};

class Printer {
public:
    virtual ~Printer() = default;
    // Called when the printer channel opens: a destination that cannot be
    // reached is "Device timeout" (24).
    virtual void open() = 0;
    // Delivers one whole job. On a failure nothing of it stays delivered, so
    // a retry prints it once, complete.
    virtual void deliver(std::string_view job, const JobKind& kind) = 0;

    // Every job delivered so far, in order.
    const std::vector<Delivered>& delivered() const { return delivered_; }

protected:
    void record(Delivered job) { delivered_.push_back(std::move(job)); }

private:
    std::vector<Delivered> delivered_;
};

// One line for each place that received jobs, in the order of their first:
// "card listing added to /home/me/LPT1.PRN", "2 loss letters in
// /home/me/letters (loss-letter-Visa-2026-12-24.pdf, ...)".
std::vector<std::string> deliveryReport(const std::vector<Delivered>& jobs);
// `path` made absolute, for a place named after the run: the folder the run
// was started in is then no longer on the screen.
std::string placeOf(const std::string& path);

// Which print file: LPT1.PRN by default, or one the user named in
// WALLETWARD_PRINTER, which may also be a device or a FIFO.
enum class PrintFile { Default, Named };
// Appends each job to a file, created (O_EXCL, never through a link) 0600
// when missing, and otherwise only when it is the user's own regular file
// or, named, a device or FIFO; anything else (another user's file) is
// write-protected (70), as is a file or FIFO of another user in a shared
// folder. Cannot open: 24; write fault: 25; disk full: 27.
std::unique_ptr<Printer> filePrinter(std::string path, PrintFile kind, dos::FaultSeam& faults);

// How long a print command may take before it is ended, unless
// WALLETWARD_PRINT_TIMEOUT says otherwise.
inline constexpr std::chrono::seconds DefaultPrintTimeout{30};

// Runs `/bin/sh -c commandLine` once per job. Non-zero exit or a signal: 25,
// with the first line the command wrote on its standard error as the
// error's detail; still running after `timeout`: ended, and 24.
std::unique_ptr<Printer> commandPrinter(std::string commandLine, dos::FaultSeam& faults,
                                        std::chrono::milliseconds timeout = DefaultPrintTimeout);
// Today's date where the user is, as YYYY-MM-DD.
std::string localDate();
// Writes each job as a PDF document in `dir`, made (0700) when missing:
// card-listing-DATE.pdf, loss-letter-NAME-DATE.pdf, with -2, -3, ... before
// .pdf when the name is taken; never over an existing file; 0600. `creator`
// names the program in each document; `today` gives DATE (YYYY-MM-DD). A
// folder that cannot be made or written: 24, at the open as at a delivery;
// disk full: 27; a typesetting still running after `timeout`: ended, and
// 24; any other fault: 25.
std::unique_ptr<Printer> pdfPrinter(std::string dir, std::string creator, dos::FaultSeam& faults,
                                    std::function<std::string()> today = localDate,
                                    std::chrono::milliseconds timeout = DefaultPrintTimeout);
// From the value of WALLETWARD_PRINTER (nullptr when unset); `creator` as for
// pdfPrinter, `timeout` as for commandPrinter.
std::unique_ptr<Printer> printerFromSetting(const char* setting, dos::FaultSeam& faults, std::string creator,
                                            std::chrono::milliseconds timeout = DefaultPrintTimeout);
// The value of WALLETWARD_PRINT_TIMEOUT (nullptr when unset): whole seconds,
// 1 to 86400. Throws std::invalid_argument, saying why, for anything else.
std::chrono::seconds printTimeoutFromSetting(const char* setting);


// Ends the print command that runs now, if one does. Async-signal-safe: one
// of the ending signals' steps while a command runs, so a job half-sent is
// not printed.
void stopPrintCommand() noexcept;

// Code page 437 bytes to UTF-8; CR, LF and FF pass through as themselves,
// every other control character becomes its glyph.
std::string jobToUtf8(std::string_view cp437);

}  // namespace printer
