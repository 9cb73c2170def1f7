// walletward-typeset: one print job on standard input, its PDF document on
// standard output. The program runs it for each job of the PDF route, so
// that cairo, fontconfig and the font files are loaded and parsed in a
// process of their own: never in the one that holds the card file and may
// hold a passphrase, and not at all in a run that prints no PDF.
//
//   walletward-typeset --creator CREATOR   typeset the job
//   walletward-typeset --check             only find the font
//
// Standard input is the document's title (UTF-8) on a line of its own, then
// the job. The title names a card, so it does not go on the command line,
// which every local user can read in /proc.
//
// The paper is the user's, read from this process's environment as the
// program's own would be. A fault ends it with the error's code as its exit
// status and the reason the operator reads on standard error, one line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "dos/fd.hpp"
#include "dos/error.hpp"
#include "sealed/sealed.hpp"
#include "typeset/pdf_job.hpp"

namespace {

constexpr int Usage = 2;

// Into memory that is wiped as it grows and when it goes: the job holds
// account numbers.
bool readAll(int fd, sealed::WipedString& out) {
    char buf[65536];
    struct Wipe {
        char* b;
        ~Wipe() { sealed::wipeBytes(b, sizeof buf); }
    } wipe{buf};
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0) return true;
        else if (errno != EINTR) return false;
    }
}

int fault(dos::Code code, const std::string& reason) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Before a byte of the job is read: execve made the process dumpable
    // again, and the same user could read the job from its memory.
    sealed::keepMemoryPrivate();
    bool check = false;
    std::string creator;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check") check = true;
        else if (arg == "--creator" && i + 1 < argc) creator = argv[++i];
        else {
            std::fprintf(stderr, "usage: walletward-typeset --check | --creator CREATOR < TITLE-LINE-AND-JOB\n");
            return Usage;
        }
    }
    try {
        const typeset::PdfTypesetter typesetter;
        if (check) return 0;
        sealed::WipedString input;
        if (!readAll(STDIN_FILENO, input)) return fault(dos::DeviceFault, std::string("Cannot read the job: ") + std::strerror(errno));
        const std::size_t end = input.find('\n');
        if (end == sealed::WipedString::npos) return fault(dos::DeviceFault, "The job came without its title line.");
        const std::string_view title(input.data(), end);
        const std::string_view job = std::string_view(input).substr(end + 1);
        const sealed::WipedString pdf = typesetter.typeset(job, {std::string(title), creator, typeset::userPaper()});
        if (!dos::writeAll(STDOUT_FILENO, pdf)) return fault(dos::DeviceFault, std::string("Cannot hand the document over: ") + std::strerror(errno));
        return 0;
    } catch (const dos::DosError& e) {
        return fault(e.code(), e.detail());
    } catch (const std::exception& e) {
        return fault(dos::DeviceFault, std::string("Cannot make the PDF document: ") + e.what());
    }
}
