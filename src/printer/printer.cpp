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
#include "printer/typesetter.hpp"

extern char** environ;

namespace printer {

namespace {

// What a failed write to the printer means at the PC's end of the cable.
dos::Code printFault(int err) { return dos::printerCodeForErrno(err, dos::PrinterStep::Write); }

// SIGPIPE blocked for as long as it lives, and a SIGPIPE raised meanwhile
// (the command stopped reading) taken away before the old mask comes back.
class PipeSignalBlocked {
public:
    PipeSignalBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalBlocked() {
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            struct timespec zero {};
            ::sigtimedwait(&pipe_, nullptr, &zero);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalBlocked(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
};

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
            dos::requireTrusted(at.folder.fd(), st);
            requireAllowed(st);
            if (::faccessat(at.folder.fd(), at.name.c_str(), W_OK, 0) != 0)
                throw dos::DosError(dos::DeviceTimeout, dos::systemSaid(errno, path_));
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
            ok = dos::writeAll(fd.get(), job);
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
            throw dos::DosError(printFault(err), dos::systemSaid(err, path_));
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
    // or to a device or FIFO the user named as the printer.
    void requireAllowed(const struct stat& st) const {
        if (S_ISREG(st.st_mode)) {
            if (st.st_uid != ::geteuid()) throw dos::DosError(dos::PermissionDenied, dos::lineForScreen(path_ + " is not your file"));
            return;
        }
        if ((S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) && kind_ == PrintFile::Named) return;
        throw dos::DosError(dos::PermissionDenied, dos::lineForScreen(path_ + " is not a print file"));
    }

    dos::DosError openFault(int err) const {
        return dos::DosError(dos::printerCodeForErrno(err, dos::PrinterStep::Open), dos::systemSaid(err, path_));
    }

    // Opened without blocking, so a FIFO nobody reads is a printer that does
    // not answer rather than a wait for ever; the job itself is written
    // blocking. A missing file is made, owner only, never through a link.
    dos::Fd openForAppend(const dos::Location& at) {
        constexpr int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY;
        const int dir = at.folder.fd();
        dos::Fd fd = dos::openInFolder(dir, at.name, flags);
        if (!fd && errno == ENOENT) {
            fd = dos::openInFolder(dir, at.name, flags | O_CREAT | O_EXCL, 0600);
            // Owner only whatever the umask.
            if (fd) ::fchmod(fd.get(), 0600);
            else if (errno == EEXIST) fd = dos::openInFolder(dir, at.name, flags);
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

// SIGCHLD at its default for as long as it lives. Ignored (as whoever
// started the program may have left it), the system would reap the command
// itself and its exit status could not be read: a job printed whole would
// count as failed, and its retry would print it twice.
class ChildStatusKept {
public:
    ChildStatusKept() {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGCHLD, &dfl, &old_);
    }
    ~ChildStatusKept() { ::sigaction(SIGCHLD, &old_, nullptr); }
    ChildStatusKept(const ChildStatusKept&) = delete;
    ChildStatusKept& operator=(const ChildStatusKept&) = delete;

private:
    struct sigaction old_ {};
};

// The process group of the print command that runs now, 0 when none; read
// by stopPrintCommand() in a signal handler.
volatile sig_atomic_t gPrintGroup = 0;

using dos::Fd;

bool makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// A job ends with a form feed and the line end after it. A printer that
// takes the bytes as they are ejects the page and is done; CUPS and the like
// start a new page for a line end after the last page, and print it empty.
std::string_view withoutLineEndAfterLastPage(std::string_view job) {
    constexpr std::string_view Tail = "\f\r\n";
    if (job.size() >= Tail.size() && job.substr(job.size() - Tail.size()) == Tail) job.remove_suffix(2);
    return job;
}


// Starts `path` in a process group of its own, so that it can be ended
// whole, with the signals this process ignores (a broken pipe, a file-size
// limit) at their defaults as a program expects them, and no descriptor of
// this process but `input`, `output` (-1: /dev/null; the terminal belongs
// to the program's screen) and `errors`. -1 when it cannot be started.
pid_t spawnInGroup(const char* path, char* const argv[], char* const envp[], int input, int output, int errors) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none, ignored;
    sigemptyset(&none);
    sigemptyset(&ignored);
    sigaddset(&ignored, SIGPIPE);
    sigaddset(&ignored, SIGXFSZ);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &ignored);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path, &actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) errno = rc;
    return rc == 0 ? pid : -1;
}

class CommandPrinter : public Printer {
public:
    CommandPrinter(std::string line, dos::FaultSeam& faults, std::chrono::milliseconds timeout)
        : line_(std::move(line)), faults_(faults), timeout_(timeout) {}

