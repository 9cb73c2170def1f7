#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>

#include "common/files.hpp"
#include "common/sealing.hpp"
#include "common/small_disk.hpp"
#include "dos/cp437.hpp"
#include "dos/disk.hpp"
#include "dos/ending.hpp"
#include "dos/error.hpp"
#include "sealed/sealed.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::codeOf;
using testing_support::readFile;
using testing_support::writeFile;

int modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// What the system said of the failure f ends in, as the operator reads it.
std::string detailOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const dos::DosError& e) {
        return e.detail();
    }
    return "(no failure)";
}

class DiskTest : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    std::string dir = tmp.path();
    std::string file = dir + "/VAULTREC.DAT";

    std::string replaceWith(const std::string& path, const std::string& bytes) {
        auto w = disk.openForReplace(path);
        w->write(bytes);
        w->commit();
        return readFile(path);
    }

    dos::Disk disk;
};

// ------------------------------------------------------------------ reading

TEST_F(DiskTest, ReadsPeeksAndSeeksBackAcrossBufferRefills) {
    // Longer than one read buffer, so seek() has to go back past a refill.
    std::string bytes(200000, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>(i % 251);
    bytes.back() = static_cast<char>(0xff);
    writeFile(file, bytes);

    auto in = disk.openForReading(file);
    EXPECT_EQ(in->peek(), static_cast<unsigned char>(bytes[0]));
    EXPECT_EQ(in->tell(), 0u);
    std::string got;
    for (int c; (c = in->get()) != -1;) got.push_back(static_cast<char>(c));
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(in->peek(), -1);
    EXPECT_EQ(in->tell(), bytes.size());

    for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{65535}, std::uint64_t{65536}, std::uint64_t{199999}}) {
        in->seek(at);
        EXPECT_EQ(in->tell(), at);
        EXPECT_EQ(in->get(), static_cast<unsigned char>(bytes[at])) << at;
    }
}

// A block at a time, consumed in pieces of every size, a file gives the
// bytes it gives one at a time: a plain file, and a sealed one read as its
// plain bytes.
TEST_F(DiskTest, BlocksGiveTheBytesOfSingleReads) {
    std::string bytes(200000, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 991) bytes[i] = static_cast<char>(i % 253);
    writeFile(file, bytes);
    const std::string sealedFile = dir + "/SEALED.DAT";
    disk.sealKeys().setLimitsForNewFiles(sealed::SealLimits{1, 8192});
    testing_support::holdPassphrase(disk.sealKeys(), "sesame");
    {
        auto w = disk.openSealedForReplace(sealedFile);
        w->write(bytes);
        w->commit();
    }
    for (const bool sealed : {false, true}) {
        auto in = sealed ? disk.openUnsealed(sealedFile) : disk.openForReading(file);
        ASSERT_EQ(in->sealed(), sealed);
        std::string got;
        std::size_t piece = 1;
        for (std::string_view block; !(block = in->peekBlock()).empty();) {
            const std::size_t n = std::min(block.size(), piece);
            got.append(block.substr(0, n));
            in->skip(n);
            piece = piece * 3 % 70001;
        }
        EXPECT_TRUE(got == bytes) << (sealed ? "sealed" : "plain") << ": " << got.size() << " bytes";
        EXPECT_EQ(in->tell(), bytes.size());
        EXPECT_EQ(in->peek(), -1);
    }
}

TEST_F(DiskTest, FailedReadLeavesThePlaceSoARetryReadsTheSameBytes) {
    // The byte at 65536 is the first one of a second read buffer.
    std::string bytes(65536, '.');
    bytes += "BC";
    writeFile(file, bytes);
    auto in = disk.openForReading(file);
    EXPECT_EQ(in->get(), '.');
    in->seek(65536);
    disk.faults().inject(dos::Op::Read, dos::DeviceIoError);
    EXPECT_EQ(codeOf([&] { in->get(); }), 57);
    EXPECT_EQ(in->tell(), 65536u);
    EXPECT_EQ(in->get(), 'B');
    EXPECT_EQ(in->get(), 'C');
    EXPECT_EQ(in->get(), -1);
}

TEST_F(DiskTest, OpenForReadingFailures) {
    fs::create_directory(dir + "/sub");
    EXPECT_EQ(codeOf([&] { disk.openForReading(dir + "/missing"); }), 53);
    EXPECT_EQ(codeOf([&] { disk.openForReading(dir + "/nodir/VAULTREC.DAT"); }), 76);
    EXPECT_EQ(codeOf([&] { disk.openForReading(dir + "/sub"); }), 75);
    writeFile(file, "x");
    disk.faults().inject(dos::Op::OpenRead, dos::DiskNotReady, 2);
    EXPECT_EQ(codeOf([&] { disk.openForReading(file); }), 71);
    EXPECT_EQ(codeOf([&] { disk.openForReading(file); }), 71);
    EXPECT_EQ(disk.openForReading(file)->get(), 'x');
}

// What the system said of a failure, with the file, one screen row long:
// a long path gives up its start, never the message.
TEST_F(DiskTest, AFailureSaysWhatTheSystemSaidOfWhichFile) {
    const std::string missing = dir + "/nodir/VAULTREC.DAT";
    // The row a long temporary folder gives is the program's to shorten.
    const std::string whole = missing + ": No such file or directory";
    EXPECT_EQ(detailOf([&] { disk.openForAppend(missing); }), dos::systemSaid(ENOENT, missing));
    if (whole.size() <= 80) {
        EXPECT_EQ(dos::systemSaid(ENOENT, missing), whole);
    }
    const std::string deep = dir + "/" + std::string(70, 'd') + "/VAULTREC.DAT";
    const std::string said = detailOf([&] { disk.openForReading(deep); });
    EXPECT_EQ(said.size(), 80u);
    EXPECT_TRUE(said.starts_with("...")) << said;
    EXPECT_TRUE(said.ends_with("d/VAULTREC.DAT: No such file or directory")) << said;
}

