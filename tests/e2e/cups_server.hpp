#pragma once
// A CUPS server of the test's own: cupsd started in the foreground with its
// configuration, spool and logs in a directory of its own, listening only on
// a Unix socket in it, so that test runs side by side never meet. Stopped by
// its process id when the object goes.
#include <sys/types.h>

#include <map>
#include <string>

#include "common/files.hpp"

namespace e2e {

class CupsServer {
public:
    CupsServer();
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Why the server is not running ("" when it is): for GTEST_SKIP.
    const std::string& skipReason() const { return skip_; }
    // For CUPS_SERVER, or lp -h.
    const std::string& socket() const { return socket_; }

    // A queue that hands each job unchanged to the file `output` (replaced
    // by every job), accepting and enabled. True when it was made.
    bool addPassthruQueue(const std::string& name, const std::string& output);
    // Runs `program -h <socket> queue` (cupsreject, cupsaccept, ...): true
    // when it succeeded.
    bool command(const std::string& program, const std::string& queue);
    // Number of jobs of `queue` that have completed.
    int completedJobs(const std::string& queue);
    // The title ("job-name") that job `id` was given, as the server's log
    // shows it handed to the queue's filter.
    std::string jobTitle(int id);
    std::string log();

private:
    testing_support::TempDir dir_;
    std::string root_;
    std::string socket_;
    std::string skip_;
    std::map<std::string, std::string> tools_;  // name: full path
    pid_t pid_ = -1;
};

}  // namespace e2e