    void open() override {
        faults_.check(dos::Op::PrinterOpen);
        if (blank()) throw dos::DosError(dos::DeviceTimeout);
    }

    void deliver(std::string_view job, const JobKind& kind) override {
        faults_.check(dos::Op::PrinterWrite);
        if (blank()) throw dos::DosError(dos::DeviceTimeout);
        std::string text = jobToUtf8(withoutLineEndAfterLastPage(job));
        // The job's copy goes as the job does (it may hold account numbers).
        struct Wipe {
            std::string& s;
            ~Wipe() { ::explicit_bzero(s.data(), s.size()); }
        } wipe{text};

        ChildStatusKept keepStatus;
        // The command may stop reading: a broken pipe is its answer, read
        // from its exit status, not a signal that ends the run.
        PipeSignalBlocked blocked;
        Fd inRead, inWrite, errRead, errWrite;
        if (!makePipe(inRead, inWrite) || !makePipe(errRead, errWrite)) throw dos::DosError(dos::DeviceTimeout);
        const pid_t pid = spawn(inRead.get(), errWrite.get(), "WALLETWARD_JOB=" + jobTitle(kind));
        inRead.reset();
        errWrite.reset();
        if (pid < 0) throw dos::DosError(dos::DeviceTimeout);
        gPrintGroup = pid;
        // A run ended by a signal meanwhile must not have half a job printed.
        dos::Cleanup stop([](void*) noexcept { stopPrintCommand(); }, nullptr);
        const Outcome o = feed(pid, inWrite, errRead, text);
        stop.release();
        gPrintGroup = 0;

        if (o.timedOut) {
            throw dos::DosError(dos::DeviceTimeout, "The print command did not end within " +
                                                        std::to_string(timeoutSeconds()) + " s and was stopped.");
        }
        const bool succeeded = WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0;
        if (!succeeded || o.inputBroken) throw dos::DosError(dos::DeviceFault, reasonOf(o));
        record({kind.what, Delivered::How::SentTo, line_, {}});
    }

private:
    struct Outcome {
        int status = 0;
        bool timedOut = false;
        bool inputBroken = false;  // the pipe failed otherwise than by the command's leaving
        std::string said;          // the start of its standard error
    };

    bool blank() const { return line_.find_first_not_of(" \t") == std::string::npos; }

    // What the command said on its standard error; where it said nothing,
    // how it ended.
    static std::string reasonOf(const Outcome& o) {
        std::string said = dos::lineForScreen(o.said);
        if (!said.empty()) return said;
        if (WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0)
            return "The print command ended with exit status " + std::to_string(WEXITSTATUS(o.status)) + ".";
        if (WIFSIGNALED(o.status))
            return dos::lineForScreen("The print command was ended by signal " + std::to_string(WTERMSIG(o.status)) +
                                      " (" + ::strsignal(WTERMSIG(o.status)) + ").");
        return "The print command did not take the whole job.";
    }
    long long timeoutSeconds() const { return std::chrono::ceil<std::chrono::seconds>(timeout_).count(); }

