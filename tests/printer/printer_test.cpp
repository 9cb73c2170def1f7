#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/files.hpp"
#include "dos/error.hpp"
#include "printer/printer.hpp"

namespace {

namespace fs = std::filesystem;
const printer::JobKind Listing = printer::JobKind::cardListing();
using testing_support::codeOf;
using testing_support::readFile;
using testing_support::TempDir;

class PrinterTest : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    std::string dir = tmp.path();

    dos::FaultSeam faults;
};

TEST(JobToUtf8, CodePage437ToUtf8WithThePrintersControlsAsThemselves) {
    struct Case {
        std::string cp437;
        std::string utf8;
    };
    const Case cases[] = {
        {"Dear Sirs,\r\n", "Dear Sirs,\r\n"},
        {"\r\n\x0c", "\r\n\x0c"},
        // Any other control came from a card's field: its glyph.
        {"\x01\x1a\x7f", "\u263a\u2192\u2302"},
        {"A\x1b]52;c;eA==\x07", "A\u2190]52;c;eA==\u2022"},
        {std::string("\0\t\x08", 3), "\x20\u25cb\u25d8"},
        {"\xc9\xcd\xbb", "\u2554\u2550\u2557"},  // the frame's top line
        {"\x82t\xe9", "\u00e9t\u0398"},
        {"\xff", "\u00a0"},
    };
    for (const Case& c : cases) EXPECT_EQ(printer::jobToUtf8(c.cp437), c.utf8);
}

TEST_F(PrinterTest, FilePrinterAppendsEachJobToAnOwnerOnlyFile) {
    for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
        const std::string path = dir + "/LPT1.PRN" + std::to_string(mask);
        auto p = printer::filePrinter(path, printer::PrintFile::Named, faults);
        mode_t old = ::umask(mask);
        p->open();
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600) << "umask " << std::oct << mask;
        p->deliver("one\r\n\x0c", Listing);
        p->deliver("\xc9two\r\n", Listing);
        EXPECT_EQ(readFile(path), "one\r\n\x0c\xc9two\r\n");  // as the PC printer gets it
        EXPECT_EQ(p->delivered().size(), 2u);
        EXPECT_EQ(p->delivered()[1].place, path);
    }
}

// A field's control bytes reach the print file as glyphs, so that showing
// it with cat sets no terminal's clipboard or title; the printer's own CR,
// LF and FF stay, and so does the code page 437 around them.
TEST_F(PrinterTest, FilePrinterWritesAFieldsControlBytesAsGlyphs) {
    const std::string path = dir + "/LPT1.PRN";
    auto p = printer::filePrinter(path, printer::PrintFile::Default, faults);
    p->open();
    p->deliver("Caf\x82 \x1b]52;c;eA==\x07\x1b]0;t\x1b\\ \x7f\x01\r\n\x0c\r\n", Listing);
    const std::string written = readFile(path);
    EXPECT_EQ(written, "Caf\x82 \u2190]52;c;eA==\u2022\u2190]0;t\u2190\\ \u2302\u263a\r\n\x0c\r\n");
    for (char c : written) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32) {
            EXPECT_TRUE(b == '\r' || b == '\n' || b == '\f') << "control byte " << int(b);
        }
    }
}

