#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/files.hpp"
#include "console/printer.hpp"
#include "dos/error.hpp"

namespace {

namespace fs = std::filesystem;
const console::JobKind Listing = console::JobKind::cardListing();
using testing_support::codeOf;
using testing_support::readFile;

class PrinterTest : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    std::string dir = tmp.path();

    dos::FaultSeam faults;
};

TEST(JobToUtf8, CodePage437ToUtf8WithControlsAsThemselves) {
    struct Case {
        std::string cp437;
        std::string utf8;
    };
    const Case cases[] = {
        {"Dear Sirs,\r\n", "Dear Sirs,\r\n"},
        {"\x0c\x01\x1a\x7f", "\x0c\x01\x1a\x7f"},
        {"\xc9\xcd\xbb", "\u2554\u2550\u2557"},  // the frame's top line
        {"\x82t\xe9", "\u00e9t\u0398"},
        {"\xff", "\u00a0"},
    };
    for (const Case& c : cases) EXPECT_EQ(console::jobToUtf8(c.cp437), c.utf8);
}

TEST_F(PrinterTest, FilePrinterAppendsEachJobToAnOwnerOnlyFile) {
    for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
        const std::string path = dir + "/LPT1.PRN" + std::to_string(mask);
        auto p = console::filePrinter(path, faults);
        mode_t old = ::umask(mask);
        p->open();
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600) << "umask " << std::oct << mask;
        p->deliver("one\r\n\x0c", Listing);
        p->deliver("\xc9two\r\n", Listing);
        EXPECT_EQ(readFile(path), "one\r\n\x0c\xc9two\r\n");  // as the PC printer gets it
    }
}

TEST_F(PrinterTest, FilePrinterFailures) {
    fs::create_directory(dir + "/sub");
    EXPECT_EQ(codeOf([&] { console::filePrinter(dir + "/nodir/LPT1.PRN", faults)->open(); }), 24);
    EXPECT_EQ(codeOf([&] { console::filePrinter(dir + "/sub", faults)->open(); }), 24);

    const std::string path = dir + "/LPT1.PRN";
    auto p = console::filePrinter(path, faults);
    faults.inject(dos::Op::PrinterOpen, dos::DeviceTimeout);
    EXPECT_EQ(codeOf([&] { p->open(); }), 24);
    faults.inject(dos::Op::PrinterWrite, dos::OutOfPaper);
    EXPECT_EQ(codeOf([&] { p->deliver("job", Listing); }), 27);
    EXPECT_FALSE(fs::exists(path) && fs::file_size(path) > 0);
}

TEST_F(PrinterTest, FailedFileDeliveryLeavesNothingSoTheRetryPrintsOnce) {
    const std::string path = dir + "/LPT1.PRN";
    auto p = console::filePrinter(path, faults);
    p->deliver(std::string(100, 'a'), Listing);
    const std::string job(200, 'b');

    // The file may not grow past 150 bytes: half the job would get in.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = 150;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    int code = codeOf([&] { p->deliver(job, Listing); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(code, 27);
    EXPECT_EQ(readFile(path), std::string(100, 'a'));
    p->deliver(job, Listing);
    EXPECT_EQ(readFile(path), std::string(100, 'a') + job);
}

TEST_F(PrinterTest, FifoThatNobodyReadsIsAPrinterNotReady) {
    const std::string path = dir + "/spool";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto p = console::filePrinter(path, faults);
    ::alarm(10);  // a printer that hangs fails the test rather than hanging it
    EXPECT_EQ(codeOf([&] { p->open(); }), 24);
    EXPECT_EQ(codeOf([&] { p->deliver("job", Listing); }), 24);
    ::alarm(0);
}

// A print path can be a FIFO read by a spooler: one that stops reading
// mid-job is a device fault, not a signal that ends the run.
TEST_F(PrinterTest, FifoWhoseReaderStopsIsADeviceFault) {
    const std::string path = dir + "/spool";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETFL, 0);
    std::thread stop([reader] {
        // Until the writer has opened the FIFO a read finds its end at once.
        char some[16];
        while (::read(reader, some, sizeof some) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::close(reader);
    });
    const int code = codeOf([&] { console::filePrinter(path, faults)->deliver(std::string(1 << 20, 'j'), Listing); });
    stop.join();
    EXPECT_EQ(code, 25);
}