    // Writes the job to the command and listens to its standard error until
    // it ends or its time is up. The screen does not move meanwhile, so the
    // time limit is what keeps a command that never ends from freezing it.
    Outcome feed(pid_t pid, Fd& input, Fd& errors, std::string_view text) {
        constexpr std::size_t KeptOfErrors = 4096;
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        Outcome o;
        ::fcntl(input.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(errors.get(), F_SETFL, O_NONBLOCK);
        const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (text.empty()) input.reset();

        auto readErrors = [&] {
            char buf[1024];
            for (;;) {
                const ssize_t n = ::read(errors.get(), buf, sizeof buf);
                if (n > 0) {
                    const std::size_t room = KeptOfErrors - std::min(KeptOfErrors, o.said.size());
                    o.said.append(buf, std::min(room, static_cast<std::size_t>(n)));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || errno != EAGAIN) errors.reset();
                return;
            }
        };

        for (;;) {
            const pid_t w = ::waitpid(pid, &o.status, WNOHANG);
            if (w == pid) break;
            if (w < 0 && errno != EINTR) {
                o.status = W_EXITCODE(127, 0);
                break;
            }
            int wait = msLeft(deadline);
            if (wait == 0) {
                o.timedOut = true;
                end(pid, exited);
                return o;
            }
            // Without a process descriptor (an old kernel) the end is seen
            // by looking every few milliseconds.
            if (!exited) wait = std::min(wait, 20);
            pollfd fds[3];
            nfds_t n = 0;
            if (input) fds[n++] = {input.get(), POLLOUT, 0};
            if (errors) fds[n++] = {errors.get(), POLLIN, 0};
            if (exited) fds[n++] = {exited.get(), POLLIN, 0};
            ::poll(fds, n, wait);
            if (input) {
                const ssize_t sent = ::write(input.get(), text.data(), text.size());
                if (sent > 0) {
                    text.remove_prefix(static_cast<std::size_t>(sent));
                    if (text.empty()) input.reset();  // the end of the job
                } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    // EPIPE: the command stopped reading, and its status says
                    // whether that was right. Anything else would hand it
                    // half a job: it is stopped before it sees an end.
                    if (errno != EPIPE) {
                        o.inputBroken = true;
                        ::kill(-pid, SIGKILL);
                    }
                    input.reset();
                }
            }
            if (errors) readErrors();
        }
        if (errors) readErrors();
        return o;
    }

    // Past its time: TERM to the command's whole group (a pipeline is
    // several processes), KILL to what is left after a grace, and reaped.
    // The job's pipe stays open until then, so no part of the command sees
    // the end of a job it did not get whole.
    static void end(pid_t pid, const Fd& exited) {
        ::kill(-pid, SIGTERM);
        const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            const int left = msLeft(grace);
            if (left == 0) break;
            pollfd fd{exited.get(), POLLIN, 0};
            ::poll(&fd, exited ? 1 : 0, exited ? left : std::min(left, 20));
        }
        // Whatever of the group is left, its leader gone first or not.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // The command line goes to the shell as the user wrote it; the job's
    // kind, which holds a card name, only ever reaches it through the
    // environment. Its standard output goes nowhere: the terminal belongs
    // to the program's screen. It gets a process group of its own, so that
    // it can be ended whole.
    pid_t spawn(int input, int errors, const std::string& jobVar) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("WALLETWARD_JOB=", 0) != 0) env.emplace_back(*e);
        env.push_back(jobVar);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string sh = "sh", c = "-c";
        char* argv[] = {sh.data(), c.data(), line_.data(), nullptr};
        return spawnInGroup("/bin/sh", argv, envp.data(), input, -1, errors);
    }

    std::string line_;
    dos::FaultSeam& faults_;
    std::chrono::milliseconds timeout_;
};

constexpr std::string_view PdfPrefix = "pdf:";

}  // namespace

