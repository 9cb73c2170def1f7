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

// Text kept at the row's right end (the keys beside a prompt) leaves the
// rest less room, laid out by the same rule: the path gives way first, down
// to its file name, then the reason loses its end; the kept text stays whole
// and in place, two columns at least from the rest.
TEST(RowNaming, TextAtTheRightEndIsKeptWholeAndTheRestLaidOutOnce) {
    const std::string Keys = "Enter tries again, Escape gives up";  // 34: 44 columns left
    const std::string d70 = "/" + std::string(70, 'd');
    struct Case {
        const char* what;
        std::string path, after, left;
    } const cases[] = {
        {"all fits", "/a/VAULTREC.DAT", ": Disk full", "/a/VAULTREC.DAT: Disk full"},
        {"the path gives way to a reason that fits", d70 + "/VAULTREC.DAT", ": No such file or directory",
         "...d/VAULTREC.DAT: No such file or directory"},
        {"down to its file name", d70 + "/VAULTREC.DAT", ": " + std::string(27, 'r'),
         "...VAULTREC.DAT: " + std::string(27, 'r')},
        {"then the reason loses its end", d70 + "/VAULTREC.DAT", ": another user's file in a folder others may write",
         "...dddd/VAULTREC.DAT: another user's file in"},
        {"no path: a detail that names no file in parts loses its start", d70 + ": x", "",
         "..." + std::string(38, 'd') + ": x"},
        {"nothing but the keys", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string row = dos::rowNaming({}, c.path, c.after, Keys);
        ASSERT_EQ(row.size(), 80u) << row;
        EXPECT_EQ(row.substr(46), Keys);
        EXPECT_EQ(row.substr(0, 44), c.left + std::string(44 - c.left.size(), ' '));
    }
}

}  // namespace
