#include "tmux_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& stdinPath) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Spawned, not forked by hand: the crash-point tool runs sessions from
    // several threads, and a forked child of a threaded process must not
    // allocate or take a lock before exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMUX=", 5) != 0) env.push_back(*e);
    env.push_back(nullptr);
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

std::u32string fromUtf8(const std::string& s) { return decodeUtf8(s); }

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
               << "LC_ALL=C.UTF-8 WALLETWARD_PRINTER='" << dir_ << "/printer.out' " << env << " '"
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
}

Session::~Session() {
    run({"tmux", "-S", socket_, "kill-server"});
    ::unlink(socket_.c_str());
}

std::string Session::tmux(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"tmux", "-S", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv);
    return r.out;
}

void Session::type(const std::string& text) { tmux({"send-keys", "-t", "w", "-l", text}); }
void Session::press(const std::string& keyName) { tmux({"send-keys", "-t", "w", keyName}); }

void Session::sendBytes(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::vector<std::string> args = {"send-keys", "-t", "w", "-H"};
    for (unsigned char c : bytes) args.push_back({digits[c >> 4], digits[c & 15]});
    tmux(args);
}

void Session::paste(const std::string& file) {
    tmux({"load-buffer", "-b", "paste", file});
    tmux({"paste-buffer", "-d", "-b", "paste", "-t", "w"});
}

void Session::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    tmux({"resize-window", "-t", "w", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::vector<std::u32string> Session::screen() {
    std::vector<std::u32string> out;
    std::istringstream lines(tmux({"capture-pane", "-p", "-N", "-t", "w"}));
    std::string line;
    while (std::getline(lines, line)) {
        std::u32string row = fromUtf8(line);
        if (row.size() < static_cast<std::size_t>(cols_)) row.resize(static_cast<std::size_t>(cols_), U' ');
        out.push_back(row);
    }
    out.resize(static_cast<std::size_t>(rows_), std::u32string(static_cast<std::size_t>(cols_), U' '));
    return out;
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
    return e2e::waitUntil(done, limit);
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
