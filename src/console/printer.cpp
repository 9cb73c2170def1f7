#include "console/printer.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "console/cp437.hpp"
#include "dos/error.hpp"

extern char** environ;

namespace console {

namespace {

// What a failed write to the printer means at the PC's end of the cable.
dos::Code printFault(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG ? dos::OutOfPaper : dos::DeviceFault; }

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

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

class FilePrinter : public Printer {
public:
    FilePrinter(std::string path, dos::FaultSeam& faults) : path_(std::move(path)), faults_(faults) {}

    void open() override {
        faults_.check(dos::Op::PrinterOpen);
        ::close(openForAppend());
    }

    void deliver(std::string_view job, const JobKind&) override {
        faults_.check(dos::Op::PrinterWrite);
        int fd = openForAppend();
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const off_t before = regular ? st.st_size : 0;
        bool ok;
        int err = 0;
        {
            // The path may be a FIFO whose reader goes away mid-job.
            PipeSignalBlocked blocked;
            ok = writeAll(fd, job);
            if (!ok) err = errno;
        }
        // A device (a path to a real printer port) cannot be synced: for it
        // the write is the delivery.
        if (ok && regular && ::fsync(fd) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            // Nothing of a failed job stays, so the retry prints it once.
            if (regular) (void)::ftruncate(fd, before);
            ::close(fd);
            throw dos::DosError(printFault(err));
        }
        ::close(fd);
    }

private:
    // A print file that cannot be opened is a printer that does not answer.
    // Opened without blocking, so a FIFO nobody reads is that too rather than
    // a wait for ever; the job itself is written blocking.
    int openForAppend() {
        constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
        int fd = ::open(path_.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, 0600);
            // Owner only whatever the umask: a job can hold account numbers.
            if (fd >= 0) ::fchmod(fd, 0600);
            else if (errno == EEXIST) fd = ::open(path_.c_str(), flags);
        }
        if (fd < 0) throw dos::DosError(dos::DeviceTimeout);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    std::string path_;
    dos::FaultSeam& faults_;
};

// Whether argv[0] names a program that can be started, found as
// posix_spawnp would find it.
bool canStart(const std::string& program) {
    if (program.empty()) return false;
    auto runnable = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) return runnable(program);
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/bin:/usr/bin";
    for (;;) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (runnable((dir.empty() ? std::string(".") : dir) + "/" + program)) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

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

class CommandPrinter : public Printer {
public:
    CommandPrinter(std::vector<std::string> argv, dos::FaultSeam& faults) : argv_(std::move(argv)), faults_(faults) {}

    void open() override {
        faults_.check(dos::Op::PrinterOpen);
        if (argv_.empty() || !canStart(argv_.front())) throw dos::DosError(dos::DeviceTimeout);
    }

    void deliver(std::string_view job, const JobKind&) override {
        faults_.check(dos::Op::PrinterWrite);
        if (argv_.empty()) throw dos::DosError(dos::DeviceTimeout);
        const std::string text = jobToUtf8(job);

        ChildStatusKept keepStatus;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw dos::DosError(dos::DeviceTimeout);
        pid_t pid = spawn(fds[0]);
        ::close(fds[0]);
        if (pid < 0) {
            ::close(fds[1]);
            throw dos::DosError(dos::DeviceTimeout);
        }

        bool written;
        int err = 0;
        {
            PipeSignalBlocked blocked;
            written = writeAll(fds[1], text);
            if (!written) err = errno;
        }
        // A command that stopped reading has its say in its exit status. A
        // pipe that failed any other way would leave half a job: the command
        // is stopped before it sees the end of its input.
        if (!written && err != EPIPE) ::kill(pid, SIGKILL);
        ::close(fds[1]);

        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) throw dos::DosError(dos::DeviceFault);
        }
        if (!written && err != EPIPE) throw dos::DosError(dos::DeviceFault);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw dos::DosError(dos::DeviceFault);
    }

private:
    // The command reads the job on its standard input. Its own output goes
    // nowhere: the terminal belongs to the program's screen.
    pid_t spawn(int input) {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The command starts with SIGPIPE as a command expects it, whatever
        // this process did with it.
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &pipe);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        for (std::string& a : argv_) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    std::vector<std::string> argv_;
    dos::FaultSeam& faults_;
};

constexpr std::string_view PdfPrefix = "pdf:";

// "~" and "~/..." as a shell would expand them, from HOME or, without it,
// the password database.
std::string withHomeExpanded(std::string_view path) {
    if (path != "~" && !path.starts_with("~/")) return std::string(path);
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        home = h;
    } else if (const struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    }
    if (home.empty()) return std::string(path);
    return home + std::string(path.substr(1));
}

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

std::unique_ptr<Printer> filePrinter(std::string path, dos::FaultSeam& faults) {
    return std::make_unique<FilePrinter>(std::move(path), faults);
}

std::unique_ptr<Printer> commandPrinter(std::vector<std::string> argv, dos::FaultSeam& faults) {
    return std::make_unique<CommandPrinter>(std::move(argv), faults);
}

std::unique_ptr<Printer> printerFromSetting(const char* setting, dos::FaultSeam& faults, std::string creator) {
    if (setting == nullptr || *setting == '\0') return filePrinter("LPT1.PRN", faults);
    if (*setting == '|') return commandPrinter(splitWords(setting + 1), faults);
    const std::string_view value = setting;
    if (value.starts_with(PdfPrefix)) return pdfPrinter(withHomeExpanded(value.substr(PdfPrefix.size())), std::move(creator), faults);
    return filePrinter(setting, faults);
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
            appendUtf8(out, cp437ToUnicode(b));
    }
    return out;
}

}  // namespace console