std::string typesetterProgram() {
    constexpr const char* Name = "walletward-typeset";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    for (const std::string& candidate :
         {dir + WALLETWARD_LIBEXEC_FROM_BIN + "/" + Name, dir + Name}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

TypesetterRun runTypesetter(const std::string& program, const std::vector<std::string>& args, std::string_view job) {
    constexpr std::size_t KeptOfErrors = 4096;
    ChildStatusKept keepStatus;
    // A typesetter that fails before it has read the whole job says why on
    // its standard error and in its status; the broken pipe is no signal
    // that ends the run.
    PipeSignalBlocked blocked;
    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite))
        throw dos::DosError(dos::DeviceTimeout, dos::systemSaid(errno, program));
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = spawnInGroup(program.c_str(), argv.data(), environ, inRead.get(), outWrite.get(), errWrite.get());
    if (pid < 0) throw dos::DosError(dos::DeviceTimeout, dos::systemSaid(errno, program));
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    gPrintGroup = pid;

    TypesetterRun run;
    ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
    if (job.empty()) inWrite.reset();
    auto drain = [](Fd& from, auto& into, std::size_t keep) {
        char buf[65536];
        const ssize_t n = ::read(from.get(), buf, sizeof buf);
        if (n > 0) {
            into.append(buf, std::min(keep - std::min(keep, into.size()), static_cast<std::size_t>(n)));
            ::explicit_bzero(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            from.reset();
        }
    };
    while (outRead || errRead) {
        pollfd fds[3];
        nfds_t n = 0;
        if (inWrite) fds[n++] = {inWrite.get(), POLLOUT, 0};
        if (outRead) fds[n++] = {outRead.get(), POLLIN, 0};
        if (errRead) fds[n++] = {errRead.get(), POLLIN, 0};
        if (::poll(fds, n, -1) < 0) continue;  // EINTR: a resize, say
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (inWrite && fds[i].fd == inWrite.get()) {
                const ssize_t sent = ::write(inWrite.get(), job.data(), job.size());
                if (sent > 0) job.remove_prefix(static_cast<std::size_t>(sent));
                if (job.empty() || (sent < 0 && errno != EAGAIN && errno != EINTR)) inWrite.reset();
            } else if (outRead && fds[i].fd == outRead.get()) {
                drain(outRead, run.document, std::string::npos);
            } else if (errRead && fds[i].fd == errRead.get()) {
                drain(errRead, run.said, KeptOfErrors);
            }
        }
    }
    inWrite.reset();
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    gPrintGroup = 0;
    return run;
}

std::unique_ptr<Printer> filePrinter(std::string path, PrintFile kind, dos::FaultSeam& faults) {
    return std::make_unique<FilePrinter>(std::move(path), kind, faults);
}

std::unique_ptr<Printer> commandPrinter(std::string commandLine, dos::FaultSeam& faults,
                                        std::chrono::milliseconds timeout) {
    return std::make_unique<CommandPrinter>(std::move(commandLine), faults, timeout);
}


std::unique_ptr<Printer> printerFromSetting(const char* setting, dos::FaultSeam& faults, std::string creator,
                                            std::chrono::milliseconds timeout) {
    if (setting == nullptr || *setting == '\0') return filePrinter("LPT1.PRN", PrintFile::Default, faults);
    if (*setting == '|') return commandPrinter(setting + 1, faults, timeout);
    const std::string_view value = setting;
    if (value.starts_with(PdfPrefix)) return pdfPrinter(dos::withTildeExpanded(value.substr(PdfPrefix.size())), std::move(creator), faults);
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

void stopPrintCommand() noexcept {
    const pid_t group = gPrintGroup;
    if (group > 0) ::kill(-group, SIGKILL);
}

std::string jobToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() + cp437.size() / 4);
    for (char ch : cp437) {
        auto b = static_cast<unsigned char>(ch);
        // ASCII is the same in UTF-8, its controls (CR, LF, FF, ...) too:
        // the printer obeys those.
        if (b < 128)
            out.push_back(ch);
        else
            dos::appendUtf8(out, dos::cp437ToUnicode(b));
    }
    return out;
}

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
