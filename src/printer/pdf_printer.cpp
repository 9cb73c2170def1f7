// The PDF route of the printer: each job a document of its own in a folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dos/cp437.hpp"
#include "dos/disk.hpp"
#include "dos/error.hpp"
#include "printer/printer.hpp"
#include "printer/typesetter.hpp"

namespace printer {

namespace {

// Longest card name part of a file name; names stay far below the 255 bytes
// a file system allows, with the date and a number after them.
constexpr std::size_t MaxNameLength = 64;

// A folder that cannot be made or written to is a printer that does not
// answer; a full disk is out of paper; anything else a fault of the device.
// The operator reads why beside the prompt.
dos::DosError openFault(int err, const std::string& path) {
    return dos::DosError(dos::printerCodeForErrno(err, dos::PrinterStep::Open), dos::systemSaidRow(err, path));
}

dos::DosError writeFault(int err, const std::string& path) {
    return dos::DosError(dos::printerCodeForErrno(err, dos::PrinterStep::Write), dos::systemSaidRow(err, path));
}

// The letters of code page 437's accented characters as plain ASCII (codes
// 128 to 165), so a file name reads the same wherever it is sent; an empty
// entry is no letter.
constexpr const char* PlainLetters[] = {
    "C", "u", "e", "a", "a", "a", "a", "c", "e", "e", "e", "i", "i",  "i", "A", "A", "E", "ae", "AE",
    "o", "o", "o", "u", "u", "y", "O", "U", "",  "",  "",  "",  "f", "a",  "i", "o", "u", "n",  "N",
};
constexpr unsigned char SharpS = 225;

// The card name as letters, digits and '-': every run of anything else
// becomes one '-', none at either end.
std::string fileNamePart(std::string_view cardName) {
    std::string out;
    bool gap = false;
    for (char ch : cardName) {
        const auto c = static_cast<unsigned char>(ch);
        std::string_view letters;
        char plain[2] = {ch, '\0'};
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters = plain;
        else if (c >= 128 && c < 128 + std::size(PlainLetters)) letters = PlainLetters[c - 128];
        else if (c == SharpS) letters = "ss";
        if (letters.empty()) {
            gap = true;
            continue;
        }
        if (out.size() + letters.size() > MaxNameLength) break;
        if (gap && !out.empty()) {
            if (out.size() + 1 + letters.size() > MaxNameLength) break;
            out.push_back('-');
        }
        gap = false;
        out += letters;
    }
    return out;
}

std::string fileStem(const JobKind& kind, const std::string& date) {
    if (kind.what == JobKind::What::CardListing) return "card-listing-" + date;
    const std::string name = fileNamePart(kind.cardName);
    return "loss-letter-" + (name.empty() ? "" : name + "-") + date;
}

// The folder, open, found by the shared folders' rule for links on the way.
dos::Folder openFolder(const std::string& dir) {
    try {
        return dos::openFolderAt(dir);
    } catch (const dos::DosError& e) {
        if (!e.detail().empty()) throw;
        throw dos::DosError(e.code(), dos::lineForScreen(dir + ": " + std::string(e.what())));
    }
}

// The folder and any missing folder above it, owner-only like the files in
// it. Whether it can take files is asked of the kernel, so a folder that
// cannot is Device timeout before anything is typeset.
void makeFolder(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 && errno != ENOENT) throw openFault(errno, dir);
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) == 0) {
            ::chmod(part.c_str(), 0700);  // whatever the umask
        } else if (!part.empty() && errno != EEXIST) {
            throw openFault(errno, part);
        }
        if (slash == std::string::npos) break;
    }
    if (::stat(dir.c_str(), &st) != 0) throw openFault(errno, dir);
    if (!S_ISDIR(st.st_mode)) throw openFault(ENOTDIR, dir);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) throw openFault(errno, dir);
}

class PdfPrinter : public Printer {
public:
    PdfPrinter(std::string dir, std::string creator, dos::FaultSeam& faults, std::function<std::string()> today,
               std::chrono::milliseconds timeout)
        : dir_(dir.empty() ? std::string(".") : std::move(dir)), creator_(std::move(creator)), faults_(faults),
          today_(std::move(today)), timeout_(timeout) {
        while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    }

    void open() override {
        faults_.check(dos::Op::PrinterOpen);
        makeFolder(dir_);
        // Whether a font will do is known before the first job is written.
        if (!fontFound_) typeset({"--check"}, {});
        fontFound_ = true;
        // A killed run's letter, half written, holds an account number.
        dos::removeStaleTemporaries(openFolder(dir_).fd());
    }

