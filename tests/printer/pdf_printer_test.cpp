// The PDF route on real folders: names, modes, the faults of the folder and
// of a full disk (a small tmpfs of the test's own).
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/pdf_tools.hpp"
#include "common/small_disk.hpp"
#include "dos/error.hpp"
#include "typeset/pdf_job.hpp"
#include "printer/printer.hpp"

namespace {

namespace fs = std::filesystem;
using printer::JobKind;
using testing_support::codeOf;
using testing_support::runTool;
using testing_support::shellQuoted;

const char* const Today = "2026-12-23";

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The code and the device's word of the failure f throws.
template <class F>
std::pair<int, std::string> failureOf(F&& f) {
    try {
        f();
    } catch (const dos::DosError& e) {
        return {e.code(), e.detail()};
    }
    return {0, ""};
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The job's lines, as pdftotext reads them back from the document.
std::vector<std::string> textOf(const std::string& pdf) {
    typeset::PdfTypesetter t;
    const typeset::PageGrid g = t.grid(typeset::userPaper());
    const auto pages = testing_support::pdfPageLines(pdf, g.column, static_cast<int>(std::lround(g.left / g.column)));
    return pages.size() == 1 ? pages[0] : std::vector<std::string>{"pages: " + std::to_string(pages.size())};
}

// After a fault and its fix: the folder holds the one document of the
// thirty-line letter the faulty route tests print, whole and valid.
void expectTheThirtyLineLetterAlone(const std::string& folder) {
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"loss-letter-Gold-2026-12-23.pdf"});
    const std::string pdf = folder + "/loss-letter-Gold-2026-12-23.pdf";
    EXPECT_EQ(runTool("qpdf --check " + shellQuoted(pdf)).status, 0);
    const std::vector<std::string> lines = textOf(pdf);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines.front(), "Line 1 of the letter");
    EXPECT_EQ(lines.back(), "Line 30 of the letter");
}

class PdfRoute : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::pdfToolsInstalled()) GTEST_SKIP() << "poppler-utils or qpdf is not installed";
        ::setenv("PAPERSIZE", "a4", 1);
    }

    std::unique_ptr<printer::Printer> printer(const std::string& folder) {
        return printer::pdfPrinter(folder, "walletward 3.0", faults, [] { return std::string(Today); });
    }

    testing_support::TempDir tmp;
    std::string dir = tmp.path();
    dos::FaultSeam faults;
};

TEST_F(PdfRoute, EachJobAFileNamedAfterWhatItHoldsNeverOverAnother) {
    const std::string folder = dir + "/letters";
    fs::create_directory(folder);
    testing_support::writeFile(folder + "/card-listing-2026-12-23.pdf", "the user's own");
    struct Case {
        JobKind kind;
        std::string file;
    };
    const Case cases[] = {
        {JobKind::cardListing(), "card-listing-2026-12-23-2.pdf"},
        {JobKind::lossLetter("Visa Gold"), "loss-letter-Visa-Gold-2026-12-23.pdf"},
        {JobKind::lossLetter("Visa Gold"), "loss-letter-Visa-Gold-2026-12-23-2.pdf"},
        {JobKind::lossLetter("Visa  Gold!"), "loss-letter-Visa-Gold-2026-12-23-3.pdf"},
        {JobKind::lossLetter("Caf\x82 \x9a" "ber \x9c" "5"), "loss-letter-Cafe-Uber-5-2026-12-23.pdf"},
        {JobKind::lossLetter("../../etc/passwd"), "loss-letter-etc-passwd-2026-12-23.pdf"},
        {JobKind::lossLetter("\x9c\x9c"), "loss-letter-2026-12-23.pdf"},
        {JobKind::lossLetter(std::string(100, 'A')), "loss-letter-" + std::string(64, 'A') + "-2026-12-23.pdf"},
    };
    std::set<std::string> expected = {"card-listing-2026-12-23.pdf"};
    auto p = printer(folder);
    const mode_t old = ::umask(0277);
    p->open();
    for (const Case& c : cases) {
        p->deliver("Dear Sir:\r\n\x0c\r\n", c.kind);
        expected.insert(c.file);
        EXPECT_EQ(namesIn(folder), expected) << c.file;
        EXPECT_EQ(modeOf(folder + "/" + c.file), 0600u) << c.file;
    }
    ::umask(old);
    // Each document made is recorded with its name, in the folder's whole path.
    ASSERT_EQ(p->delivered().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(p->delivered()[i].how, printer::Delivered::How::MadeIn);
        EXPECT_EQ(p->delivered()[i].place, folder);
        EXPECT_EQ(p->delivered()[i].file, cases[i].file);
    }
    EXPECT_EQ(testing_support::readFile(folder + "/card-listing-2026-12-23.pdf"), "the user's own");
    const std::string letter = folder + "/loss-letter-Cafe-Uber-5-2026-12-23.pdf";
    EXPECT_EQ(textOf(letter), std::vector<std::string>{"Dear Sir:"});
    EXPECT_EQ(testing_support::pdfInfoField(letter, "Title"), "Loss letter - Caf\u00e9 \u00dcber \u00a35");
    EXPECT_EQ(runTool("qpdf --check " + shellQuoted(letter)).status, 0);
}

