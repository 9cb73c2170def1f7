/*
 * Checks the error layer from both ends: a table turns errno values, with the path that failed,
 * into numeric codes, and a second test turns codes into message text and exceptions.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dos/error.hpp"

namespace {

TEST(CodeForErrno, MapsEachFailureToThePcsCode) {
    struct Case {
        int err;
        const char* path;
        int code;
    };
    // "." exists, so a missing file in it is 53; one under a missing
    // directory is 76.
    const Case cases[] = {
        {ENOENT, "./nofile", 53},     {ENOENT, "nofile", 53},      {ENOENT, "./no-dir-here/f", 76},
        {ENOTDIR, "x", 76},           {EISDIR, "x", 75},           {ENOSPC, "x", 61},
        {EDQUOT, "x", 61},            {EFBIG, "x", 61},            {EACCES, "x", 70},           {EROFS, "x", 70},
        {EPERM, "x", 70},             {EIO, "x", 57},              {EMFILE, "x", 67},
        {ENFILE, "x", 67},            {ENAMETOOLONG, "x", 64},     {ENXIO, "x", 71},
        {ENOMEDIUM, "x", 71},         {EMEDIUMTYPE, "x", 72},      {ELOOP, "x", 64},
    };
    for (const Case& c : cases) {
        // A failed EXPECT lets the loop go on, and since the rows share this line, the errno and
        // path tell which one failed.
        EXPECT_EQ(dos::codeForErrno(c.err, c.path), c.code) << "errno " << c.err << " on " << c.path;
    }
}

TEST(ErrorText, KnownCodesAndTheRest) {
    EXPECT_EQ(dos::errorText(dos::DiskMediaError), "Disk-media error");
    EXPECT_EQ(dos::errorText(dos::OutOfPaper), "Out of paper");
    // Code 1 has no text of its own, so it gets the fallback.
    EXPECT_EQ(dos::errorText(static_cast<dos::Code>(1)), "Unprintable error");
    // what() returns a C string; EXPECT_EQ would compare pointers.
    EXPECT_STREQ(dos::DosError(dos::FileNotFound).what(), "File not found");
    EXPECT_EQ(dos::DosError(dos::DeviceTimeout).code(), 24);
}

}  // namespace