// A failure of the temporary file that replaces a file is told of the file
// the person knows, never of the hidden temporary one; a file its owner
// made read-only says so.
TEST_F(DiskTest, AFailureToReplaceNamesTheFileReplacedAndWhy) {
    writeFile(file, "old");
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(detailOf([&] { disk.openForReplace(file); }),
              dos::rowNaming({}, file, ": Permission denied (the file is read-only)"));
    EXPECT_EQ(detailOf([&] { disk.openForAppend(file); }),
              dos::rowNaming({}, file, ": Permission denied (the file is read-only)"));
    ::chmod(file.c_str(), 0600);
    fs::remove(file);
    {
        // The temporary file cannot be made: the folder takes no new file.
        testing_support::UnwritableFolder unwritable(dir);
        EXPECT_EQ(detailOf([&] { disk.openForReplace(file); }), dos::systemSaid(EACCES, file));
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a full disk (a tmpfs) needs root to mount";
    const std::string mnt = dir + "/mnt";
    fs::create_directory(mnt);
    testing_support::SmallDisk small(mnt, 64 * 1024);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    ASSERT_TRUE(small.leaveFree(0));
    const std::string onFull = mnt + "/VAULTREC.DAT";
    EXPECT_EQ(detailOf([&] {
                  auto w = disk.openForReplace(onFull);
                  w->write(std::string(64 * 1024, 'x'));
                  w->commit();
              }),
              dos::systemSaid(ENOSPC, onFull));
}

// A FIFO, a socket or a device where a file should be is refused as a
// directory is, at once: nothing waits for a writer that never comes.
TEST_F(DiskTest, SpecialFilesAreRefusedWithoutBlocking) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sock = dir + "/sock";
    int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sfd, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(::bind(sfd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const std::string device = dir + "/device";
    fs::create_symlink("/dev/null", device);

    ::alarm(20);  // a blocked open ends the test binary instead of hanging it
    for (const std::string& path : {fifo, sock, device}) {
        EXPECT_EQ(codeOf([&] { disk.openForReading(path); }), 75) << path;
        EXPECT_EQ(codeOf([&] { disk.openForReplace(path); }), 75) << path;
        EXPECT_EQ(codeOf([&] { disk.openForAppend(path); }), 75) << path;
        EXPECT_EQ(testing_support::temporariesBeside(path), "") << path;
    }
    ::alarm(0);
    ::close(sfd);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// ---------------------------------------------------------------- replacing

TEST_F(DiskTest, CommitReplacesTheFileAndLeavesNoTemporary) {
    writeFile(file, "old contents");
    auto w = disk.openForReplace(file);
    w->write("new ");
    for (unsigned char c : std::string("bytes")) w->put(c);
    EXPECT_EQ(w->size(), 9u);
    EXPECT_EQ(readFile(file), "old contents");  // nothing shows before the commit
    w->commit();
    EXPECT_TRUE(w->committed());
    w->commit();  // done already: nothing more happens
    EXPECT_EQ(readFile(file), "new bytes");
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

TEST_F(DiskTest, NewFileIsOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0277}}) {
        const std::string path = dir + "/new" + std::to_string(mask);
        mode_t old = ::umask(mask);
        replaceWith(path, "x");
        ::umask(old);
        EXPECT_EQ(modeOf(path), 0600) << "umask " << std::oct << mask;
    }
}

TEST_F(DiskTest, ReplacedFileKeepsItsMode) {
    writeFile(file, "old");
    ::chmod(file.c_str(), 0640);
    mode_t old = ::umask(077);
    replaceWith(file, "new");
    auto w = disk.openForAppend(file);
    w->write("er");
    w->commit();
    ::umask(old);
    EXPECT_EQ(readFile(file), "newer");
    EXPECT_EQ(modeOf(file), 0640);
}

// Who the replaced file belongs to: its owner is kept unless someone else
// could have planted it (in a folder others may write, only the user's or
// the folder owner's file is kept theirs), and its mode is the old one with
// no bit added, given only at the commit (until then the temporary file is
// owner-only). In a folder others may write, sticky or not, another user's
// planted card file is refused outright, for reading too.
TEST_F(DiskTest, ReplacedFileKeepsItsOwnerOnlyWhenTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give files to another user (uid 65534)";
    ::chmod(dir.c_str(), 0755);
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        mode_t fileMode;
        uid_t owner;
        int refused;  // the code, 0 when written
        uid_t newOwner;
        mode_t newMode;
    };
    const Case cases[] = {
        {"the folder owner's file", 0755, 65534, 0640, 65534, 0, 65534, 0640},
        {"the user's own file in another's folder", 0777, 65534, 0644, 0, 0, 0, 0644},
        // Root adding a card to a user's file in a folder only root writes:
        // still the user's, who can go on writing it.
        {"a user's file in a folder only root writes", 0755, 0, 0660, 65534, 0, 65534, 0660},
        {"a set-id bit is never kept", 0755, 0, 04755, 0, 0, 0, 0755},
        {"another user's file planted in a shared sticky folder", 01777, 0, 0666, 65534, 70, 0, 0},
        {"a third user's file in a 2775 team folder", 02775, 0, 0666, 65534, 70, 0, 0},
        {"a third user's file in a 0777 folder without the sticky bit", 0777, 0, 0666, 65534, 70, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir + "/f" + std::to_string(n++);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, 65534), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string card = folder + "/VAULTREC.DAT";
        writeFile(card, "old");
        ASSERT_EQ(::chown(card.c_str(), c.owner, 65534), 0);
        ASSERT_EQ(::chmod(card.c_str(), c.fileMode), 0);
        if (c.refused != 0) {
            EXPECT_EQ(codeOf([&] { disk.openForAppend(card); }), c.refused);
            EXPECT_EQ(codeOf([&] { disk.openForReplace(card); }), c.refused);
            EXPECT_EQ(codeOf([&] { disk.openForReading(card); }), c.refused);
            EXPECT_EQ(readFile(card), "old");
            EXPECT_EQ(testing_support::temporariesBeside(card), "");
            continue;
        }
        auto w = disk.openForAppend(card);
        w->write("+new");
        EXPECT_EQ(modeOf(w->temporaryPath()), 0600) << "waits owner-only";
        w->commit();
        EXPECT_EQ(readFile(card), "old+new");
        struct stat st {};
        ASSERT_EQ(::stat(card.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.newOwner);
        EXPECT_EQ(st.st_mode & 07777, c.newMode);
        if (c.newOwner == c.owner) {
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }
    // A new file is the writer's own.
    replaceWith(dir + "/new", "x");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

namespace {

// A process of the user `uid` (this one's own when it is this process's
// uid) holding a flock lock (LOCK_SH or LOCK_EX) on `path` until it is
// stopped: a file it makes itself (`Plant`), or one there already that it
// opens for reading only, as anyone who may read the file may (`Existing`).
class LockHolder {
public:
    enum Which { Plant, Existing };
    LockHolder(const std::string& path, uid_t uid, int how, Which which) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(stop_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only the parent's end may keep the stop pipe open.
            ::close(stop_[1]);
            ::close(ready[0]);
            int fd = which == Existing ? ::open(path.c_str(), O_RDONLY) : -1;
            if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
            if (which == Plant) {
                fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                if (fd < 0 || ::write(fd, "planted", 7) != 7) ::_exit(3);
            }
            if (fd < 0 || ::flock(fd, how) != 0) ::_exit(3);
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1) ::_exit(4);
            (void)!::read(stop_[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        held_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(stop_[1]);
        ::close(stop_[0]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int stop_[2] = {-1, -1};
    bool held_ = false;
};

}  // namespace

// flock needs only a descriptor open for reading: a lock another user holds
// on a card file anyone may read blocks no write, through a copy or in
// place, while a lock of the user's own (another run appending in place) or
// of the file's owner still makes the writer wait, with the message that
// names the run.
TEST_F(DiskTest, OnlyALockOfTheUsersOwnRunsHoldsAWriterBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user (uid 65534) to hold the lock";
    struct Case {
        const char* what;
        bool inPlace;
        uid_t holder;  // in place the file is 65534's (UnwritableFolder)
        int how;
        bool blocks;
    } const cases[] = {
        {"another user's exclusive lock", false, 65534, LOCK_EX, false},
        {"another user's shared lock", false, 65534, LOCK_SH, false},
        {"the user's own run's lock", false, 0, LOCK_EX, true},
        {"another user's lock, in place", true, 65533, LOCK_EX, false},
        {"the file owner's lock, in place", true, 65534, LOCK_EX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, "old");
        ::chmod(file.c_str(), 0644);
        std::optional<testing_support::UnwritableFolder> unwritable;
        if (c.inPlace) unwritable.emplace(dir);
        LockHolder lock(file, c.holder, c.how, LockHolder::Existing);
        ASSERT_TRUE(lock.held());
        if (c.blocks) {
            try {
                disk.openForAppend(file)->write("+new");
                ADD_FAILURE() << "not held back";
            } catch (const dos::DosError& e) {
                EXPECT_EQ(e.code(), dos::PermissionDenied);
                EXPECT_EQ(e.detail().rfind("Another run is writing ", 0), 0u) << e.detail();
            }
        } else {
            auto w = disk.openForAppend(file);
            EXPECT_EQ(w->inPlace(), c.inPlace);
            w->write("+new");
            w->commit();
        }
        unwritable.reset();
        EXPECT_EQ(readFile(file), c.blocks ? "old" : "old+new");
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
    }
}

// A hard link in a folder others may write may lead anywhere, a file of
// the user's own included (only protected_hardlinks, which may be off,
// stops another user making it): refused, for reading too, and the file it
// leads to is left as it was. In a folder only the user writes, a second
// link is the user's own doing and taken.
TEST_F(DiskTest, AHardLinkInAFolderOthersMayWriteIsRefused) {
    ::chmod(dir.c_str(), 0755);
    const std::string notes = dir + "/notes.txt";
    struct Case {
        const char* what;
        mode_t folderMode;
        bool refused;
    } const cases[] = {
        {"a 2775 team folder", 02775, true},
        {"a 0777 folder without the sticky bit", 0777, true},
        {"a shared sticky folder", 01777, true},
        {"a folder only the user writes", 0755, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(notes, "notes");
        ::chmod(notes.c_str(), 0644);
        const std::string folder = dir + "/h" + std::to_string(n++);
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string card = folder + "/VAULTREC.DAT";
        fs::create_hard_link(notes, card);
        if (c.refused) {
            EXPECT_EQ(codeOf([&] { disk.openForAppend(card); }), dos::PermissionDenied);
            EXPECT_EQ(codeOf([&] { disk.openForReplace(card); }), dos::PermissionDenied);
            EXPECT_EQ(codeOf([&] { disk.openForReading(card); }), dos::PermissionDenied);
            EXPECT_EQ(readFile(notes), "notes");
        } else {
            auto w = disk.openForAppend(card);
            w->write("+card");
            w->commit();
            EXPECT_EQ(readFile(card), "notes+card");
        }
        EXPECT_EQ(testing_support::temporariesBeside(card), "");
        EXPECT_EQ(modeOf(notes), 0644);
    }
}

// A refusal by the shared folders' rule says which part of it the file
// broke, naming the file: to the person it may look writable. The code, and
// so the prompt, stays the rule's. Another user's entries need root.
TEST_F(DiskTest, ARefusalOfTheSharedFoldersRuleSaysWhy) {
    ::chmod(dir.c_str(), 0755);
    const std::string shared = dir + "/shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string card = shared + "/VAULTREC.DAT";
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void()> plant;
        dos::Code code;
        std::string why;
    } const cases[] = {
        {"a hard link of the user's own file", false,
         [&] {
             writeFile(dir + "/notes.txt", "notes");
             fs::create_hard_link(dir + "/notes.txt", card);
         },
         dos::PermissionDenied, ": a file with other names (hard links) where others may write"},
        {"another user's file of mode 0666", true,
         [&] {
             writeFile(card, "theirs");
             ASSERT_EQ(::chmod(card.c_str(), 0666), 0);
             ASSERT_EQ(::chown(card.c_str(), 65534, 65534), 0);
         },
         dos::PermissionDenied, ": another user's file in a folder others may write"},
        {"another user's link", true,
         [&] {
             fs::create_symlink("X", card);
             ASSERT_EQ(::lchown(card.c_str(), 65534, 65534), 0);
         },
         dos::BadFileName, ": another user's link"},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        fs::remove(card);
        c.plant();
        const std::string said = dos::rowNaming({}, card, c.why);
        // Whole on the row, however long the path: it is all the person has.
        EXPECT_TRUE(said.ends_with("VAULTREC.DAT" + c.why)) << said;
        for (const auto& open : std::initializer_list<std::function<void()>>{
                 [&] { disk.openForReading(card); }, [&] { disk.openForAppend(card); },
                 [&] { disk.openForReplace(card); }, [&] { disk.isSealed(card); }}) {
            EXPECT_EQ(codeOf(open), c.code);
            EXPECT_EQ(detailOf(open), said);
        }
    }
    fs::remove(card);
    fs::remove(dir + "/notes.txt");
    if (skipped) GTEST_SKIP() << "the hard link checked; another user's file and link need root";
}

// Another user's files that look like temporary ones, in a shared sticky
// folder: locked, shared-locked or not, under the name a writer of the card
// file would choose or an older version's, they neither block a write nor
// are removed by it; the card file is written as if they were not there.
TEST_F(DiskTest, AnotherUsersPlantedTemporaryFilesBlockNoWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user (uid 65534) to plant files";
    ::chmod(dir.c_str(), 01777);
    writeFile(file, "old");
    const std::string planted[] = {dir + "/.VAULTREC.DAT.AAAAAAAAAAAA.wwtmp", file + ".wwtmp",
                                   dir + "/.VAULTREC.DAT.BBBBBBBBBBBB.wwtmp"};
    LockHolder exclusive(planted[0], 65534, LOCK_EX, LockHolder::Plant);
    LockHolder shared(planted[1], 65534, LOCK_SH, LockHolder::Plant);
    ASSERT_TRUE(exclusive.held() && shared.held());
    writeFile(planted[2], "unlocked");
    ASSERT_EQ(::chown(planted[2].c_str(), 65534, 65534), 0);
    auto w = disk.openForAppend(file);
    w->write("+new");
    w->commit();
    EXPECT_EQ(readFile(file), "old+new");
    disk.removeStaleTemporaries(file);
    for (const std::string& p : planted) EXPECT_TRUE(fs::exists(p)) << p;
    ::chmod(dir.c_str(), 0700);
}

// Whoever runs it, root too: a file without write bits is not replaced.
TEST_F(DiskTest, ReadOnlyFileIsNotReplaced) {
    for (mode_t mode : {mode_t{0400}, mode_t{0444}, mode_t{0555}}) {
        writeFile(file, "keep");
        ::chmod(file.c_str(), mode);
        EXPECT_EQ(codeOf([&] { disk.openForReplace(file); }), 70) << std::oct << mode;
        EXPECT_EQ(codeOf([&] { disk.openForAppend(file); }), 70) << std::oct << mode;
        EXPECT_EQ(readFile(file), "keep");
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
        ::chmod(file.c_str(), 0600);
    }
}

TEST_F(DiskTest, SymlinksAreFollowedAndStay) {
    // link -> chain -> real/target, the second link relative to its own
    // directory, not to the current one.
    fs::create_directory(dir + "/real");
    writeFile(dir + "/real/target", "old");
    fs::create_symlink("target", dir + "/real/chain");
    fs::create_symlink(dir + "/real/chain", file);

    EXPECT_EQ(replaceWith(file, "new"), "new");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(fs::is_symlink(dir + "/real/chain"));
    EXPECT_EQ(readFile(dir + "/real/target"), "new");
    EXPECT_EQ(testing_support::temporariesBeside(dir + "/real/target"), "");

    // A dangling link: its target is created, the link stays.
    fs::create_symlink("made", dir + "/dangling");
    replaceWith(dir + "/dangling", "made");
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling"));
    EXPECT_EQ(readFile(dir + "/made"), "made");
}

// A name as long as a name may be can be written, and so can one a little
// shorter: the temporary name fits beside it and is its own.
TEST_F(DiskTest, LongNamesGetTemporaryNamesThatFit) {
    for (std::size_t length : {std::size_t{249}, std::size_t{250}, std::size_t{255}}) {
        const std::string a = dir + "/" + std::string(length - 1, 'n') + "a";
        const std::string b = dir + "/" + std::string(length - 1, 'n') + "b";
        std::string temps[2];
        int k = 0;
        for (const std::string& path : {a, b}) {
            {
                auto w = disk.openForReplace(path);
                temps[k] = fs::path(w->temporaryPath()).filename().string();
                EXPECT_LE(temps[k].size(), std::size_t{NAME_MAX}) << length;
                EXPECT_EQ(w->temporaryPath().substr(0, dir.size() + 1), dir + "/");
                EXPECT_TRUE(dos::isTemporaryNameFor(temps[k], fs::path(path).filename().string(), NAME_MAX));
                EXPECT_FALSE(dos::isTemporaryNameFor(temps[k], fs::path(k == 0 ? b : a).filename().string(), NAME_MAX));
            }
            ++k;
            writeFile(path, "old");
            EXPECT_EQ(replaceWith(path, "new"), "new") << length;
            auto w = disk.openForAppend(path);
            w->write("er");
            w->commit();
            EXPECT_EQ(readFile(path), "newer") << length;
            EXPECT_EQ(testing_support::temporariesBeside(path), "") << length;
        }
        EXPECT_NE(temps[0], temps[1]) << length;
    }
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir)) left += e.path().filename().string().find(".wwtmp") != std::string::npos;
    EXPECT_EQ(left, 0u);
}

// Links are followed as the kernel's protected_symlinks rule would in a
// sticky folder that anyone may write, and by the same rule in every folder
// others may write: only a link of the folder's owner or of the user.
// Another user's link there is a bad file name, and what it points to is
// neither read nor written.
TEST_F(DiskTest, LinksInASharedStickyFolderFollowOnlyTrustedOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs files of other users";
    ::chmod(dir.c_str(), 0755);
    fs::create_directory(dir + "/private");
    const std::string secret = dir + "/private/secret";
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a shared folder", 01777, 0, 65534, false},
        {"the user's own link there", 01777, 0, 0, true},
        {"the folder owner's link", 01777, 65534, 65534, true},
        {"a third user's link in another's shared folder", 01777, 65534, 1234, false},
        {"another user's link in a 0777 folder without the sticky bit", 0777, 0, 65534, false},
        {"another user's link in a 2775 team folder", 02775, 0, 65534, false},
        {"the team folder owner's link", 02775, 65534, 65534, true},
        {"another user's link in a sticky folder only its owner writes", 01755, 0, 65534, true},
        {"another user's link in a folder only its owner writes", 0755, 0, 65534, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shared = dir + "/shared" + std::to_string(n++);
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        const std::string link = shared + "/VAULTREC.DAT";
        fs::create_symlink(secret, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
        writeFile(secret, "secret");
        if (c.followed) {
            EXPECT_EQ(disk.openForReading(link)->get(), 's');
            auto w = disk.openForAppend(link);
            w->write("!");
            w->commit();
            EXPECT_EQ(readFile(secret), "secret!");
            EXPECT_TRUE(fs::is_symlink(link));
        } else {
            EXPECT_EQ(codeOf([&] { disk.openForReading(link); }), 64);
            EXPECT_EQ(codeOf([&] { disk.openForAppend(link); }), 64);
            EXPECT_EQ(codeOf([&] { disk.openForReplace(link); }), 64);
            EXPECT_EQ(codeOf([&] { disk.isSealed(link); }), 64);
            EXPECT_EQ(readFile(secret), "secret");
            EXPECT_TRUE(fs::is_symlink(link));
        }
        EXPECT_EQ(testing_support::temporariesBeside(secret), "");
        EXPECT_EQ(testing_support::temporariesBeside(link), "");
    }
}

// The same rule for a link to a folder on the way: another user's
// shared/data -> /private makes shared/data/VAULTREC.DAT a bad file name, in
// every folder others may write (the PDF folder is found the same way).
TEST_F(DiskTest, FolderLinksOnTheWayFollowTheSameRule) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs files of other users";
    ::chmod(dir.c_str(), 0755);
    fs::create_directory(dir + "/private");
    const std::string secret = dir + "/private/VAULTREC.DAT";
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's, in a shared sticky folder", 01777, 65534, false},
        {"another user's, in a 2775 team folder", 02775, 65534, false},
        {"another user's, in a 0777 folder", 0777, 65534, false},
        {"the user's own, in a shared sticky folder", 01777, 0, true},
        {"another user's, in a folder only root writes", 0755, 65534, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shared = dir + "/shared" + std::to_string(n++);
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        const std::string link = shared + "/data";
        // A chain: shared/data -> shared/next -> ../private, the second
        // relative to the folder it is in.
        fs::create_symlink("../private", shared + "/next");
        fs::create_symlink(shared + "/next", link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
        ASSERT_EQ(::lchown((shared + "/next").c_str(), c.linkOwner, 0), 0);
        writeFile(secret, "secret");
        const std::string path = link + "/VAULTREC.DAT";
        if (c.followed) {
            EXPECT_EQ(disk.openForReading(path)->get(), 's');
            EXPECT_EQ(replaceWith(path, "new"), "new");
            EXPECT_EQ(readFile(secret), "new");
        } else {
            EXPECT_EQ(codeOf([&] { disk.openForReading(path); }), 64);
            EXPECT_EQ(codeOf([&] { disk.openForAppend(path); }), 64);
            EXPECT_EQ(codeOf([&] { dos::openFolderAt(link); }), 64);
            EXPECT_EQ(readFile(secret), "secret");
        }
    }
}

// A folder that may be searched but not read still holds a card file that
// can be read and replaced.
TEST_F(DiskTest, FolderThatCanOnlyBeSearched) {
    fs::create_directory(dir + "/x");
    const std::string inner = dir + "/x/VAULTREC.DAT";
    writeFile(inner, "old");
    ::chmod((dir + "/x").c_str(), 0300);  // write and search, no read
    EXPECT_EQ(disk.openForReading(inner)->get(), 'o');
    EXPECT_EQ(replaceWith(inner, "new"), "new");
    ::chmod((dir + "/x").c_str(), 0700);
}

// Its own and an older version's name for the same file.
TEST_F(DiskTest, StaleTemporaryFromAKilledRunIsRemovedByTheNextWrite) {
    writeFile(file, "old");
    writeFile(dir + "/.VAULTREC.DAT.k3Xq9ZpA2bLm.wwtmp", "half-written leftovers");
    writeFile(file + ".wwtmp", "an older version's leftovers");
    EXPECT_EQ(replaceWith(file, "new"), "new");
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

TEST_F(DiskTest, KilledWriterLeavesTheOldFile) {
    writeFile(file, "old");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto w = disk.openForReplace(file);
        w->write(std::string(300000, 'n'));  // some of it reaches the temporary file
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(file), "old");
    EXPECT_NE(testing_support::temporaryBeside(file), "");
    EXPECT_EQ(replaceWith(file, "new"), "new");
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

// What killed runs left in the folder is removed when asked, without a
// write, whatever file it was to become; a live writer's stays, and so does
// a file that only ends like one of ours; nothing there, or no folder at
// all, is fine.
TEST_F(DiskTest, StaleTemporariesAreRemovedWithoutAWrite) {
    writeFile(file, "old");
    writeFile(dir + "/.VAULTREC.DAT.k3Xq9ZpA2bLm.wwtmp", "half-written leftovers");
    writeFile(dir + "/.card-listing-2026-12-23.pdf.wwtmp", "%PDF");
    fs::create_directory(dir + "/folder.wwtmp");
    auto live = disk.openForReplace(dir + "/VAULTREC.ENC");
    const std::string liveName = fs::path(live->temporaryPath()).filename().string();
    disk.removeStaleTemporaries(file);
    EXPECT_EQ(testing_support::temporariesBeside(file), liveName + " folder.wwtmp");  // in name order
    EXPECT_EQ(readFile(file), "old");
    live->abandon();
    fs::remove(dir + "/folder.wwtmp");
    disk.removeStaleTemporaries(file);
    disk.removeStaleTemporaries(dir + "/nodir/VAULTREC.DAT");
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

TEST_F(DiskTest, AbandonedOrDroppedWriterLeavesTheTarget) {
    writeFile(file, "old");
    {
        auto w = disk.openForReplace(file);
        w->write("new");
        w->abandon();
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
        EXPECT_EQ(codeOf([&] { w->write("more"); }), 52);
    }
    {
        auto w = disk.openForAppend(file);
        w->write("new");
    }  // dropped without a commit
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

// One writer at a time: while one writes the file, another's open is the
// file locked by another program (70, DISK WRITE PROTECTED) and leaves the
// first one's temporary file alone. Another file of the folder may be
// written meanwhile.
TEST_F(DiskTest, SecondWriterOfOneFileIsWriteProtectedUntilTheFirstIsDone) {
    writeFile(file, "old");
    auto first = disk.openForAppend(file);
    first->write("+first");
    const std::string temp = first->temporaryPath();
    EXPECT_EQ(codeOf([&] { disk.openForReplace(file); }), 70);
    EXPECT_EQ(codeOf([&] { disk.openForAppend(file); }), 70);
    EXPECT_EQ(replaceWith(dir + "/VAULTREC.ENC", "other"), "other");
    disk.removeStaleTemporaries(file);
    EXPECT_EQ(testing_support::temporaryBeside(file), temp);
    first->commit();
    auto second = disk.openForAppend(file);
    second->write("+second");
    second->commit();
    EXPECT_EQ(readFile(file), "old+first+second");
}

// The same with a real second run: its append waits for nothing and loses
// nothing; once the first is done it appends to what the first wrote.
TEST_F(DiskTest, AnotherRunWritingTheFileIsWriteProtected) {
    writeFile(file, "old");
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dos::Disk own;
        auto w = own.openForAppend(file);
        w->write("+child");
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
        w->commit();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(codeOf([&] { disk.openForAppend(file); }), 70);
    disk.removeStaleTemporaries(file);
    EXPECT_NE(testing_support::temporaryBeside(file), "");
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto w = disk.openForAppend(file);
    w->write("+parent");
    w->commit();
    EXPECT_EQ(readFile(file), "old+child+parent");
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(DiskTest, RetriedWritesGiveExactBytes) {
    struct Case {
        const char* name;
        dos::Op op;
    };
    for (const Case& c : {Case{"write", dos::Op::Write}, Case{"close", dos::Op::Close}}) {
        writeFile(file, "old");
        auto w = disk.openForReplace(file);
        w->write("one,");
        disk.faults().inject(c.op, dos::DiskFull, 2);
        // Each call that fails is run again, as the recovery does.
        int failures = 0;
        auto retried = [&](auto&& op) {
            for (;;) {
                try {
                    op();
                    return;
                } catch (const dos::DosError& e) {
                    EXPECT_EQ(e.code(), 61);
                    EXPECT_EQ(readFile(file), "old") << c.name;
                    ++failures;
                }
            }
        };
        retried([&] { w->write("two"); });
        retried([&] { w->put(','); });
        retried([&] { w->write("three"); });
        retried([&] { w->commit(); });
        EXPECT_EQ(failures, 2) << c.name;
        EXPECT_EQ(readFile(file), "one,two,three") << c.name;
    }
}

// After a failed fsync Linux may drop the pages it could not write and
// report the next fsync as a success. So the retry writes every byte again
// before it syncs: here the failed sync is followed by the temporary file's
// bytes turning to zeros, and the file still ends up whole.
// Ranges of the old file copied by the kernel, between bytes written: each
// copy all or nothing, and after a failed sync the new contents are written
// again from the places they came from.
TEST_F(DiskTest, CopiedRangesAreAllOrNothingAndWrittenAgainAfterAFailedSync) {
    std::string old;
    for (int i = 0; i < 200000; ++i) old += static_cast<char>('a' + (i * 7) % 26);
    writeFile(file, old);
    auto in = disk.openForReading(file);
    auto w = disk.openForReplace(file);
    w->write("head");
    w->copyRange(*in, 10, 70000);
    disk.faults().inject(dos::Op::Write, dos::DiskFull);
    EXPECT_EQ(codeOf([&] { w->copyRange(*in, 100000, 5); }), 61);
    w->copyRange(*in, 100000, 5);
    w->write("mid");
    w->copyRange(*in, 150000, 50000);
    w->write("end");
    const std::string expected =
        "head" + old.substr(10, 70000) + old.substr(100000, 5) + "mid" + old.substr(150000, 50000) + "end";
    EXPECT_EQ(w->size(), expected.size());

    disk.faults().inject(dos::Op::Sync, dos::DeviceIoError);
    EXPECT_EQ(codeOf([&] { w->commit(); }), 57);
    const std::string temp = w->temporaryPath();
    writeFile(temp + ".zeros", std::string(readFile(temp).size(), '\0'));
    {
        // The lost pages, in the same file.
        std::ifstream zeros(temp + ".zeros", std::ios::binary);
        std::fstream t(temp, std::ios::binary | std::ios::in | std::ios::out);
        t << zeros.rdbuf();
    }
    w->commit();
    EXPECT_EQ(readFile(file), expected);
    std::filesystem::remove(temp + ".zeros");
}

TEST_F(DiskTest, FailedSyncWritesTheFileAgainBeforeTheNextSync) {
    const std::string old(100000, 'o');
    const std::string added = std::string(150000, 'n') + "end";
    struct Case {
        const char* name;
        std::function<std::unique_ptr<dos::OutFile>()> open;
        std::string expected;
    };
    const Case cases[] = {
        {"replace", [&] { return disk.openForReplace(file); }, added},
        {"append", [&] { return disk.openForAppend(file); }, old + added},
        {"sealed append", [&] { return disk.openForAppend(file); }, old + added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, old);
        if (std::string(c.name) == "sealed append") {
            disk.sealKeys().setLimitsForNewFiles(sealed::SealLimits{1, 8192});
            testing_support::holdPassphrase(disk.sealKeys(), "open sesame");
            auto w = disk.openSealedForReplace(file);
            w->write(old);
            w->commit();
        }
        auto w = c.open();
        w->write(added);
        disk.faults().inject(dos::Op::Sync, dos::DeviceIoError);
        EXPECT_EQ(codeOf([&] { w->commit(); }), 57);
        const std::string temp = w->temporaryPath();
        const std::size_t size = readFile(temp).size();
        writeFile(temp + ".zeros", std::string(size, '\0'));
        {
            // The lost pages, in the same file.
            std::ifstream zeros(temp + ".zeros", std::ios::binary);
            std::fstream t(temp, std::ios::binary | std::ios::in | std::ios::out);
            t << zeros.rdbuf();
        }
        EXPECT_EQ(readFile(temp), std::string(size, '\0'));
        w->commit();
        if (std::string(c.name) == "sealed append") {
            auto in = disk.openUnsealed(file);
            std::string plain;
            for (int ch; (ch = in->get()) >= 0;) plain.push_back(static_cast<char>(ch));
            EXPECT_EQ(plain, c.expected);
        } else {
            EXPECT_EQ(readFile(file), c.expected);
        }
        EXPECT_FALSE(fs::exists(temp));
        fs::remove(temp + ".zeros");
    }
}

// With no passphrase held, every open that needs one says so and leaves
// nothing behind, so that its caller can ask and open again; a file whose
// header is damaged is refused before any passphrase is needed.
TEST_F(DiskTest, AnOpenThatNeedsThePassphraseSaysSoOnceTheHeaderIsSound) {
    testing_support::writeSealed(file, "5 cards\r\n", "open sesame");
    const std::string damaged = dir + "/DAMAGED.DAT";
    writeFile(damaged, readFile(file).substr(0, 40));  // cut short in the header
    struct Case {
        const char* name;
        std::function<void(const std::string&)> open;
    };
    const Case cases[] = {
        {"read", [&](const std::string& path) { disk.openUnsealed(path); }},
        {"append", [&](const std::string& path) { disk.openForAppend(path); }},
        {"replace sealed", [&](const std::string& path) { disk.openSealedForReplace(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(disk.sealKeys().hasPassphrase());
        EXPECT_THROW(c.open(file), dos::PassphraseNeeded);
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
        if (std::string(c.name) != "replace sealed") {
            try {
                c.open(damaged);
                ADD_FAILURE() << "a damaged file opened";
            } catch (const sealed::SealError& e) {
                EXPECT_EQ(e.fault(), sealed::SealFault::Damaged);
            }
        }
    }
    testing_support::holdPassphrase(disk.sealKeys(), "open sesame");
    auto in = disk.openUnsealed(file);
    EXPECT_EQ(in->get(), '5');
}

TEST_F(DiskTest, ArmedFaultReachesPutAsWellAsWrite) {
    auto w = disk.openForReplace(file);
    w->put('a');
    disk.faults().inject(dos::Op::Write, dos::DeviceIoError);
    EXPECT_TRUE(disk.faults().armed());
    EXPECT_EQ(codeOf([&] { w->put('b'); }), 57);
    EXPECT_FALSE(disk.faults().armed());
    w->put('b');
    w->commit();
    EXPECT_EQ(readFile(file), "ab");
}

TEST_F(DiskTest, RealWriteFailureMidWayIsUndoneSoTheRetryAddsItOnce) {
    // A file size limit makes the disk refuse part of a big write after
    // earlier buffers of it reached the temporary file.
    const std::string head(1000, 'h');
    const std::string big(300000, 'b');
    auto w = disk.openForReplace(file);
    w->write(head);

    int code;
    {
        testing_support::FileSizeLimit limit(150000);
        ASSERT_TRUE(limit.set());
        code = codeOf([&] { w->write(big); });
    }

    EXPECT_NE(code, 0);
    EXPECT_EQ(w->size(), head.size());
    w->write(big);
    w->commit();
    EXPECT_EQ(readFile(file), head + big);
}

TEST_F(DiskTest, UndoneBytesThatReachedTheFileAreCutOffAtTheCommit) {
    // A big write that fails after some of its buffers reached the
    // temporary file, followed by less than it: the commit cuts off the rest.
    auto w = disk.openForReplace(file);
    w->write("keep");
    int code;
    {
        testing_support::FileSizeLimit limit(150000);
        ASSERT_TRUE(limit.set());
        code = codeOf([&] { w->write(std::string(200000, 'x')); });
    }
    EXPECT_NE(code, 0);
    w->write("!");
    w->commit();
    EXPECT_EQ(readFile(file), "keep!");
}

// A writer's temporary file is one of the ending signals' steps for as
// long as it is not renamed into place.
TEST_F(DiskTest, PendingTemporaryIsRemovedByTheEndingStepsUntilRenamed) {
    writeFile(file, "old");
    auto w = disk.openForReplace(file);
    EXPECT_NE(testing_support::temporaryBeside(file), "");
    dos::runCleanups();
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
    w->abandon();

    auto v = disk.openForReplace(file);
    v->write("new");
    v->commit();
    dos::runCleanups();
    EXPECT_EQ(readFile(file), "new");
}

// A signal the moment the temporary file exists (Ctrl-C, the terminal
// closed, a kill) takes it with it: it was known to the clean-up before it
// was made. A real run, ended by the real signal.
TEST_F(DiskTest, SignalJustAfterTheTemporaryFileIsCreatedLeavesNone) {
    for (const int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        writeFile(file, "old");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dos::catchEndingSignals();
            dos::Disk own;
            own.faults().signalAt(dos::Op::TempCreated, sig);
            own.openForReplace(file);
            ::_exit(3);  // the signal did not end it
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(readFile(file), "old");
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
    }
}

// With no descriptor left (ulimit -n), a sealed file that cannot be opened
// is a failure (Too many files, through the prompts), never a plain file
// whose sealed bytes a command would take for cards or copy into a new
// file as plain.
TEST_F(DiskTest, ASealedFileThatCannotBeOpenedIsAFailureNeverAPlainFile) {
    disk.sealKeys().setLimitsForNewFiles(testing_support::QuickSealing);
    testing_support::writeSealed(file, "\"Gold\",\"1\"\r\n", "open sesame");
    testing_support::holdPassphrase(disk.sealKeys(), "open sesame");
    ASSERT_TRUE(disk.isSealed(file));
    // The sanitizer checks an object's type the first time with a pipe of
    // its own: that first time comes before the descriptors run out.
    EXPECT_EQ(codeOf([] { throw dos::DosError(dos::TooManyFiles, "warm"); }), dos::TooManyFiles);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // The lowest free descriptor is the limit: the next open fails.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    struct rlimit none = old;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const int sealedCode = codeOf([&] { (void)disk.isSealed(file); });
    const int readCode = codeOf([&] { disk.openUnsealed(file); });
    const int appendCode = codeOf([&] { disk.openForAppend(file); });
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(sealedCode, dos::TooManyFiles);
    EXPECT_EQ(readCode, dos::TooManyFiles);
    EXPECT_EQ(appendCode, dos::TooManyFiles);
    EXPECT_TRUE(disk.isSealed(file));
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

TEST_F(DiskTest, OpenForReplaceFailures) {
    fs::create_directory(dir + "/sub");
    EXPECT_EQ(codeOf([&] { disk.openForReplace(dir + "/nodir/VAULTREC.DAT"); }), 76);
    EXPECT_EQ(codeOf([&] { disk.openForReplace(dir + "/sub"); }), 75);
    disk.faults().inject(dos::Op::OpenWrite, dos::PermissionDenied);
    EXPECT_EQ(codeOf([&] { disk.openForAppend(file); }), 70);
    EXPECT_EQ(testing_support::temporariesBeside(file), "");
}

// ---------------------------------------------------------------- appending

// Data whose last line has no line end gets the join of that line before
// the new bytes, once, by every route; a line that ends gets none.
TEST_F(DiskTest, AppendPutsTheJoinOfAnUnendedLastLineFirst) {
    const dos::LineJoin join = [](std::string_view last) { return "<" + std::string(last) + ">"; };
    struct Case {
        const char* name;
        std::string old;
        std::string expected;
    };
    const Case cases[] = {
        {"unended", "a\r\nbc", "a\r\nbc<bc>NEW+"},
        {"ended", "a\r\n", "a\r\nNEW+"},
        {"unended before an early mark", "x\x1a" + std::string(200, 'z'), "x<x>NEW+\x1a" + std::string(200, 'z')},
    };
    for (const char* route : {"copied", "in place", "sealed"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + route);
            dos::Disk d;
            const bool sealed = std::string_view(route) == "sealed";
            if (sealed) {
                testing_support::writeSealed(file, c.old, "open sesame");
                testing_support::holdPassphrase(d.sealKeys(), "open sesame");
            } else {
                writeFile(file, c.old);
            }
            std::optional<testing_support::UnwritableFolder> unwritable;
            if (std::string_view(route) == "in place") unwritable.emplace(dir);
            auto w = d.openForAppend(file, join);
            w->write("NEW");
            w->write("+");
            w->commit();
            unwritable.reset();
            EXPECT_EQ(sealed ? testing_support::readSealed(file, "open sesame") : readFile(file), c.expected);
        }
    }
}

TEST_F(DiskTest, AppendOverwritesAnEndMarkInTheLast128BytesAndGoesBeforeAnEarlierOne) {
    const std::string b200(200, 'b');
    struct Case {
        const char* name;
        std::string old;
        std::string expected;  // after appending "NEW"
    };
    const Case cases[] = {
        {"no mark", "AB", "ABNEW"},
        {"mark last", "AB\x1a", "ABNEW"},
        {"mark then junk", "AB\x1aXY\x1aZ", "ABNEW"},
        {"mark only", "\x1a", "NEW"},
        // An earlier mark ends the data for every reader: the new bytes go
        // before it, and it and what follows stay after them.
        {"mark before the last 128", "A\x1a" + b200, "ANEW\x1a" + b200},
        {"mark 128 from the end", "A\x1a" + std::string(127, 'c'), "ANEW"},
        {"mark 129 from the end", "A\x1a" + std::string(128, 'c'), "ANEW\x1a" + std::string(128, 'c')},
        {"two marks, the first early", "A\x1a" + b200 + "\x1a", "ANEW\x1a" + b200 + "\x1a"},
        // Longer than the copy buffer; the mark in the last 128 bytes but
        // before the last buffer boundary.
        {"big", std::string(65500, 'x') + "\x1a" + std::string(100, 'y'), std::string(65500, 'x') + "NEW"},
        {"big, no mark", std::string(150000, 'z'), std::string(150000, 'z') + "NEW"},
    };
    // Through a copy, and in place where the folder takes no temporary file:
    // the same bytes either way.
    for (bool inPlace : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copied"));
            writeFile(file, c.old);
            std::optional<testing_support::UnwritableFolder> unwritable;
            if (inPlace) unwritable.emplace(dir);
            auto w = disk.openForAppend(file);
            EXPECT_EQ(w->inPlace(), inPlace);
            w->write("NEW");
            EXPECT_EQ(readFile(file), c.old);  // nothing shows before the commit
            w->commit();
            unwritable.reset();
            EXPECT_EQ(readFile(file), c.expected);
            EXPECT_EQ(fs::directory_iterator(dir)->path(), file) << "one file, nothing beside it";
        }
    }
    // A sealed file's plain bytes go by the same rule, and it stays sealed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", sealed");
        dos::Disk sealing;
        testing_support::writeSealed(file, c.old, "open sesame");
        testing_support::holdPassphrase(sealing.sealKeys(), "open sesame");
        auto w = sealing.openForAppend(file);
        w->write("NEW");
        w->commit();
        bool sealed = false;
        EXPECT_EQ(testing_support::readSealed(file, "open sesame", &sealed), c.expected);
        EXPECT_TRUE(sealed);
    }
}

// In place, a failed sync cuts the file back to what it was, the end mark and
// whatever followed it put back; the commit tried again appends once.
TEST_F(DiskTest, AFailedAppendInPlaceIsCutBackAndTheRetryAppendsOnce) {
    for (const std::string& old : {std::string("AB"), std::string("AB\x1a"), std::string("AB\x1a" "0123456789")}) {
        SCOPED_TRACE(testing::PrintToString(old));
        writeFile(file, old);
        testing_support::UnwritableFolder unwritable(dir);
        auto w = disk.openForAppend(file);
        ASSERT_TRUE(w->inPlace());
        w->write("NEW");
        disk.faults().inject(dos::Op::Sync, dos::DeviceIoError);
        EXPECT_EQ(codeOf([&] { w->commit(); }), 57);
        EXPECT_EQ(readFile(file), old);
        w->commit();
        EXPECT_EQ(readFile(file), "ABNEW");
    }
}

// In place the bytes would be plain: a sealed file, or one this run opened
// sealed and that is plain by now, is never appended to in place; where the
// folder takes no copy either, the append fails and writes nothing.
TEST_F(DiskTest, NoAppendInPlaceToAFileThatIsOrWasSealed) {
    testing_support::holdPassphrase(disk.sealKeys(), "open sesame");
    testing_support::writeSealed(file, "sealed\r\n", "open sesame");
    const std::string sealedBytes = readFile(file);
    {
        testing_support::UnwritableFolder unwritable(dir);
        EXPECT_NE(codeOf([&] { disk.openForAppend(file); }), 0);
    }
    EXPECT_EQ(readFile(file), sealedBytes);
    disk.openUnsealed(file);
    writeFile(file, "plain now\r\n");
    {
        testing_support::UnwritableFolder unwritable(dir);
        EXPECT_ANY_THROW(disk.openForAppend(file));
    }
    EXPECT_EQ(readFile(file), "plain now\r\n");

    // Found plain, then sealed by another run while no lock was held (the
    // append waiting at DISK WRITE PROTECTED for a temporary file it cannot look
    // at): no plain bytes go after the sealed ones.
    dos::Disk other;
    writeFile(file, "plain\r\n");
    const std::string temp = dir + "/.VAULTREC.DAT.Cannot0Look1.wwtmp";
    std::unique_ptr<dos::AppendWriter> a;
    {
        testing_support::UnwritableFolder unwritable(dir);
        a = other.openForAppend(file);
        ASSERT_TRUE(a->inPlace());
        a->write("NEW\r\n");
    }
    writeFile(temp, "");
    ::chmod(temp.c_str(), 0);
    {
        testing_support::UnwritableFolder unwritable(dir);
        EXPECT_EQ(codeOf([&] { a->commit(); }), 70);
    }
    fs::remove(temp);
    testing_support::writeSealed(file, "sealed\r\n", "open sesame");
    const std::string resealed = readFile(file);
    {
        testing_support::UnwritableFolder unwritable(dir);
        EXPECT_EQ(codeOf([&] { a->commit(); }), 70);
    }
    EXPECT_EQ(readFile(file), resealed);
}

// An append in place and a replacement by another run never both go on:
// whichever holds its lock first makes the other wait (locked by another program), so
// neither loses what the other wrote.
TEST_F(DiskTest, AnAppendInPlaceAndAReplacementByAnotherRunWaitForEachOther) {
    writeFile(file, "old");
    dos::Disk other;
    std::unique_ptr<dos::AppendWriter> a;
    {
        testing_support::UnwritableFolder unwritable(dir);
        a = disk.openForAppend(file);
        ASSERT_TRUE(a->inPlace());
    }
    EXPECT_EQ(codeOf([&] { other.openForReplace(file); }), 70);
    a->write("+new");
    {
        testing_support::UnwritableFolder unwritable(dir);
        a->commit();
    }
    a.reset();
    EXPECT_EQ(readFile(file), "old+new");

    auto r = other.openForReplace(file);
    {
        testing_support::UnwritableFolder unwritable(dir);
        EXPECT_EQ(codeOf([&] { disk.openForAppend(file); }), 70);
    }
    r->write("replaced");
    r->commit();
    {
        testing_support::UnwritableFolder unwritable(dir);
        a = disk.openForAppend(file);
        a->write("+after");
        a->commit();
    }
    EXPECT_EQ(readFile(file), "replaced+after");
}

// An append of nothing leaves the file as it was, whichever way it would
// have gone; a missing file is made, empty.
TEST_F(DiskTest, AppendOfNothingLeavesTheFileByteForByte) {
    for (bool inPlace : {false, true}) {
        for (const std::string& old : {std::string("AB\x1a"), std::string("AB\x1aXY"), std::string("AB")}) {
            SCOPED_TRACE((inPlace ? "in place: " : "copied: ") + old);
            writeFile(file, old);
            struct stat before {};
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
            std::optional<testing_support::UnwritableFolder> unwritable;
            if (inPlace) unwritable.emplace(dir);
            auto w = disk.openForAppend(file);
            w->commit();
            unwritable.reset();
            EXPECT_EQ(readFile(file), old);
            struct stat after {};
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a copy of it";
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        }
    }
}

TEST_F(DiskTest, AppendToAMissingFileStartsEmpty) {
    auto w = disk.openForAppend(file);
    w->commit();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(readFile(file), "");
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(codeOf([&] { disk.openForAppend(dir + "/nodir/VAULTREC.DAT"); }), 76);
}

// ----------------------------------------------------------------- removing

TEST_F(DiskTest, Remove) {
    writeFile(file, "x");
    disk.faults().inject(dos::Op::Remove, dos::PermissionDenied);
    EXPECT_EQ(codeOf([&] { disk.remove(file); }), 70);
    EXPECT_TRUE(testing_support::fileExists(file));
    disk.remove(file);
    EXPECT_FALSE(testing_support::fileExists(file));
    EXPECT_EQ(codeOf([&] { disk.remove(file); }), 53);
    EXPECT_EQ(codeOf([&] { disk.remove(dir + "/nodir/x"); }), 76);
}

// What another run or program may have done between the read and the
// removal, and whether the file read is still there to be removed.
TEST_F(DiskTest, RemoveVersionRemovesOnlyTheFileAsItWasRead) {
    auto replace = [](dos::Disk& d, const std::string& path, const std::string& bytes) {
        auto w = d.openForReplace(path);
        w->write(bytes);
        w->commit();
    };
    struct Case {
        const char* what;
        std::function<void(dos::Disk&, const std::string&)> meanwhile;
        bool removed;
    } const cases[] = {
        {"nothing", [](dos::Disk&, const std::string&) {}, true},
        {"read again", [](dos::Disk&, const std::string& f) { readFile(f); }, true},
        {"replaced by a writer", [&](dos::Disk& d, const std::string& f) { replace(d, f, "old+new"); }, false},
        {"replaced by the same bytes", [&](dos::Disk& d, const std::string& f) { replace(d, f, "old"); }, false},
        {"appended in place",
         [](dos::Disk&, const std::string& f) { std::ofstream(f, std::ios::app | std::ios::binary) << "+new"; },
         false},
        {"its mode changed", [](dos::Disk&, const std::string& f) { ::chmod(f.c_str(), 0640); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, "old");
        const dos::FileVersion read = disk.openForReading(file)->version();
        c.meanwhile(disk, file);
        const std::string now = readFile(file);
        EXPECT_EQ(disk.removeVersion(file, read), c.removed);
        EXPECT_EQ(testing_support::fileExists(file), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(readFile(file), now);
        }
        EXPECT_EQ(testing_support::temporariesBeside(file), "");
        fs::remove(file);
    }
}

TEST_F(DiskTest, RemoveVersionFailures) {
    writeFile(file, "old");
    const dos::FileVersion read = disk.openForReading(file)->version();
    disk.faults().inject(dos::Op::Remove, dos::PermissionDenied);
    EXPECT_EQ(codeOf([&] { disk.removeVersion(file, read); }), 70);
    // A writer at work on it: the removal waits for it, as a second writer would.
    {
        auto writer = disk.openForAppend(file);
        EXPECT_EQ(codeOf([&] { disk.removeVersion(file, read); }), 70);
    }
    EXPECT_TRUE(testing_support::fileExists(file));
    EXPECT_TRUE(disk.removeVersion(file, read));
    EXPECT_EQ(codeOf([&] { disk.removeVersion(file, read); }), 53);
    EXPECT_EQ(codeOf([&] { disk.removeVersion(dir + "/nodir/x", read); }), 76);
}

// Through a link, the file read is the one it leads to; the link goes, as
// remove() has it, and the file stays.
TEST_F(DiskTest, RemoveVersionThroughALinkRemovesTheLink) {
    writeFile(dir + "/real", "old");
    fs::create_symlink("real", file);
    const dos::FileVersion read = disk.openForReading(file)->version();
    EXPECT_TRUE(disk.removeVersion(file, read));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(readFile(dir + "/real"), "old");
}

}  // namespace
