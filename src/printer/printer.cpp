#include "printer/printer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "dos/cp437.hpp"
#include "dos/disk.hpp"
#include "dos/ending.hpp"
#include "dos/error.hpp"
#include "dos/typed_path.hpp"
#include "printer/pipe_signal.hpp"
#include "printer/typesetter.hpp"

extern char** environ;

namespace printer {

namespace {

// What a failed write to the printer means at the PC's end of the cable.
dos::Code printFault(int err) { return dos::printerCodeForErrno(err, dos::PrinterStep::Write); }

// A control byte in a job other than the line end and the form feed comes
// from a card's field, never from the program: sent as it is, it would be an
// order to the printer, or to the terminal a print file is shown on (ESC
// ]52 sets the clipboard). It goes as its glyph, as the screen shows it.
constexpr std::string_view PrinterObeys = "\r\n\f";
bool isFieldControl(unsigned char b) {
    return (b < 32 && PrinterObeys.find(static_cast<char>(b)) == std::string_view::npos) || b == 127;
}

// The job as the PC printer gets it, each field control as its glyph in
// UTF-8: code page 437 has no other code for it.
sealed::WipedString withFieldControlsAsGlyphs(std::string_view cp437) {
    sealed::WipedString out;
    out.reserve(cp437.size());
    for (char ch : cp437) {
        const auto b = static_cast<unsigned char>(ch);
        if (!isFieldControl(b)) {
            out.push_back(ch);
            continue;
        }
        out.append(dos::glyphsToUtf8(std::string_view(&ch, 1)));
    }
    return out;
}

}  // namespace

std::string placeOf(const std::string& path) {
    std::error_code ec;
    std::string place = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) return path;
    while (place.size() > 1 && place.back() == '/') place.pop_back();
    return place;
}

namespace {

class FilePrinter : public Printer {
public:
    FilePrinter(std::string path, PrintFile kind, dos::FaultSeam& faults)
        : path_(std::move(path)), kind_(kind), faults_(faults) {}