// A run killed while it wrote a letter leaves the whole letter in its
// temporary file; a later run that opens the route, for another letter, takes
// it away (an older version's name too). A live run's, locked, stays, and
// does not hold this run's job up: the two never share a name.
TEST_F(PdfRoute, WhatAKilledLetterLeftGoesWhenALaterRunOpensTheRoute) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dos::FaultSeam own;
        own.signalAt(dos::Op::TempCreated, SIGKILL);
        auto killed = printer::pdfPrinter(dir, "walletward 3.0", own, [] { return std::string(Today); });
        killed->deliver("Dear Sir:\r\n", JobKind::lossLetter("Gold"));
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string left = testing_support::temporaryBeside(dir + "/x");
    ASSERT_NE(left, "");
    EXPECT_TRUE(fs::path(left).filename().string().starts_with(".loss-letter-Gold-2026-12-23.pdf.")) << left;
    testing_support::writeFile(dir + "/.loss-letter-Old-2026-12-22.pdf.wwtmp", "an older version's");

    const std::string live = dir + "/.card-listing-2026-12-23.pdf.Zz99Yy88Xx77.wwtmp";
    testing_support::writeFile(live, "half a docu");
    const int other = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    auto p = printer(dir);
    p->open();
    EXPECT_EQ(testing_support::temporariesBeside(dir + "/x"), fs::path(live).filename().string());
    p->deliver("x\r\n", JobKind::cardListing());
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"card-listing-2026-12-23.pdf", fs::path(live).filename().string()}));
    EXPECT_EQ(runTool("qpdf --check " + shellQuoted(dir + "/card-listing-2026-12-23.pdf")).status, 0);
    ::close(other);
}

TEST_F(PdfRoute, TheFolderIsMadeOwnerOnlyWithWhatIsMissingAboveIt) {
    const std::string folder = dir + "/a/b/";
    auto p = printer(folder);
    const mode_t old = ::umask(0277);
    p->open();
    ::umask(old);
    EXPECT_EQ(modeOf(dir + "/a"), 0700u);
    EXPECT_EQ(modeOf(dir + "/a/b"), 0700u);
    // Removed after the open: made again for the job.
    fs::remove(dir + "/a/b");
    p->deliver("x\r\n", JobKind::cardListing());
    EXPECT_EQ(namesIn(dir + "/a/b"), std::set<std::string>{"card-listing-2026-12-23.pdf"});
}

TEST_F(PdfRoute, HomeIsTheTildeOfTheSetting) {
    ::setenv("HOME", dir.c_str(), 1);
    auto p = printer::printerFromSetting("pdf:~/letters", faults, "walletward 3.0");
    p->open();
    p->deliver("x\r\n", JobKind::lossLetter("Gold"));
    ASSERT_TRUE(fs::is_directory(dir + "/letters"));
    const auto names = namesIn(dir + "/letters");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.begin()->starts_with("loss-letter-Gold-")) << *names.begin();
    EXPECT_EQ(names.begin()->size(), std::string("loss-letter-Gold-2026-12-23.pdf").size()) << *names.begin();
}

TEST_F(PdfRoute, AFolderThatCannotBeMadeOrWrittenIsDeviceTimeout) {
    testing_support::writeFile(dir + "/file", "x");
    fs::create_directory(dir + "/locked");
    fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        const char* name;
        std::string folder;
        bool needsNonRoot;
        std::string said;  // beside the prompt
    };
    const Case cases[] = {
        {"under a file", dir + "/file/letters", false, dos::systemSaid(ENOTDIR, dir + "/file/letters")},
        {"a file", dir + "/file", false, dos::systemSaid(ENOTDIR, dir + "/file")},
        {"inside a folder without write permission", dir + "/locked/letters", true,
         dos::systemSaid(EACCES, dir + "/locked/letters")},
        {"a folder without write permission", dir + "/locked", true, dos::systemSaid(EACCES, dir + "/locked")},
    };
    for (const Case& c : cases) {
        if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes anyway; the read-only mount below
        auto p = printer(c.folder);
        const std::pair<int, std::string> expected{dos::DeviceTimeout, c.said};
        EXPECT_EQ(failureOf([&] { p->open(); }), expected) << c.name;
        EXPECT_EQ(failureOf([&] { p->deliver("x\r\n", JobKind::cardListing()); }), expected) << c.name;
    }
    fs::permissions(dir + "/locked", fs::perms::owner_all);

    // A read-only file system refuses root too.
    const std::string ro = dir + "/ro";
    fs::create_directory(ro);
    if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
        auto p = printer(ro);
        EXPECT_EQ(codeOf([&] { p->open(); }), dos::DeviceTimeout) << "read-only";
        EXPECT_EQ(codeOf([&] { p->deliver("x\r\n", JobKind::cardListing()); }), dos::DeviceTimeout) << "read-only";
        auto sub = printer(ro + "/letters");
        EXPECT_EQ(codeOf([&] { sub->open(); }), dos::DeviceTimeout) << "read-only, to be made";
        ::umount2(ro.c_str(), MNT_DETACH);
    }

    // Faults the seam injects, as for every printer.
    auto p = printer(dir + "/ok");
    faults.inject(dos::Op::PrinterOpen, dos::DeviceTimeout);
    EXPECT_EQ(codeOf([&] { p->open(); }), dos::DeviceTimeout);
    faults.inject(dos::Op::PrinterWrite, dos::OutOfPaper);
    EXPECT_EQ(codeOf([&] { p->deliver("x\r\n", JobKind::cardListing()); }), dos::OutOfPaper);
}

