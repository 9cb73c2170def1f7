/*
 * Runs a private cupsd for print tests and questions it through the CUPS command-line tools. The
 * constructor finds the tools, writes the configuration, forks the server and polls until it
 * answers. When a step it checks fails, the reason goes into skip_ and it returns early, so
 * callers look at skipReason() first. Queue and job calls then pass socket_ to the tools held in
 * tools_, which keeps them off the system's own server; job titles are read from the log instead.
 */
#include "cups_server.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tmux_driver.hpp"

namespace e2e {

namespace {

using namespace std::chrono_literals;

// A printer description whose only filter copies the job as it is: the
// queue hands the printer exactly the bytes it was given.
constexpr const char* PassthruPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASSTHRU.PPD"
*Manufacturer: "Test"
*Product: "(Passthru)"
*ModelName: "Passthru"
*ShortNickName: "Passthru"
*NickName: "Passthru"
*PSVersion: "(3010.000) 0"
*cupsVersion: 2.4
*cupsFilter: "text/plain 0 gziptoany"
*cupsFilter: "application/octet-stream 0 gziptoany"
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
)PPD";

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The CUPS tools by full path: the administration ones live in /usr/sbin,
// which a plain user's PATH lacks. "" when not found.
std::string findTool(const std::string& name) {
    std::string dirs = "/usr/sbin:/usr/bin:/sbin:/bin";
    // PATH goes in front, so a tool found there wins over the system folders: PATH=/opt/bin gives
    // "/opt/bin:/usr/sbin:...".
    if (const char* path = std::getenv("PATH"); path != nullptr && *path != '\0') dirs = std::string(path) + ":" + dirs;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty part, as in "a::b", is passed over here; a shell would take it as the current
        // directory.
        if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

std::string tail(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace

CupsServer::CupsServer() : root_(dir_.path() + "/cups"), socket_(dir_.path() + "/cups/sock") {
    const std::string cupsd = findTool("cupsd");
    if (cupsd.empty()) {
        skip_ = "cupsd is not installed (Debian package cups)";
        return;
    }
    // Looked up before anything is started, so a missing tool leaves pid_ at -1.
    for (const char* tool : {"lpadmin", "lp", "lpstat", "cupsreject", "cupsaccept"}) {
        tools_[tool] = findTool(tool);
        if (tools_[tool].empty()) {
            skip_ = std::string(tool) + " is not installed (Debian packages cups-client, cups-bsd)";
            return;
        }
    }
    // Run as root, cupsd runs its filters as the user lp: they must reach
    // the directory, and the output files of the queues.
    ::chmod(dir_.path().c_str(), 0755);
    // The empty name comes first because it makes root_ itself, and mkdir makes no parents. The
    // umask cuts mkdir's mode, hence the separate chmod for the two folders open to all.
    for (const char* sub : {"", "/conf", "/spool", "/tmp", "/cache", "/state", "/log", "/out"})
        ::mkdir((root_ + sub).c_str(), 0755);
    ::chmod((root_ + "/tmp").c_str(), 01777);
    ::chmod((root_ + "/out").c_str(), 01777);
    {
        // The block closes the stream, so the text is on disk before the server is forked.
        std::ofstream conf(root_ + "/conf/cupsd.conf");
        conf << "Listen " << socket_ << "\n"
             << "LogLevel debug\n"
                "WebInterface No\n"
                "Browsing No\n"
                "BrowseLocalProtocols none\n"
                "DefaultAuthType None\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    }
    {
        std::ofstream files(root_ + "/conf/cups-files.conf");
        files << "ServerRoot " << root_ << "/conf\n"
              << "RequestRoot " << root_ << "/spool\n"
              << "TempDir " << root_ << "/tmp\n"
              << "CacheDir " << root_ << "/cache\n"
              << "StateDir " << root_ << "/state\n"
              << "ErrorLog " << root_ << "/log/error_log\n"
              << "AccessLog " << root_ << "/log/access_log\n"
              << "PageLog " << root_ << "/log/page_log\n"
              << "FileDevice Yes\n";
    }
    {
        std::ofstream ppd(root_ + "/passthru.ppd");
        ppd << PassthruPpd;
    }

    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();  // none of the test's terminal signals reach it
        const std::string c = root_ + "/conf/cupsd.conf";
        const std::string s = root_ + "/conf/cups-files.conf";
        const std::string out = root_ + "/log/cupsd.out";
        std::FILE* f = std::freopen(out.c_str(), "w", stdout);
        // Standard error joins standard output in cupsd.out, off the test's own output.
        if (f) ::dup2(::fileno(f), 2);
        ::execl(cupsd.c_str(), "cupsd", "-f", "-c", c.c_str(), "-s", s.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        skip_ = "cannot start cupsd";
        return;
    }
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the server lives and its pid once it has ended, also when exec
        // failed and the child left with 127.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Already reaped: the number may go to another process, so the destructor must not get
            // it.
            pid_ = -1;
            skip_ = "cupsd cannot run here: " + tail(log(), 600);
            return;
        }
        if (run({tools_["lpstat"], "-h", socket_, "-r"}).out.find("scheduler is running") != std::string::npos) return;
        // Checked after the question, so the server is asked at least once; pid_ stays set for the
        // destructor to stop it.
        if (std::chrono::steady_clock::now() > end) {
            skip_ = "cupsd did not answer within 30 s: " + tail(log(), 600);
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Members are destroyed after this body, so dir_ outlives the call that stops the server.
CupsServer::~CupsServer() { stopProcess(pid_); }

bool CupsServer::addPassthruQueue(const std::string& name, const std::string& output) {
    return run({tools_["lpadmin"], "-h", socket_, "-p", name, "-E", "-v", "file://" + output, "-P", root_ + "/passthru.ppd"})
               .status == 0;
}

bool CupsServer::command(const std::string& program, const std::string& queue) {
    // A name outside tools_ is run as given; find, unlike [], adds no empty entry for it.
    const auto tool = tools_.find(program);
    return run({tool != tools_.end() ? tool->second : program, "-h", socket_, queue}).status == 0;
}

int CupsServer::completedJobs(const std::string& queue) {
    std::istringstream lines(run({tools_["lpstat"], "-h", socket_, "-W", "completed", "-o", queue}).out);
    int n = 0;
    // Job lines begin with queue and number, so for queue "q" a line "q-12 ..." counts.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(queue + "-", 0) == 0) ++n;
    return n;
}

std::string CupsServer::jobTitle(int id) {
    // A CUPS filter gets the title as its third argument; for job 7 the mark is [Job 7] argv[3]="
    // and the title follows directly. These lines need the debug log level set above.
    const std::string mark = "[Job " + std::to_string(id) + "] argv[3]=\"";
    const std::string text = log();
    const std::size_t at = text.find(mark);
    if (at == std::string::npos) return {};
    const std::size_t start = at + mark.size();
    // The title ends at a quote followed by a line end, so a quote inside it is kept. find gives a
    // position in the whole text, hence the subtraction to get a length.
    return text.substr(start, text.find("\"\n", start) - start);
}

std::string CupsServer::log() {
    std::ifstream in(root_ + "/log/error_log");
    std::ostringstream s;
    s << in.rdbuf();
    std::ifstream out(root_ + "/log/cupsd.out");
    s << out.rdbuf();
    return s.str();
}

}  // namespace e2e