    void open() override {
        faults_.check(dos::Op::PrinterOpen);
        // A FIFO is not opened to try it: its reader would take the open and
        // the close for a whole job of nothing. Whether someone reads it is
        // seen when the job is written.
        const dos::Location at = locate();
        struct stat st {};
        if (::fstatat(at.folder.fd(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISFIFO(st.st_mode)) {
            dos::requireTrusted(at.folder.fd(), st, path_);
            requireAllowed(st);
            if (::faccessat(at.folder.fd(), at.name.c_str(), W_OK, 0) != 0)
                throw dos::DosError(dos::DeviceTimeout, dos::systemSaidRow(errno, path_));
            return;
        }
        openForAppend(at);
    }

    void deliver(std::string_view job, const JobKind& kind) override {
        faults_.check(dos::Op::PrinterWrite);
        const dos::Fd fd = openForAppend(locate());
        struct stat st {};
        const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
        const off_t before = regular ? st.st_size : 0;
        bool ok;
        int err = 0;
        {
            // The path may be a FIFO whose reader goes away mid-job.
            PipeSignalBlocked blocked;
            ok = dos::writeAll(fd.get(), withFieldControlsAsGlyphs(job));
            if (!ok) err = errno;
        }
        // A device (a path to a real printer port) cannot be synced: for it
        // the write is the delivery.
        if (ok && regular && ::fsync(fd.get()) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            // Nothing of a failed job stays, so the retry prints it once.
            // (A cast to void does not quiet GCC's unused-result warning
            // under _FORTIFY_SOURCE; the fault below is reported either way.)
            if (regular && ::ftruncate(fd.get(), before) != 0) {
            }
            throw dos::DosError(printFault(err), dos::systemSaidRow(err, path_));
        }
        record({kind.what, Delivered::How::AddedTo, placeOf(path_), {}});
    }

private:
    // Where the print file is, links followed by the shared folders' rule. A
    // print file that cannot be reached is a printer that does not answer.
    dos::Location locate() const {
        try {
            return dos::locateFile(path_);
        } catch (const dos::DosError& e) {
            if (e.code() == dos::BadFileName) throw;
            throw dos::DosError(dos::DeviceTimeout, e.detail());
        }
    }

    // Jobs hold account numbers: they go only to a file of the user's own,
    // or to a device or FIFO the user named as the printer. LPT1.PRN, which
    // nobody named, must be the user's alone as well: one that group or
    // others may read would hand every listing to them. A file named in
    // WALLETWARD_PRINTER is taken as the user made it.
    void requireAllowed(const struct stat& st) const {
        if (S_ISREG(st.st_mode)) {
            if (st.st_uid != ::geteuid()) throw dos::DosError(dos::PermissionDenied, dos::lineForScreen(path_ + " is not your file"));
            if (kind_ == PrintFile::Default && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
                throw dos::DosError(dos::PermissionDenied,
                                    dos::lineForScreen("Nothing added: others can read " + path_));
            return;
        }
        if ((S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) && kind_ == PrintFile::Named) return;
        throw dos::DosError(dos::PermissionDenied, dos::lineForScreen(path_ + " is not a print file"));
    }

    dos::DosError openFault(int err) const {
        return dos::DosError(dos::printerCodeForErrno(err, dos::PrinterStep::Open), dos::systemSaidRow(err, path_));
    }

    // Opened without blocking, so a FIFO nobody reads is a printer that does
    // not answer rather than a wait for ever; the job itself is written
    // blocking. A missing file is made, owner only, never through a link.
    dos::Fd openForAppend(const dos::Location& at) {
        constexpr int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY;
        const int dir = at.folder.fd();
        dos::Fd fd = dos::openInFolder(dir, at.name, path_, flags);
        if (!fd && errno == ENOENT) {
            fd = dos::openInFolder(dir, at.name, path_, flags | O_CREAT | O_EXCL, 0600);
            // Owner only whatever the umask.
            if (fd) ::fchmod(fd.get(), 0600);
            else if (errno == EEXIST) fd = dos::openInFolder(dir, at.name, path_, flags);
        }
        if (!fd) throw openFault(errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw openFault(errno);
        if (S_ISDIR(st.st_mode)) throw openFault(EISDIR);
        requireAllowed(st);
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    std::string path_;
    PrintFile kind_;
    dos::FaultSeam& faults_;
};

constexpr std::string_view PdfPrefix = "pdf:";

}  // namespace

std::unique_ptr<Printer> filePrinter(std::string path, PrintFile kind, dos::FaultSeam& faults) {
    return std::make_unique<FilePrinter>(std::move(path), kind, faults);
}

std::unique_ptr<Printer> printerFromSetting(const char* setting, dos::FaultSeam& faults, std::string creator,
                                            std::chrono::milliseconds timeout) {
    if (setting == nullptr || *setting == '\0') return filePrinter("LPT1.PRN", PrintFile::Default, faults);
    if (*setting == '|') return commandPrinter(setting + 1, faults, timeout);
    const std::string_view value = setting;
    if (value.starts_with(PdfPrefix))
        return pdfPrinter(dos::withTildeExpanded(value.substr(PdfPrefix.size())), std::move(creator), faults,
                          localDate, timeout);
    return filePrinter(setting, PrintFile::Named, faults);
}

std::chrono::seconds printTimeoutFromSetting(const char* setting) {
    if (setting == nullptr || *setting == '\0') return DefaultPrintTimeout;
    const std::string_view s = setting;
    const bool digits = s.size() <= 6 && s.find_first_not_of("0123456789") == std::string_view::npos;
    const long n = digits ? std::stol(std::string(s)) : 0;
    if (n < 1 || n > 86400) {
        throw std::invalid_argument("WALLETWARD_PRINT_TIMEOUT must be a whole number of seconds from 1 to 86400, not '" +
                                    std::string(s) + "'");
    }
    return std::chrono::seconds(n);
}

std::string jobToUtf8(std::string_view cp437) { return dos::glyphsToUtf8(cp437, PrinterObeys); }

namespace {

// "card listing", "2 loss letters", "1 card listing and 2 loss letters".
std::string jobsCounted(int listings, int letters) {
    auto counted = [&](int n, const char* one, const char* many) {
        if (n == 1 && listings + letters == 1) return std::string(one);
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string out;
    if (listings > 0) out = counted(listings, "card listing", "card listings");
    if (listings > 0 && letters > 0) out += " and ";
    if (letters > 0) out += counted(letters, "loss letter", "loss letters");
    return out;
}

}  // namespace

std::vector<std::string> deliveryReport(const std::vector<Delivered>& jobs) {
    struct Place {
        const Delivered* first;
        int listings = 0;
        int letters = 0;
        std::vector<std::string> files;
    };
    std::vector<Place> places;
    for (const Delivered& d : jobs) {
        auto it = std::find_if(places.begin(), places.end(),
                               [&](const Place& p) { return p.first->how == d.how && p.first->place == d.place; });
        if (it == places.end()) it = places.insert(places.end(), Place{&d, 0, 0, {}});
        (d.what == JobKind::What::CardListing ? it->listings : it->letters) += 1;
        if (!d.file.empty()) it->files.push_back(d.file);
    }
    constexpr std::size_t NamesShown = 3;
    std::vector<std::string> lines;
    for (const Place& p : places) {
        std::string line = jobsCounted(p.listings, p.letters);
        switch (p.first->how) {
            case Delivered::How::AddedTo: line += " added to " + p.first->place; break;
            case Delivered::How::SentTo: line += " sent to the print command " + p.first->place; break;
            case Delivered::How::MadeIn:
                line += " in " + p.first->place + " (";
                for (std::size_t i = 0; i < p.files.size() && i < NamesShown; ++i)
                    line += (i > 0 ? ", " : "") + p.files[i];
                if (p.files.size() > NamesShown) line += ", ...";
                line += ")";
                break;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace printer