// The word the run leaves about its printing: one line per place, in the
// order of their first jobs; a job that failed is none of them.
TEST_F(PrinterTest, DeliveryReportOneLinePerPlace) {
    using printer::Delivered;
    using What = printer::JobKind::What;
    using How = Delivered::How;
    const Delivered listingToFile{What::CardListing, How::AddedTo, "/home/me/LPT1.PRN", ""};
    const auto letterIn = [](std::string name) {
        return Delivered{What::LossLetter, How::MadeIn, "/home/me/letters", std::move(name)};
    };
    const Delivered letterToLp{What::LossLetter, How::SentTo, "lp -d office", ""};
    struct Case {
        std::vector<Delivered> jobs;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{}, {}},
        {{listingToFile}, {"card listing added to /home/me/LPT1.PRN"}},
        {{listingToFile, listingToFile, letterToLp, {What::LossLetter, How::AddedTo, "/home/me/LPT1.PRN", ""}},
         {"2 card listings and 1 loss letter added to /home/me/LPT1.PRN",
          "loss letter sent to the print command lp -d office"}},
        {{letterIn("a.pdf"), letterIn("b.pdf")}, {"2 loss letters in /home/me/letters (a.pdf, b.pdf)"}},
        {{letterIn("a.pdf"), letterIn("b.pdf"), letterIn("c.pdf"), letterIn("d.pdf")},
         {"4 loss letters in /home/me/letters (a.pdf, b.pdf, c.pdf, ...)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(printer::deliveryReport(c.jobs), c.lines);

    // Recorded by the routes themselves, only when delivered.
    const std::string path = dir + "/LPT1.PRN";
    auto file = printer::filePrinter(path, printer::PrintFile::Named, faults);
    faults.inject(dos::Op::PrinterWrite, dos::OutOfPaper);
    EXPECT_EQ(codeOf([&] { file->deliver("job", Listing); }), 27);
    file->deliver("job", Listing);
    EXPECT_EQ(printer::deliveryReport(file->delivered()),
              std::vector<std::string>{"card listing added to " + path});
    auto command = printer::commandPrinter("cat > /dev/null", faults);
    command->deliver("job", printer::JobKind::lossLetter("Visa"));
    EXPECT_EQ(printer::deliveryReport(command->delivered()),
              std::vector<std::string>{"loss letter sent to the print command cat > /dev/null"});
    EXPECT_EQ(printer::placeOf("LPT1.PRN"), (std::filesystem::current_path() / "LPT1.PRN").string());
}

TEST_F(PrinterTest, FilePrinterFailures) {
    fs::create_directory(dir + "/sub");
    EXPECT_EQ(codeOf([&] { printer::filePrinter(dir + "/nodir/LPT1.PRN", printer::PrintFile::Named, faults)->open(); }), 24);
    EXPECT_EQ(codeOf([&] { printer::filePrinter(dir + "/sub", printer::PrintFile::Named, faults)->open(); }), 24);
    // Each says why beside its prompt.
    for (const auto& [file, err] : {std::pair{dir + "/nodir/LPT1.PRN", ENOENT}, std::pair{dir + "/sub", EISDIR}}) {
        try {
            printer::filePrinter(file, printer::PrintFile::Named, faults)->open();
            ADD_FAILURE() << file;
        } catch (const dos::DosError& e) {
            EXPECT_EQ(e.detail(), dos::systemSaid(err, file));
            EXPECT_TRUE(e.detail().ends_with(file.substr(file.rfind('/')) + ": " + std::strerror(err))) << e.detail();
        }
    }

    const std::string path = dir + "/LPT1.PRN";
    auto p = printer::filePrinter(path, printer::PrintFile::Named, faults);
    faults.inject(dos::Op::PrinterOpen, dos::DeviceTimeout);
    EXPECT_EQ(codeOf([&] { p->open(); }), 24);
    faults.inject(dos::Op::PrinterWrite, dos::OutOfPaper);
    EXPECT_EQ(codeOf([&] { p->deliver("job", Listing); }), 27);
    EXPECT_FALSE(fs::exists(path) && fs::file_size(path) > 0);
}

// A listing holds account numbers: the print file gets it only when it is
// the user's own regular file (LPT1.PRN, which nobody named, only one that
// group and others cannot read), or a device or FIFO the user named. In a
// folder others may write (sticky or not), another user's LPT1.PRN, FIFO or
// link, or a hard link to a file of the user's, is refused, and what it
// leads to gets nothing; so is another user's file anywhere, and a FIFO
// under the default name.
TEST_F(PrinterTest, PlantedPrintFilesGetNoJob) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs files of a second user (uid 65534)";
    enum class Planted { File, Fifo, Link, HardLink };
    struct Case {
        const char* what;
        mode_t folderMode;
        Planted planted;
        uid_t owner;
        mode_t fileMode;
        printer::PrintFile kind;
        bool printed;
    };
    using printer::PrintFile;
    const Case cases[] = {
        {"another user's file in a shared sticky folder", 01777, Planted::File, 65534, 0666, PrintFile::Default, false},
        {"another user's FIFO there, named", 01777, Planted::Fifo, 65534, 0666, PrintFile::Named, false},
        {"another user's file in a folder of the user's", 0755, Planted::File, 65534, 0666, PrintFile::Named, false},
        {"a FIFO of the user's under the default name", 0755, Planted::Fifo, 0, 0666, PrintFile::Default, false},
        {"another user's link in a 2775 team folder", 02775, Planted::Link, 65534, 0, PrintFile::Default, false},
        {"another user's link in a 0777 folder", 0777, Planted::Link, 65534, 0, PrintFile::Named, false},
        {"a hard link made by root in a 0777 folder", 0777, Planted::HardLink, 0, 0600, PrintFile::Default, false},
        {"another user's file in a 0777 folder", 0777, Planted::File, 65534, 0600, PrintFile::Named, false},
        {"the user's own LPT1.PRN that others may read", 0755, Planted::File, 0, 0644, PrintFile::Default, false},
        {"a readable file the user named", 0755, Planted::File, 0, 0644, PrintFile::Named, true},
        {"the user's own file in a shared sticky folder", 01777, Planted::File, 0, 0600, PrintFile::Default, true},
        {"the user's own link in a 0777 folder", 0777, Planted::Link, 0, 0, PrintFile::Named, true},
    };
    ::chmod(dir.c_str(), 0755);
    // The user's own file elsewhere, readable by all, which a link or a hard
    // link in the shared folder leads to.
    const std::string notes = dir + "/notes.txt";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeFile(notes, "notes");
        ASSERT_EQ(::chmod(notes.c_str(), c.planted == Planted::HardLink ? 0600 : 0644), 0);
        const std::string folder = dir + "/f" + std::to_string(n++);
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string path = folder + "/LPT1.PRN";
        switch (c.planted) {
            case Planted::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), c.fileMode), 0); break;
            case Planted::File:
                testing_support::writeFile(path, "planted");
                ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
                break;
            case Planted::Link: fs::create_symlink(notes, path); break;
            case Planted::HardLink: fs::create_hard_link(notes, path); break;
        }
        if (c.planted != Planted::HardLink) {
            ASSERT_EQ(::lchown(path.c_str(), c.owner, c.owner), 0);
        }
        const bool led = c.planted == Planted::Link || c.planted == Planted::HardLink;
        const std::string target = led ? notes : path;
        const std::string before = c.planted == Planted::Fifo ? "" : readFile(target);
        // A reader, so that an open of the FIFO would not just fail.
        const int reader = c.planted == Planted::Fifo ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        auto p = printer::filePrinter(path, c.kind, faults);
        if (c.printed) {
            p->open();
            p->deliver("job", Listing);
            EXPECT_EQ(readFile(target), before + "job");
        } else {
            const int expected = c.planted == Planted::Link ? dos::BadFileName : dos::PermissionDenied;
            EXPECT_EQ(codeOf([&] { p->open(); }), expected);
            EXPECT_EQ(codeOf([&] { p->deliver("job", Listing); }), expected);
            if (reader >= 0) {
                char got[8];
                EXPECT_LE(::read(reader, got, sizeof got), 0) << "the FIFO got the job";
            } else {
                EXPECT_EQ(readFile(target), before);
            }
        }
        if (reader >= 0) ::close(reader);
        fs::remove(path);
    }
}