    void deliver(std::string_view job, const JobKind& kind) override {
        faults_.check(dos::Op::PrinterWrite);
        makeFolder(dir_);
        // Typeset whole before a byte is written: what a failed write leaves
        // is removed, and the retry writes the same document again, once.
        // The title names the card: on the typesetter's standard input with
        // the job, never on its command line, which every local user can read.
        const std::string title = jobTitle(kind);
        sealed::WipedString input;
        input.reserve(title.size() + 1 + job.size());
        input.append(title).append(1, '\n').append(job);
        const sealed::WipedString pdf = typeset({"--creator", creator_}, input);
        fontFound_ = true;
        const std::string name = writeNewFile(fileStem(kind, today_()), pdf);
        record({kind.what, Delivered::How::MadeIn, placeOf(dir_), name});
    }

private:
    // The document, from the typesetting program: its fault is the printer's,
    // with the reason it gave (no font: Device timeout, "install ...").
    sealed::WipedString typeset(const std::vector<std::string>& args, std::string_view job) const {
        const std::string program = typesetterProgram();
        if (program.empty())
            throw dos::DosError(dos::DeviceTimeout, "The PDF typesetter walletward-typeset is not installed");
        TypesetterRun run = runTypesetter(program, args, job, timeout_);
        if (run.timedOut)
            throw dos::DosError(dos::DeviceTimeout,
                                "The PDF typesetter did not end within " +
                                    std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout_).count()) +
                                    " s and was stopped.");
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return std::move(run.document);
        const std::string said = dos::lineForScreen(run.said);
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == dos::DeviceTimeout)
            throw dos::DosError(dos::DeviceTimeout, said);
        if (!said.empty()) throw dos::DosError(dos::DeviceFault, said);
        if (WIFSIGNALED(run.status))
            throw dos::DosError(dos::DeviceFault, dos::lineForScreen("The PDF typesetter was ended by signal " +
                                                                     std::to_string(WTERMSIG(run.status)) + " (" +
                                                                     ::strsignal(WTERMSIG(run.status)) + ")."));
        throw dos::DosError(dos::DeviceFault, "The PDF typesetter ended with exit status " +
                                                  std::to_string(WEXITSTATUS(run.status)) + ".");
    }

    // Written to a temporary file beside the document, flushed, and renamed
    // to the first free name: a reader never sees half a document, and no
    // existing file is ever replaced.
    // The document's name.
    std::string writeNewFile(const std::string& stem, std::string_view bytes) {
        const dos::Folder folder = openFolder(dir_);
        // Also what a failed job of this run could not remove then.
        dos::removeStaleTemporaries(folder.fd());
        // Owner only whatever the umask: a letter holds an account number.
        dos::TempFile temp(folder.fd(), stem + ".pdf", dir_);
        if (!temp.create(&faults_)) throw openFault(errno, dir_);
        if (!dos::writeAll(temp.fd(), bytes) || ::fsync(temp.fd()) != 0) throw writeFault(errno, dir_);
        for (int n = 1; n < 10000; ++n) {
            std::string name = stem;
            if (n > 1) name += '-' + std::to_string(n);
            name += ".pdf";
            if (temp.renameTo(name, false)) {
                temp.close();
                ::fsync(folder.fd());
                return name;
            }
            if (errno != EEXIST) throw writeFault(errno, dir_);
        }
        throw writeFault(EEXIST, dir_);
    }

    std::string dir_;
    std::string creator_;
    dos::FaultSeam& faults_;
    std::function<std::string()> today_;
    std::chrono::milliseconds timeout_;
    bool fontFound_ = false;
};

}  // namespace

std::string jobTitle(const JobKind& kind) {
    if (kind.what == JobKind::What::CardListing) return "Card listing";
    // A name read from the card file may hold any byte: each is shown as
    // the screen shows it.
    return "Loss letter - " + dos::glyphsToUtf8(kind.cardName);
}

std::string localDate() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    char text[16] = "";
    if (::localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0)
        return "0000-00-00";
    return text;
}

std::unique_ptr<Printer> pdfPrinter(std::string dir, std::string creator, dos::FaultSeam& faults,
                                    std::function<std::string()> today, std::chrono::milliseconds timeout) {
    return std::make_unique<PdfPrinter>(std::move(dir), std::move(creator), faults, std::move(today), timeout);
}

}  // namespace printer
