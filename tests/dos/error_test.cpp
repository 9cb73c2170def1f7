#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dos/cp437.hpp"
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
        EXPECT_EQ(dos::codeForErrno(c.err, c.path), c.code) << "errno " << c.err << " on " << c.path;
    }
}

TEST(ErrorText, KnownCodesAndTheRest) {
    EXPECT_EQ(dos::errorText(dos::DiskMediaError), "Disk-media error");
    EXPECT_EQ(dos::errorText(dos::OutOfPaper), "Out of paper");
    EXPECT_EQ(dos::errorText(static_cast<dos::Code>(1)), "Unprintable error");
    EXPECT_STREQ(dos::DosError(dos::FileNotFound).what(), "File not found");
    EXPECT_EQ(dos::DosError(dos::DeviceTimeout).code(), 24);
}

// A row that names a file fits the screen's 80 columns, counted as the
// screen shows them: a long name loses its start, never its end or the
// reason after it, and a reason too long for the row still leaves the
// name's last part.
TEST(RowNaming, ALongNameLosesItsStart) {
    const std::string d70 = "/" + std::string(70, 'd');
    const std::string reason(70, 'r');
    struct Case {
        std::string before, path, after, row;
    } cases[] = {
        {"New card file: ", "/home/me/nocardsVAULTREC.DAT", "", "New card file: /home/me/nocardsVAULTREC.DAT"},
        {"", d70 + "/VAULTREC.DAT", ": Disk full", "..." + std::string(53, 'd') + "/VAULTREC.DAT: Disk full"},
        {"New card file: ", d70 + "/VAULTREC.DAT", "", "New card file: ..." + std::string(49, 'd') + "/VAULTREC.DAT"},
        // e acute is one column, whatever its bytes.
        {"", "/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" + d70, ": x", "/\x82\x82\x82\x82" + d70 + ": x"},
        {"", d70 + "/VAULTREC.DAT", ": " + reason, "...dddd/VAULTREC.DAT: " + reason.substr(0, 58)},
        // A line end in a name shows as a space, on the one row.
        {"", "/a\nb", ": No", "/a b: No"},
    };
    for (const Case& c : cases) {
        const std::string row = dos::rowNaming(c.before, c.path, c.after);
        EXPECT_EQ(row, c.row) << c.path;
        EXPECT_LE(row.size(), 80u);
    }
    EXPECT_EQ(dos::systemSaid(ENOSPC, "/x/VAULTREC.DAT"), "/x/VAULTREC.DAT: No space left on device");
}

}  // namespace