// Row 25 says why a readable LPT1.PRN gets nothing, and the file itself is
// left as its user made it.
TEST_F(PrinterTest, AReadableDefaultPrintFileIsRefusedWithItsReason) {
    const std::string path = dir + "/LPT1.PRN";
    testing_support::writeFile(path, "old listing");
    ::chmod(path.c_str(), 0640);
    auto p = printer::filePrinter(path, printer::PrintFile::Default, faults);
    try {
        p->deliver("job", Listing);
        ADD_FAILURE() << "delivered";
    } catch (const dos::DosError& e) {
        EXPECT_EQ(e.code(), dos::PermissionDenied);
        // The reason first: a long path is cut at the row's end.
        EXPECT_EQ(e.detail().rfind("Nothing added: others can read /", 0), 0u) << e.detail();
    }
    EXPECT_EQ(readFile(path), "old listing");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Made owner-only, it takes the job.
    ::chmod(path.c_str(), 0600);
    p->deliver("job", Listing);
    EXPECT_EQ(readFile(path), "old listingjob");
}

TEST_F(PrinterTest, FailedFileDeliveryLeavesNothingSoTheRetryPrintsOnce) {
    const std::string path = dir + "/LPT1.PRN";
    auto p = printer::filePrinter(path, printer::PrintFile::Named, faults);
    p->deliver(std::string(100, 'a'), Listing);
    const std::string job(200, 'b');

    // The file may not grow past 150 bytes: half the job would get in.
    int code;
    {
        testing_support::FileSizeLimit limit(150);
        ASSERT_TRUE(limit.set());
        code = codeOf([&] { p->deliver(job, Listing); });
    }

    EXPECT_EQ(code, 27);
    EXPECT_EQ(readFile(path), std::string(100, 'a'));
    p->deliver(job, Listing);
    EXPECT_EQ(readFile(path), std::string(100, 'a') + job);
}