TEST_F(PrinterTest, CommandPrinterRunsOncePerJobWithTheJobInUtf8) {
    const std::string out = dir + "/out";
    // A shell only to redirect in the test; the program never starts one.
    auto p = console::commandPrinter({"sh", "-c", "cat >> '" + out + "'; echo run >> '" + out + "'"}, faults);
    p->open();
    p->deliver("\xc9 one\r\n\x0c", Listing);
    p->deliver("two\r\n", Listing);
    EXPECT_EQ(readFile(out), "\u2554 one\r\n\x0crun\ntwo\r\nrun\n");
}

TEST_F(PrinterTest, CommandPrinterFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int atOpen;
        int atDeliver;
    };
    const Case cases[] = {
        {"missing program", {"walletward-no-such-program"}, 24, 24},
        {"missing path", {dir + "/nothing"}, 24, 24},
        {"not executable", {dir}, 24, 24},
        {"no command", {}, 24, 24},
        {"exit status 1", {"sh", "-c", "cat > /dev/null; exit 1"}, 0, 25},
        {"killed by a signal", {"sh", "-c", "kill -9 $$"}, 0, 25},
        // Stops reading at once: the job's writer must survive the broken pipe.
        {"reads nothing, exits 0", {"true"}, 0, 0},
        {"reads nothing, exits 3", {"sh", "-c", "exit 3"}, 0, 25},
    };
    const std::string job(1 << 20, 'j');
    for (const Case& c : cases) {
        auto p = console::commandPrinter(c.argv, faults);
        EXPECT_EQ(codeOf([&] { p->open(); }), c.atOpen) << c.name;
        EXPECT_EQ(codeOf([&] { p->deliver(job, Listing); }), c.atDeliver) << c.name;
    }
}

// Started by a program that ignores SIGCHLD, the command's exit status must
// still be read: a printed job is not a failure to be printed again.
TEST_F(PrinterTest, CommandPrinterReadsTheStatusWhenChildSignalsAreIgnored) {
    const std::string out = dir + "/out";
    auto ok = console::commandPrinter({"sh", "-c", "cat >> '" + out + "'"}, faults);
    auto failing = console::commandPrinter({"sh", "-c", "cat > /dev/null; exit 1"}, faults);
    auto old = std::signal(SIGCHLD, SIG_IGN);
    const int printed = codeOf([&] { ok->deliver("once\r\n", Listing); });
    const int failed = codeOf([&] { failing->deliver("job", Listing); });
    const bool stillIgnored = std::signal(SIGCHLD, old) == SIG_IGN;
    EXPECT_EQ(printed, 0);
    EXPECT_EQ(failed, 25);
    EXPECT_EQ(readFile(out), "once\r\n");
    EXPECT_TRUE(stillIgnored);
}

TEST_F(PrinterTest, SettingChoosesTheDestination) {
    const std::string cwd = fs::current_path();
    fs::current_path(dir);
    console::printerFromSetting(nullptr, faults, "walletward 3.0")->deliver("unset", Listing);
    console::printerFromSetting("", faults, "walletward 3.0")->deliver(" empty", Listing);
    fs::current_path(cwd);
    EXPECT_EQ(readFile(dir + "/LPT1.PRN"), "unset empty");

    console::printerFromSetting((dir + "/job.txt").c_str(), faults, "walletward 3.0")->deliver("path", Listing);
    EXPECT_EQ(readFile(dir + "/job.txt"), "path");

    // Split into words without a shell: the quote is part of the word.
    const std::string setting = "|  tee \t " + dir + "/tee'd  ";
    auto p = console::printerFromSetting(setting.c_str(), faults, "walletward 3.0");
    p->open();
    p->deliver("piped\xcd", Listing);
    EXPECT_EQ(readFile(dir + "/tee'd"), "piped\u2550");
}

}  // namespace
