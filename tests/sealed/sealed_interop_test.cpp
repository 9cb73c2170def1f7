// A second implementation of the sealed file, in Python with PyNaCl, written
// from docs/sealed-file.md alone (tests/interop/sealed_file.py): each side
// opens what the other wrote, so the document says all there is to know.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/files.hpp"
#include "common/sealing.hpp"
#include "dos/disk.hpp"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Debian's own Python, where python3-nacl installs.
constexpr const char* Python = "/usr/bin/python3";

int run(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SealedInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (run(std::string(Python) + " -c 'import nacl.bindings' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-nacl missing (scripts/setup.sh test installs it)";
    }
    // The script on the files of dir, its stderr kept for the failure.
    int script(const std::string& args) {
        return run(std::string(Python) + " " SEALED_FILE_PY " " + args + " 2>" + dir.path() + "/py.err");
    }
    std::string pass(std::string_view passphrase) {
        writeFile(dir.path() + "/pass", passphrase);
        return dir.path() + "/pass";
    }

    TempDir dir;
    const std::string sealed = dir.path() + "/VAULTREC.DAT";
};

std::string cards(std::size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += testing_support::cardLine("Card " + std::to_string(i), "4000 " + std::to_string(1000 + i), "1/84",
                                       "P.O. Box 1", "Wilmington DE 19850");
    s.resize(bytes);
    return s;
}

// "€ and β", as typed: the passphrase is its UTF-8 bytes on both sides.
constexpr std::string_view Passphrase = "\xe2\x82\xac and \xce\xb2";

TEST_F(SealedInterop, PythonReadsWhatTheProgramWritesAndSavesAgain) {
    for (std::size_t n : {std::size_t{0}, std::size_t{500}, 2 * sealed::SealedChunkSize, 2 * sealed::SealedChunkSize + 7}) {
        SCOPED_TRACE(n);
        const std::string plain = cards(n);
        dos::Disk disk;
        disk.sealKeys().setLimitsForNewFiles(testing_support::QuickSealing);
        testing_support::holdPassphrase(disk.sealKeys(), Passphrase);
        {
            auto w = disk.openSealedForReplace(sealed);
            w->write(plain);
            w->commit();
        }
        ASSERT_EQ(script("read " + pass(Passphrase) + " " + sealed + " >" + dir.path() + "/out"), 0)
            << readFile(dir.path() + "/py.err");
        EXPECT_EQ(readFile(dir.path() + "/out"), plain);
        // A later save of the run, with the file key it holds.
        {
            auto w = disk.openForAppend(sealed);
            w->write("more");
            w->commit();
        }
        ASSERT_EQ(script("read " + pass(Passphrase) + " " + sealed + " >" + dir.path() + "/out"), 0)
            << readFile(dir.path() + "/py.err");
        EXPECT_EQ(readFile(dir.path() + "/out"), plain + "more");
        EXPECT_EQ(script("read " + pass("\xe2\x82\xac and \xc3\x9f") + " " + sealed + " >/dev/null"), 3)
            << "a wrong passphrase (beta taken for sharp s)";
    }
}

TEST_F(SealedInterop, TheProgramReadsWhatPythonWrites) {
    for (std::size_t n : {std::size_t{0}, sealed::SealedChunkSize - 1, sealed::SealedChunkSize, 3 * sealed::SealedChunkSize + 1}) {
        SCOPED_TRACE(n);
        const std::string plain = cards(n);
        writeFile(dir.path() + "/plain", plain);
        ASSERT_EQ(script("write " + pass(Passphrase) + " " + dir.path() + "/plain " + sealed + " 2 16384"), 0)
            << readFile(dir.path() + "/py.err");
        bool wasSealed = false;
        EXPECT_EQ(testing_support::readSealed(sealed, Passphrase, &wasSealed), plain);
        EXPECT_TRUE(wasSealed);
        try {
            testing_support::readSealed(sealed, "\xe2\x82\xac and b");
            ADD_FAILURE() << "opened with a wrong passphrase";
        } catch (const sealed::SealError& e) {
            EXPECT_EQ(e.fault(), sealed::SealFault::WrongPassphrase);
        }
    }
}

}  // namespace
