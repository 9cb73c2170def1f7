#include "tmux_driver.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "utf8.hpp"

namespace e2e {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::atomic<int> sessionCounter{0};

// The server's socket, named by the test rather than by tmux: tmux 3.3a
// leaves the file behind after kill-server, so the session removes it.
std::string socketPath() {
    const char* base = std::getenv("TMUX_TMPDIR");
    std::string dir = base != nullptr && *base != '\0' ? base : "/tmp";
    return dir + "/ww-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(sessionCounter++);
}

// posix_spawn's argument list for `argv`, ended by a null pointer.
std::vector<char*> argumentsOf(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// This process's environment without TMUX: a test started inside a tmux
// session must not have its clients talk to that session's server.
std::vector<char*> environmentOutsideTmux() {
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMUX=", 5) != 0) env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

}  // namespace

int startInBackground(const std::vector<std::string>& argv, const std::string& logPath,
                      const std::vector<std::string>& env) {
    std::vector<char*> args = argumentsOf(argv);
    // Its own settings first, where getenv finds them before any other.
    std::vector<std::string> own = env;
    std::vector<char*> envp;
    for (std::string& e : own) envp.push_back(e.data());
    for (char* e : environmentOutsideTmux()) envp.push_back(e);  // and the null pointer that ends it
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopProcess(int pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

RunResult run(const std::vector<std::string>& argv, const std::string& stdinPath) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Spawned, not forked by hand: the crash-point tool runs sessions from
    // several threads, and a forked child of a threaded process must not
    // allocate or take a lock before exec.
    std::vector<char*> args = argumentsOf(argv);
    std::vector<char*> env = environmentOutsideTmux();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        RunResult r;
        r.status = 127;
        return r;
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool tmuxAvailable() {
    try {
        return run({"tmux", "-V"}).status == 0;
    } catch (...) {
        return false;
    }
}

std::u32string fromUtf8(std::string_view s) { return decodeUtf8(s); }

std::vector<std::vector<ScreenCell>> parseEscapedCapture(const std::string& text) {
    std::vector<std::vector<ScreenCell>> rows(1);
    int fg = -1;
    int bg = -1;
    const std::u32string s = fromUtf8(text);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c == U'\n') {
            rows.emplace_back();
            continue;
        }
        if (c == 0x1B && i + 1 < s.size() && s[i + 1] == U'[') {
            std::size_t j = i + 2;
            std::string params;
            while (j < s.size() && ((s[j] >= U'0' && s[j] <= U'9') || s[j] == U';' || s[j] == U':'))
                params.push_back(static_cast<char>(s[j++]));
            if (j < s.size() && s[j] == U'm') {
                std::vector<int> p;
                std::stringstream ps(params);
                std::string item;
                while (std::getline(ps, item, ';')) p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
                if (p.empty()) p.push_back(0);
                for (std::size_t k = 0; k < p.size(); ++k) {
                    const int v = p[k];
                    if (v == 0) fg = bg = -1;
                    else if (v >= 30 && v <= 37) fg = v - 30;
                    else if (v >= 90 && v <= 97) fg = v - 90 + 8;
                    else if (v == 39) fg = -1;
                    else if (v >= 40 && v <= 47) bg = v - 40;
                    else if (v >= 100 && v <= 107) bg = v - 100 + 8;
                    else if (v == 49) bg = -1;
                    else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                        (v == 38 ? fg : bg) = p[k + 2];
                        k += 2;
                    }
                }
            }
            i = j;
            continue;
        }
        rows.back().push_back({c, fg, bg});
    }
    return rows;
}

Session::Session(const std::string& dir, int cols, int rows, const std::string& args, const std::string& env)
    : dir_(dir), socket_(socketPath()), cols_(cols), rows_(rows) {
    {
        std::ofstream conf(dir_ + "/tmux.conf");
        conf << "set -g status off\n"
                "set -g default-terminal screen\n"
                "set -g history-limit 0\n";
    }
    {
        std::ofstream script(dir_ + "/run.sh");
        script << "cd '" << dir_ << "'\n"
               << "stty -g > stty.before\n"
               // Ctrl-C and Ctrl-\ go to the whole foreground group: the
               // script lives on to report (a trap, unlike an ignored signal,
               // is not inherited).
               << "trap : INT QUIT\n"
               << "LC_ALL=C.UTF-8 WALLETWARD_PRINTER='" << dir_ << "/printer.out' XDG_STATE_HOME='"
               << state_.path() << "' " << env << " '"
               << WALLETWARD_BINARY << "' " << args << " 2>stderr\n"
               << "rc=$?\n"
               // Keys still arriving must not stop the report half-way; an
               // ignored signal is inherited by what the script runs next.
               << "trap '' INT QUIT\n"
               << "stty -g > stty.after\n"
               << "echo $rc > rc.tmp && mv rc.tmp rc\n"
               << "echo rc=$rc\n"
               << "exec sleep 600\n";
    }
    tmux({"-f", dir_ + "/tmux.conf", "new-session", "-d", "-s", "w", "-x", std::to_string(cols), "-y",
          // exec: tmux starts the command in the user's shell, and dash (a
          // plain user's /bin/sh) would keep itself between the pane and the
          // script, which programPid takes for the script.
          std::to_string(rows), "exec sh " + dir_ + "/run.sh"});
    startControl();
}

Session::~Session() {
    stopControl();
    run({"tmux", "-S", socket_, "kill-server"});
    ::unlink(socket_.c_str());
}

// A tmux client is a whole process: its start (loading, relocating,
// connecting) cost more than the command it sent, and the tests send
// thousands. One control-mode client for the session's life takes each
// command as a line instead.
void Session::startControl() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const std::vector<std::string> argv = {"tmux", "-S", socket_, "-C", "attach-session", "-t", "w"};
    std::vector<char*> args = argumentsOf(argv);
    std::vector<char*> env = environmentOutsideTmux();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "tmux", &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    control_ = pid;
    toControl_ = in[1];
    fromControl_ = out[0];
    // The attach answers with a block of its own, like any command.
    std::string ignored;
    if (!controlCommand("", ignored)) stopControl();
}

