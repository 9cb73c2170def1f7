// The routes that hand a job to another program: the print command, and the
// typesetter of the PDF route.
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

namespace {

// The typesetter running, and this end of each of its three pipes.
struct Typesetter {
    pid_t pid;
    Fd job;
    Fd document;
    Fd errors;
};

Typesetter startTypesetter(const std::string& program, const std::vector<std::string>& args) {
    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite))
        throw dos::DosError(dos::DeviceTimeout, dos::systemSaidRow(errno, program));
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = spawnInGroup(program.c_str(), argv.data(), environ, inRead.get(), outWrite.get(), errWrite.get());
    if (pid < 0) throw dos::DosError(dos::DeviceTimeout, dos::systemSaidRow(errno, program));
    // Its ends of the pipes close here, so that its end is seen on ours.
    return {pid, std::move(inWrite), std::move(outRead), std::move(errRead)};
}

void endAtTheDeadline(pid_t pid, TypesetterRun& run) {
    run.timedOut = true;
    ::kill(-pid, SIGKILL);
}

// Its output closed, it may still not end; killed, it ends at once.
void waitForItsEnd(pid_t pid, const Fd& exited, std::chrono::steady_clock::time_point deadline, TypesetterRun& run) {
    for (;;) {
        const pid_t w = ::waitpid(pid, &run.status, run.timedOut ? 0 : WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
        if (w != 0) continue;
        int wait = msLeft(deadline);
        if (wait == 0) {
            endAtTheDeadline(pid, run);
            continue;
        }
        // Without a process descriptor (an old kernel) the end is seen by
        // looking every few milliseconds.
        if (!exited) wait = std::min(wait, 20);
        pollfd fd{exited.get(), POLLIN, 0};
        ::poll(&fd, exited ? 1 : 0, wait);
    }
}

}  // namespace

TypesetterRun runTypesetter(const std::string& program, const std::vector<std::string>& args, std::string_view job,
                            std::chrono::milliseconds timeout) {
    constexpr std::size_t KeptOfErrors = 4096;
    ChildStatusKept keepStatus;
    // A typesetter that fails before it has read the whole job says why on
    // its standard error and in its status; the broken pipe is no signal
    // that ends the run.
    PipeSignalBlocked blocked;
    Typesetter t = startTypesetter(program, args);
    const pid_t pid = t.pid;
    Fd& inWrite = t.job;
    Fd& outRead = t.document;
    Fd& errRead = t.errors;
    gPrintGroup = pid;
    // A run ended by a signal meanwhile leaves no typesetter behind.
    dos::Cleanup stop([](void*) noexcept { stopPrintCommand(); }, nullptr);
    // The screen does not move while the document is made: a typesetter that
    // hangs (a font that never loads, a broken library) is ended at the
    // deadline rather than freezing the run.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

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
        const int wait = msLeft(deadline);
        if (wait == 0) {
            endAtTheDeadline(pid, run);
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (inWrite) fds[n++] = {inWrite.get(), POLLOUT, 0};
        if (outRead) fds[n++] = {outRead.get(), POLLIN, 0};
        if (errRead) fds[n++] = {errRead.get(), POLLIN, 0};
        if (::poll(fds, n, wait) <= 0) continue;  // time up, or EINTR: a resize, say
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
    waitForItsEnd(pid, exited, deadline, run);
    stop.release();
    gPrintGroup = 0;
    return run;
}

std::unique_ptr<Printer> commandPrinter(std::string commandLine, dos::FaultSeam& faults,
                                        std::chrono::milliseconds timeout) {
    return std::make_unique<CommandPrinter>(std::move(commandLine), faults, timeout);
}

void stopPrintCommand() noexcept {
    const pid_t group = gPrintGroup;
    if (group > 0) ::kill(-group, SIGKILL);
}

}  // namespace printer