// Fontconfig set up with no fonts at all, as on a machine without the font
// package: the printer is not ready, and says what to install. (Each test
// runs in a process of its own, so the setting is read afresh.)
// A fontconfig configuration of the test's own while it lives. fontconfig
// reads FONTCONFIG_FILE once a process, so it is made to read again on the
// way in and on the way out: otherwise the outcome would hang on whether an
// earlier test of the same process found the system's fonts.
class FontConfiguration {
public:
    explicit FontConfiguration(const std::string& file) {
        ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
        FcInitReinitialize();
    }
    ~FontConfiguration() {
        ::unsetenv("FONTCONFIG_FILE");
        FcInitReinitialize();
    }
    FontConfiguration(const FontConfiguration&) = delete;
    FontConfiguration& operator=(const FontConfiguration&) = delete;
};

TEST_F(PdfRoute, WithoutAFontThePrinterIsNotReadyAndSaysWhy) {
    const std::string conf = dir + "/fonts.conf";
    testing_support::writeFile(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + dir + "/no-fonts</dir><cachedir>" +
                                         dir + "/cache</cachedir></fontconfig>\n");
    FontConfiguration noFonts(conf);
    auto p = printer(dir + "/letters");
    const auto [code, said] = failureOf([&] { p->open(); });
    EXPECT_EQ(code, dos::DeviceTimeout);
    EXPECT_NE(said.find("install fonts-dejavu-core"), std::string::npos) << said;
    EXPECT_EQ(failureOf([&] { p->deliver("x\r\n", JobKind::cardListing()); }).first, dos::DeviceTimeout);
    EXPECT_TRUE(namesIn(dir + "/letters").empty());
}

TEST_F(PdfRoute, AFullDiskIsOutOfPaperAndAfterSpaceIsFreedTheJobIsWrittenOnceWhole) {
    const std::string mnt = dir + "/mnt";
    fs::create_directory(mnt);
    testing_support::SmallDisk disk(mnt, 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why() << "; run the tests as root for the full-disk case";
    const std::string folder = mnt + "/letters";
    auto p = printer(folder);
    p->open();
    ASSERT_TRUE(disk.leaveFree(0));
    std::string job;
    for (int i = 1; i <= 30; ++i) job += "Line " + std::to_string(i) + " of the letter\r\n";
    job += "\x0c\r\n";

    const std::pair<int, std::string> full{dos::OutOfPaper, dos::systemSaid(ENOSPC, folder)};
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(failureOf([&] { p->deliver(job, JobKind::lossLetter("Gold")); }), full);
        EXPECT_TRUE(namesIn(folder).empty()) << "nothing, not even a temporary file, stays";
    }
    disk.makeRoom();
    p->deliver(job, JobKind::lossLetter("Gold"));

    expectTheThirtyLineLetterAlone(folder);
}

// An append-only folder on ext4 takes the temporary file but neither renames
// it into place nor removes it: a fault of the device, neither a full disk nor
// a folder that cannot be written. Once mended, the job is written once,
// whole, and the temporary file left behind goes. A loop mount needs root.
TEST_F(PdfRoute, AFolderThatRefusesTheRenameIsDeviceFaultAndTheRetryWritesTheJobOnce) {
    const std::string mnt = dir + "/mnt";
    fs::create_directory(mnt);
    testing_support::Ext4Disk ext4(mnt, dir + "/ext4.img");
    if (!ext4.mounted()) GTEST_SKIP() << ext4.why();
    const std::string folder = mnt + "/letters";
    fs::create_directory(folder);
    ASSERT_TRUE(testing_support::Ext4Disk::chattr("+a " + shellQuoted(folder)));

    std::string job;
    for (int i = 1; i <= 30; ++i) job += "Line " + std::to_string(i) + " of the letter\r\n";
    job += "\x0c\r\n";
    auto p = printer(folder);
    p->open();
    const std::pair<int, std::string> refused{dos::DeviceFault, dos::systemSaid(EPERM, folder)};
    EXPECT_EQ(failureOf([&] { p->deliver(job, JobKind::lossLetter("Gold")); }), refused);
    for (const std::string& name : namesIn(folder))
        EXPECT_FALSE(name.ends_with(".pdf")) << "no document under its own name yet: " << name;

    ASSERT_TRUE(testing_support::Ext4Disk::chattr("-a " + shellQuoted(folder)));
    p->deliver(job, JobKind::lossLetter("Gold"));
    expectTheThirtyLineLetterAlone(folder);
}

}  // namespace
