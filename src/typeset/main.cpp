// walletward-typeset: one print job on standard input, its PDF document on
// standard output. The program runs it for each job of the PDF route, so
// that cairo, fontconfig and the font files are loaded and parsed in a
// process of their own: never in the one that holds the card file and may
// hold a passphrase, and not at all in a run that prints no PDF.
//
//   walletward-typeset --title TITLE --creator CREATOR   typeset the job
//   walletward-typeset --check                           only find the font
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
#include "typeset/pdf_job.hpp"

namespace {

constexpr int Usage = 2;

bool readAll(int fd, std::string& out) {
    char buf[65536];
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
    bool check = false;
    std::string title, creator;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check") check = true;
        else if (arg == "--title" && i + 1 < argc) title = argv[++i];
        else if (arg == "--creator" && i + 1 < argc) creator = argv[++i];
        else {
            std::fprintf(stderr, "usage: walletward-typeset --check | --title TITLE --creator CREATOR\n");
            return Usage;
        }
    }
    try {
        const typeset::PdfTypesetter typesetter;
        if (check) return 0;
        std::string job;
        if (!readAll(STDIN_FILENO, job)) return fault(dos::DeviceFault, std::string("Cannot read the job: ") + std::strerror(errno));
        const std::string pdf = typesetter.typeset(job, {title, creator, typeset::userPaper()});
        if (!dos::writeAll(STDOUT_FILENO, pdf)) return fault(dos::DeviceFault, std::string("Cannot hand the document over: ") + std::strerror(errno));
        return 0;
    } catch (const dos::DosError& e) {
        return fault(e.code(), e.detail());
    } catch (const std::exception& e) {
        return fault(dos::DeviceFault, std::string("Cannot make the PDF document: ") + e.what());
    }
}