// Opening the channel does not touch a FIFO: a reader that takes each
// writer's end as the end of a job would get an empty one first.
TEST_F(PrinterTest, FifoGetsTheJobAsItsOnlyWrite) {
    const std::string path = dir + "/spool";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string got;
    // A reader waiting in open() for its writer, as a spooler does.
    std::thread reader([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    });
    auto p = printer::filePrinter(path, printer::PrintFile::Named, faults);
    ::alarm(10);  // a printer that hangs fails the test rather than hanging it
    // Not ready until the reader has come to its open().
    int code = -1;
    for (int i = 0; i < 200 && code != 0; ++i) {
        EXPECT_EQ(codeOf([&] { p->open(); }), 0);
        code = codeOf([&] { p->deliver("job\r\n\x0c\r\n", Listing); });
        if (code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(code, 0);
    if (code != 0) {  // let the reader go
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    ::alarm(0);
    EXPECT_EQ(got, "job\r\n\x0c\r\n");
}

TEST_F(PrinterTest, FifoThatNobodyReadsIsAPrinterNotReady) {
    const std::string path = dir + "/spool";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto p = printer::filePrinter(path, printer::PrintFile::Named, faults);
    ::alarm(10);
    EXPECT_EQ(codeOf([&] { p->open(); }), 0);
    EXPECT_EQ(codeOf([&] { p->deliver("job", Listing); }), 24);
    ::alarm(0);
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(codeOf([&] { p->open(); }), 24);  // one it may not write
    }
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
    const int code = codeOf([&] { printer::filePrinter(path, printer::PrintFile::Named, faults)->deliver(std::string(1 << 20, 'j'), Listing); });
    stop.join();
    EXPECT_EQ(code, 25);
}

// The command line is the user's own and goes to /bin/sh -c: quoting and
// pipelines work. Each job is sent in UTF-8, without the line end after its
// last form feed, which a spooler would print as a page of its own.
TEST_F(PrinterTest, CommandPrinterRunsTheShellOncePerJob) {
    const std::string out = dir + "/it's out";
    auto p = printer::commandPrinter("tr a-z A-Z | cat >> \"" + out + "\"; echo '-- run' >> \"" + out + "\"", faults);
    struct Case {
        std::string job;
        std::string sent;
    };
    const Case cases[] = {
        {"\xc9 one\r\n\x0c\r\n", "\u2554 ONE\r\n\x0c"},
        {"a\x0c\r\nb\x0c\r\n", "A\x0c\r\nB\x0c"},  // only the last page's
        {"two\r\n", "TWO\r\n"},
        {"\x0c\r\n\r\n", "\x0c\r\n\r\n"},  // an empty line after the page is the job's
        {"", ""},
    };
    std::string expected;
    for (const Case& c : cases) {
        p->open();
        p->deliver(c.job, Listing);
        expected += c.sent + "-- run\n";
    }
    EXPECT_EQ(readFile(out), expected);
}

TEST_F(PrinterTest, FileRouteKeepsTheBytesExactly) {
    const std::string path = dir + "/LPT1.PRN";
    auto p = printer::filePrinter(path, printer::PrintFile::Named, faults);
    p->deliver("page\r\n\x0c\r\n", Listing);
    EXPECT_EQ(readFile(path), "page\r\n\x0c\r\n");
}

// The job's kind reaches the command in WALLETWARD_JOB, never on its command
// line: a card name is data, not shell words.
TEST_F(PrinterTest, CommandGetsTheJobKindInItsEnvironment) {
    const std::string out = dir + "/kind";
    ::setenv("WALLETWARD_JOB", "left over", 1);
    auto p = printer::commandPrinter("cat > /dev/null; printf '%s|' \"$WALLETWARD_JOB\" >> '" + out + "'", faults);
    p->deliver("x", Listing);
    p->deliver("x", printer::JobKind::lossLetter("Caf\x82 \"$(touch " + dir + "/ran)\" `x`"));
    ::unsetenv("WALLETWARD_JOB");
    EXPECT_EQ(readFile(out), "Card listing|Loss letter - Caf\u00e9 \"$(touch " + dir + "/ran)\" `x`|");
    EXPECT_FALSE(fs::exists(dir + "/ran"));
}

TEST_F(PrinterTest, CommandPrinterFailuresAndWhatTheCommandSaid) {
    struct Case {
        const char* name;
        std::string line;
        int atOpen;
        int atDeliver;
        std::string detail;  // the error's, in code page 437
    };
    const Case cases[] = {
        {"no command", "", 24, 24, ""},
        {"blanks only", "  \t ", 24, 24, ""},
        {"missing program", "walletward-no-such-program", 0, 25, "sh: 1: walletward-no-such-program: not found"},
        // Where it said nothing, how it ended.
        {"exit status 1, silent", "cat > /dev/null; exit 1", 0, 25, "The print command ended with exit status 1."},
        {"killed by a signal", "kill -9 $$", 0, 25, "The print command was ended by signal 9 (Killed)."},
        // Stops reading at once: the job's writer must survive the broken pipe.
        {"reads nothing, exits 0", "true", 0, 0, ""},
        {"reads nothing, exits 3", "exit 3", 0, 25, "The print command ended with exit status 3."},
        {"the first line only",
         "echo 'lp: The printer or class does not exist.' >&2; echo second >&2; exit 1", 0, 25,
         "lp: The printer or class does not exist."},
        {"blank lines skipped, controls and foreign characters tamed",
         "printf '\\n  \\r\\n\\tcaf\\303\\251 \\342\\202\\254 \\033[31m\\377\\r\\n' >&2; exit 1", 0, 25,
         " caf\x82 ?  [31m?"},
        {"one row at most", "printf '%0200d' 0 >&2; exit 1", 0, 25, std::string(80, '0')},
        {"words on success are no failure", "cat > /dev/null; echo 'request id is office-1' >&2", 0, 0, ""},
    };
    const std::string job(1 << 20, 'j');
    for (const Case& c : cases) {
        auto p = printer::commandPrinter(c.line, faults);
        EXPECT_EQ(codeOf([&] { p->open(); }), c.atOpen) << c.name;
        std::string detail;
        int code = 0;
        try {
            p->deliver(job, Listing);
        } catch (const dos::DosError& e) {
            code = e.code();
            detail = e.detail();
        }
        EXPECT_EQ(code, c.atDeliver) << c.name;
        EXPECT_EQ(detail, c.detail) << c.name;
    }
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A command that does not end is ended, the whole of it, when its time is
// up; the operator gets "not ready" rather than a frozen screen.
TEST_F(PrinterTest, CommandPastItsTimeIsEndedWhole) {
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"a pipeline", "echo $$ > pids; sleep 60 | sh -c 'echo $$ >> pids; sleep 61; echo late > late'"},
        {"deaf to TERM", "trap '' TERM; echo $$ > pids; sleep 60 & echo $! >> pids; wait"},
        {"reads nothing", "echo $$ > pids; exec sleep 60"},
    };
    for (const Case& c : cases) {
        TempDir run;
        auto p = printer::commandPrinter("cd '" + run.path() + "' && " + c.line, faults, std::chrono::seconds(2));
        std::string detail;
        int code = 0;
        try {
            p->deliver(std::string(1 << 20, 'j'), Listing);
        } catch (const dos::DosError& e) {
            code = e.code();
            detail = e.detail();
        }
        EXPECT_EQ(code, 24) << c.name;
        EXPECT_EQ(detail, "The print command did not end within 2 s and was stopped.") << c.name;
        std::istringstream pids(readFile(run.path() + "/pids"));
        int pid = 0;
        int count = 0;
        while (pids >> pid) {
            ++count;
            // Reparented and reaped by someone else: give that a moment.
            for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(alive(pid)) << c.name << ": " << pid;
        }
        EXPECT_GT(count, 0) << c.name;
        EXPECT_FALSE(fs::exists(run.path() + "/late")) << c.name;
    }
}

// Ending the run ends a print command mid-job, so half a job is not printed.
TEST_F(PrinterTest, StopPrintCommandEndsTheRunningCommand) {
    auto p = printer::commandPrinter("cat > /dev/null; sleep 60", faults, std::chrono::seconds(60));
    std::atomic<bool> delivered{false};
    // Again and again, in case the command had not started yet.
    std::thread stopper([&] {
        while (!delivered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            printer::stopPrintCommand();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(codeOf([&] { p->deliver("job", Listing); }), 25);
    delivered = true;
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    printer::stopPrintCommand();  // none runs: nothing happens
}

TEST(PrintTimeoutSetting, WholeSecondsOrARefusalThatSaysWhy) {
    using std::chrono::seconds;
    EXPECT_EQ(printer::printTimeoutFromSetting(nullptr), seconds(30));
    EXPECT_EQ(printer::printTimeoutFromSetting(""), seconds(30));
    EXPECT_EQ(printer::printTimeoutFromSetting("5"), seconds(5));
    EXPECT_EQ(printer::printTimeoutFromSetting("86400"), seconds(86400));
    for (const char* bad : {"0", "-1", "1.5", "10s", " 5", "abc", "86401", "99999999999999999999"}) {
        try {
            printer::printTimeoutFromSetting(bad);
            ADD_FAILURE() << bad << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos) << e.what();
        }
    }
}

// Started by a program that ignores SIGCHLD, the command's exit status must
// still be read: a printed job is not a failure to be printed again.
TEST_F(PrinterTest, CommandPrinterReadsTheStatusWhenChildSignalsAreIgnored) {
    const std::string out = dir + "/out";
    auto ok = printer::commandPrinter("cat >> '" + out + "'", faults);
    auto failing = printer::commandPrinter("cat > /dev/null; exit 1", faults);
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
    printer::printerFromSetting(nullptr, faults, "walletward 3.0")->deliver("unset", Listing);
    printer::printerFromSetting("", faults, "walletward 3.0")->deliver(" empty", Listing);
    fs::current_path(cwd);
    EXPECT_EQ(readFile(dir + "/LPT1.PRN"), "unset empty");

    printer::printerFromSetting((dir + "/job.txt").c_str(), faults, "walletward 3.0")->deliver("path", Listing);
    EXPECT_EQ(readFile(dir + "/job.txt"), "path");

    const std::string setting = "|  tr -d x > '" + dir + "/piped'";
    auto p = printer::printerFromSetting(setting.c_str(), faults, "walletward 3.0");
    p->open();
    p->deliver("pxipxed\xcd", Listing);
    EXPECT_EQ(readFile(dir + "/piped"), "piped\u2550");
}

}  // namespace