void Session::stopControl() {
    if (control_ <= 0) return;
    ::close(toControl_);  // the client detaches at the end of its input
    ::close(fromControl_);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(control_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (::waitpid(control_, &status, WNOHANG) == 0) {
        ::kill(control_, SIGKILL);
        ::waitpid(control_, &status, 0);
    }
    control_ = toControl_ = fromControl_ = -1;
}

bool Session::readControlLine(std::string& line, std::chrono::steady_clock::time_point until) {
    for (;;) {
        if (const std::size_t end = received_.find('\n'); end != std::string::npos) {
            line = received_.substr(0, end);
            received_.erase(0, end + 1);
            if (line.rfind("%output ", 0) == 0) outputSeen_ = true;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {fromControl_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[65536];
        const ssize_t n = ::read(fromControl_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        received_.append(buf, static_cast<std::size_t>(n));
    }
}

// One command line; its output is what comes between the %begin and the
// %end (or %error) of the same number. Notifications come only between
// blocks.
bool Session::controlCommand(const std::string& line, std::string& out) {
    if (!line.empty()) {
        const std::string text = line + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(toControl_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string l;
    std::string number;
    do {
        if (!readControlLine(l, until)) return false;
    } while (l.rfind("%begin ", 0) != 0);
    {
        std::istringstream fields(l.substr(7));
        std::string time;
        fields >> time >> number;
    }
    out.clear();
    for (;;) {
        if (!readControlLine(l, until)) return false;
        for (const char* close : {"%end ", "%error "}) {
            if (l.rfind(close, 0) != 0) continue;
            std::istringstream fields(l.substr(std::strlen(close)));
            std::string time;
            std::string n;
            fields >> time >> n;
            if (n == number) return true;
        }
        out += l;
        out += '\n';
    }
}

namespace {

// An argument of a tmux command line, double-quoted: the bytes that quoting
// alone does not keep, as escapes.
std::string quoted(const std::string& arg) {
    std::string q = "\"";
    for (unsigned char c : arg) {
        if (c == '"' || c == '\\' || c == '$') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            q += octal;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + '"';
}

}  // namespace

std::string Session::tmux(const std::vector<std::string>& args) {
    if (control_ > 0) {
        std::string line;
        for (const std::string& a : args) line += (line.empty() ? "" : " ") + quoted(a);
        std::string out;
        if (controlCommand(line, out)) return out;
        stopControl();  // gone: one process a command from here on
    }
    std::vector<std::string> argv = {"tmux", "-S", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv);
    return r.out;
}

void Session::waitForOutput(std::chrono::milliseconds most) {
    if (control_ <= 0) {
        std::this_thread::sleep_for(std::min(most, std::chrono::milliseconds(20)));
        return;
    }
    const auto until = std::chrono::steady_clock::now() + most;
    std::string line;
    while (!outputSeen_ && readControlLine(line, until)) {
    }
    outputSeen_ = false;
}

// Keys sent by one call arrive together; those of two calls a moment apart,
// as a typist's do (and as they did when each call was a client process of
// its own), so that the program reads them one call at a time.
void Session::sendInput(const std::vector<std::string>& args) {
    const auto apart = lastInput_ + std::chrono::milliseconds(10);
    if (std::chrono::steady_clock::now() < apart) std::this_thread::sleep_until(apart);
    tmux(args);
    lastInput_ = std::chrono::steady_clock::now();
}

void Session::type(const std::string& text) { sendInput({"send-keys", "-t", "w", "-l", text}); }
void Session::press(const std::string& keyName) { sendInput({"send-keys", "-t", "w", keyName}); }

void Session::sendBytes(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::vector<std::string> args = {"send-keys", "-t", "w", "-H"};
    for (unsigned char c : bytes) args.push_back({digits[c >> 4], digits[c & 15]});
    sendInput(args);
}

void Session::paste(const std::string& file) {
    tmux({"load-buffer", "-b", "paste", file});
    sendInput({"paste-buffer", "-d", "-b", "paste", "-t", "w"});
}

void Session::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    tmux({"resize-window", "-t", "w", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::vector<std::u32string> Session::screen() {
    std::vector<std::u32string> out;
    out.reserve(static_cast<std::size_t>(rows_));
    const std::string text = tmux({"capture-pane", "-p", "-N", "-t", "w"});
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::u32string row = fromUtf8(std::string_view(text).substr(at, end - at));
        if (row.size() < static_cast<std::size_t>(cols_)) row.resize(static_cast<std::size_t>(cols_), U' ');
        out.push_back(std::move(row));
        at = end + 1;
    }
    out.resize(static_cast<std::size_t>(rows_), std::u32string(static_cast<std::size_t>(cols_), U' '));
    return out;
}

bool Session::shows(const std::string& text) {
    // Rows end in a line end, which the text holds none of: a find in the
    // capture is a find in each row.
    return tmux({"capture-pane", "-p", "-N", "-t", "w"}).find(text) != std::string::npos;
}

std::vector<std::vector<ScreenCell>> Session::colouredScreen() {
    return parseEscapedCapture(tmux({"capture-pane", "-p", "-e", "-N", "-t", "w"}));
}

std::u32string Session::at(int row, int column, int length) {
    const std::vector<std::u32string> s = screen();
    if (row < 1 || row > static_cast<int>(s.size())) return {};
    const std::u32string& r = s[static_cast<std::size_t>(row - 1)];
    if (column < 1 || column > static_cast<int>(r.size())) return {};
    return r.substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(length));
}

std::pair<int, int> Session::cursor() {
    std::istringstream s(tmux({"display-message", "-p", "-t", "w", "#{cursor_y} #{cursor_x}"}));
    int y = -1;
    int x = -1;
    s >> y >> x;
    return {y + 1, x + 1};
}

bool Session::alternateScreen() {
    return tmux({"display-message", "-p", "-t", "w", "#{alternate_on}"}).rfind("1", 0) == 0;
}

bool Session::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        // What was drawn before this look is in it.
        outputSeen_ = false;
        const auto looked = std::chrono::steady_clock::now();
        if (looked >= end) return false;
        // What is not drawn (a file, a process) is looked at every 50 ms.
        waitForOutput(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - looked),
                               std::chrono::milliseconds(50)));
        // Drawing comes in bursts (the title's reveal draws every 15 ms): a
        // look at most every 20 ms takes a burst at once.
        std::this_thread::sleep_until(std::min(looked + std::chrono::milliseconds(20), end));
    }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Session::waitForText(int row, int column, const std::u32string& text, std::chrono::milliseconds limit) {
    return waitUntil([&] { return at(row, column, static_cast<int>(text.size())) == text; }, limit);
}

std::optional<int> Session::exitStatus(std::chrono::milliseconds limit) {
    const std::string path = dir_ + "/rc";
    if (!waitUntil([&] { return std::filesystem::exists(path); }, limit)) return std::nullopt;
    return std::atoi(readFile(path).c_str());
}

std::string Session::paneTty() {
    std::string tty = tmux({"display-message", "-p", "-t", "w", "#{pane_tty}"});
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == ' ')) tty.pop_back();
    return tty;
}

int Session::programPid() {
    std::istringstream s(tmux({"display-message", "-p", "-t", "w", "#{pane_pid}"}));
    int shell = 0;
    s >> shell;
    if (shell <= 0) return 0;
    // The script's children: the program is the one named after it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        if (parent != shell) continue;
        if (readFile(entry.path().string() + "/comm").rfind("walletward", 0) == 0) return std::stoi(name);
    }
    return 0;
}

std::string Session::dump() {
    std::string out = "\n";
    for (const std::u32string& row : screen()) {
        for (char32_t c : row) out += c < 128 ? static_cast<char>(c) : '#';
        out += '\n';
    }
    return out;
}

}  // namespace e2e
