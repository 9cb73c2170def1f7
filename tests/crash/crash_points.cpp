// Kills the built program at every write-side system call of each writing
// command (the entry's append, the deletion, the encoding, the decoding, the
// sealed file's writes: sealing, unsealing, rekeying, an append to a sealed
// file, the first write of a file of the first sealed layout; and a merge of
// a conflict copy with the copy's deletion after it)
// and checks what a kill can leave: the files the command writes are
// byte for byte their old or their new versions, and the next run works and
// leaves nothing behind. Also records each command's system calls and checks
// the order of its durable steps: the temporary file is synced before it is
// renamed over the target, the folder after the rename; a file appended to
// in place is synced after its last write, before it is closed.
//
// The append in place has two scenarios of its own, in a folder the program
// may not write to (a plain user's folder of mode 0555; for root, the program
// runs as uid 65534 in a folder of root's): one that succeeds, and one whose
// first sync fails (strace injects EIO), so that the file is cut back and
// written again after the prompt. A kill leaves the old file or the old one
// followed by the new card, whole.
//
// The in-place append runs once more on ext2 in a loop image (as root), a
// file system that cannot reserve room (no fallocate): with room for the
// card, and full, where DISK FULL must come before any byte is written. Each
// kill point can also be a catchable signal (--signal TERM, HUP, INT): a
// hangup or termination held by the entry writes the confirmed card, Ctrl-C
// has the clean-up put the file back; either way old or new, whole.
//
// The program runs in a real terminal (tmux). strace attaches when the main
// menu is up, so the kill points are those of the command itself, counted
// from its first key.
//
// usage: crash_points [--scenario NAME]... [--syscall NAME]... [--signal NAME]...
//                     [--jobs N] [--order-only] [--list]
//
// A new writing command is one more entry in scenarios(): its files before,
// the keys from the attach point, and the versions its files may have.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/sealing.hpp"
#include "e2e/tmux_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The calls that change what is on the disk (and the terminal writes, which
// change nothing there but are points where a kill can land all the same).
const std::vector<std::string> WriteSideCalls = {
    "openat", "write", "pwrite64", "copy_file_range", "fsync", "fdatasync", "rename", "renameat", "renameat2",
    "unlink", "unlinkat", "ftruncate", "fallocate", "fchmod", "fchown", "fchmodat", "fchownat",
};

// ------------------------------------------------------------ scenarios

// The files of the data folder a command reads or writes; a missing entry is
// a file that does not exist.
using Files = std::map<std::string, std::string>;

struct Step {
    std::string waitFor;            // text that must be on the screen first
    std::vector<std::string> keys;  // "=text" typed as it stands, else a tmux key name
};

const std::string AtMenu = "Enter selection number:";

struct Scenario {
    std::string name;
    Files before;
    std::vector<Step> command;    // from the attach point to the end (or back to the main menu)
    std::vector<Files> versions;  // what the files may be, from before to after
    // The program's arguments: none for the menu, else a command such as
    // "seal data" (the data folder is "data", relative to where it runs).
    std::string args;
    // Where strace attaches: the main menu, or a command's first question.
    std::string attachAt = AtMenu;
    // The next run adds a card to the file as the kill left it; where that
    // would ask for a passphrase it only sets the data path and leaves.
    bool nextRunAppends = true;
    // The data folder takes no new file from the program (see the top): the
    // card file is appended to in place, and it is what the order check
    // looks at. The next run works in such a folder too.
    bool unwritableFolder = false;
    // A failure strace makes of one system call ("fsync:error=EIO:when=1");
    // that call is then no kill point, as strace tampers with a call one
    // way at a time.
    std::string fault{};
    // The data folder on a file system of its own: ext2 in a loop image,
    // with room, or filled up.
    enum class Disk { Plain, Ext2, Ext2Full } disk = Disk::Plain;
};

std::string faultCall(const Scenario& s) { return s.fault.substr(0, s.fault.find(':')); }

// A version's file that holds a sealed file: its bytes differ from run to
// run (a new salt each time), so it is compared by what it unseals to.
const std::string SealedMark = "\x01sealed:";
const std::string Passphrase = "crash points 1";
std::string sealedOf(const std::string& plain) { return SealedMark + plain; }
// The same, sealed under the passphrase a rekey gives it.
const std::string RekeyedMark = "\x01rekeyed:";
const std::string NewPassphrase = "crash points 2";
std::string rekeyedOf(const std::string& plain) { return RekeyedMark + plain; }

std::string record(const std::string& name, const std::string& account = "1") {
    return testing_support::cardLine(name, account, "1/29", "Box 1", "Town");
}

std::string scramble(const std::string& bytes, int seed) {
    std::string out;
    for (unsigned char c : bytes) {
        int e = c + seed;
        if (e > 255) e -= 255;
        out += static_cast<char>(e);
    }
    return out;
}

const std::string Dat = "VAULTREC.DAT";
const std::string Enc = "VAULTREC.ENC";

std::vector<Step> typeCard(const std::string& name) {
    return {
        {"Name of credit card:?", {"=" + name, "Enter"}},
        {"Account number :?", {"=1", "Enter"}},
        {"Expiration date", {"=1/29", "Enter"}},
        {"Company P.O.", {"=Box 1", "Enter"}},
        {"City State and Zip", {"=Town", "Enter"}},
        {"Is data correct (Y/N)", {"=y"}},
        {"Entry # : 2", {"=END", "Enter"}},
        {"Insert DATA disk and press enter", {"Enter"}},
    };
}

// The bytes of a sealed card file holding `plain`, made by the program's
// own seal command; empty when it cannot make one.
std::string sealFixture(const std::string& plain);

std::vector<Scenario> scenarios() {
    const std::string two = record("VISA", "4000 1234") + record("GOLD", "5100 77");
    const std::string three = two + record("AMEX", "3700 1");
    std::vector<Scenario> all;

    Scenario append{"append", {{Dat, two}}, {{"Enter selection number:", {"=2"}}}, {}, "", AtMenu, true};
    for (const Step& s : typeCard("NEW")) append.command.push_back(s);
    append.versions = {{{Dat, two}}, {{Dat, two + record("NEW")}}};
    all.push_back(append);

    Scenario inPlace = append;
    inPlace.name = "append-in-place";
    inPlace.unwritableFolder = true;
    all.push_back(inPlace);
    Scenario cutBack = inPlace;
    cutBack.name = "append-in-place-cut-back";
    cutBack.fault = "fsync:error=EIO:when=1";
    cutBack.command.push_back({"BAD DISK. REPLACE AND PRESS ENTER.", {"Enter"}});
    all.push_back(cutBack);

    // ext2: a file that ends near a block's end, so that the new card needs
    // a block the file system cannot reserve; then the same disk full.
    std::string nearBlockEnd;
    for (int i = 100; nearBlockEnd.size() + record("C" + std::to_string(i)).size() < 1020; ++i)
        nearBlockEnd += record("C" + std::to_string(i));
    const std::string longName = "NEWCARDWITHALONGNAME";
    Scenario ext2{"append-in-place-ext2", {{Dat, nearBlockEnd}}, {{"Enter selection number:", {"=2"}}}, {}, "", AtMenu,
                  true};
    for (const Step& st : typeCard(longName)) ext2.command.push_back(st);
    ext2.versions = {{{Dat, nearBlockEnd}}, {{Dat, nearBlockEnd + record(longName)}}};
    ext2.unwritableFolder = true;
    ext2.disk = Scenario::Disk::Ext2;
    all.push_back(ext2);
    Scenario full = ext2;
    full.name = "append-in-place-ext2-full";
    full.disk = Scenario::Disk::Ext2Full;
    full.command.push_back({"DISK FULL. REPLACE AND PRESS ENTER.", {"Escape"}});
    full.command.push_back({"WILL NOT BE WRITTEN. GIVE UP (Y/N)", {"=y"}});
    full.versions = {{{Dat, nearBlockEnd}}};
    all.push_back(full);

    all.push_back({"deletion",
                   {{Dat, three}},
                   {{"Enter selection number:", {"=4"}},
                    {"Enter Credit card name:", {"=GOLD", "Enter"}},
                    {"Is this the record you want Y/N:", {"=Y", "Enter"}},
                    {"Press ENTER to continue", {"Enter"}}},
                   {{{Dat, three}}, {{Dat, record("VISA", "4000 1234") + record("AMEX", "3700 1")}}},
                   "", AtMenu, true});

    const std::string oldCode = scramble(record("OLD"), 9);
    all.push_back({"encode",
                   {{Dat, two}, {Enc, oldCode}},
                   {{"Enter selection number:", {"=5"}},
                    {"Enter selection:", {"=1", "Enter"}},
                    {"Enter seed number", {"=7", "Enter"}},
                    {"Insert data disk - press enter", {"Enter"}},
                    {"Delete original file Y/N:", {"=y"}},
                    {"Enter selection:", {"=3", "Enter"}}},
                   {{{Dat, two}, {Enc, oldCode}}, {{Dat, two}, {Enc, scramble(two, 7)}}, {{Enc, scramble(two, 7)}}},
                   "", AtMenu, true});

    all.push_back({"decode",
                   {{Dat, record("OLD")}, {Enc, scramble(two, 7)}},
                   {{"Enter selection number:", {"=5"}},
                    {"Enter selection:", {"=2", "Enter"}},
                    {"Enter seed number", {"=7", "Enter"}},
                    {"Insert data disk - press enter", {"Enter"}},
                    {"Delete Encoded file Y/N:", {"=y"}},
                    {"Enter selection:", {"=3", "Enter"}}},
                   {{{Dat, record("OLD")}, {Enc, scramble(two, 7)}},
                    {{Dat, two}, {Enc, scramble(two, 7)}},
                    {{Dat, two}}},
                   "", AtMenu, true});

    // The sealed file's writes: sealing, unsealing, and an entry's append to
    // a sealed card file.
    const std::vector<Step> askedOnce = {{"Passphrase: ", {"=" + Passphrase, "Enter"}}};
    Scenario seal{"seal", {{Dat, two}}, askedOnce, {{{Dat, two}}, {{Dat, sealedOf(two)}}}, "seal data", "Passphrase: ",
                  false};
    seal.command.push_back({"Passphrase again: ", {"=" + Passphrase, "Enter"}});
    all.push_back(seal);
    const std::string sealedTwo = sealFixture(two);
    if (!sealedTwo.empty()) {
        all.push_back({"unseal", {{Dat, sealedTwo}}, askedOnce, {{{Dat, sealedTwo}}, {{Dat, two}}}, "unseal data",
                       "Passphrase: ", false});
        Scenario sealedAppend{"sealed-append", {{Dat, sealedTwo}}, {{"Enter selection number:", {"=2"}}}, {}, "", AtMenu,
                              false};
        // The entry asks for the passphrase as it starts.
        sealedAppend.command.push_back({"Passphrase:", {"=" + Passphrase, "Enter"}});
        for (const Step& st : typeCard("NEW")) sealedAppend.command.push_back(st);
        sealedAppend.versions = {{{Dat, sealedTwo}}, {{Dat, sealedOf(two + record("NEW"))}}};
        all.push_back(sealedAppend);
        // A rekey: the old passphrase, the new one twice, and the file
        // written again under it, never plain.
        all.push_back({"rekey",
                       {{Dat, sealedTwo}},
                       {{"Old passphrase: ", {"=" + Passphrase, "Enter"}},
                        {"New passphrase: ", {"=" + NewPassphrase, "Enter"}},
                        {"New passphrase again: ", {"=" + NewPassphrase, "Enter"}}},
                       {{{Dat, sealedTwo}}, {{Dat, rekeyedOf(two)}}},
                       "rekey data",
                       "Old passphrase: ",
                       false});
        // A merge of a conflict copy, plain or sealed, into the sealed card
        // file (its passphrase is the question to attach at), and the copy
        // deleted after it.
        const std::string copy = "VAULTREC.sync-conflict-20270103-101500-ABCDEFG.DAT";
        const std::vector<Step> merging = {{"Passphrase of ", {"=" + Passphrase, "Enter"}},
                                           {"(y/N)", {"=y", "Enter"}}};
        const std::string sealedThree = sealFixture(two + record("NEW"));
        for (const auto& [name, copyBytes] : {std::pair<std::string, std::string>{"merge", two + record("NEW")},
                                              {"merge-sealed", sealedThree}}) {
            if (copyBytes.empty()) continue;
            all.push_back({name,
                           {{Dat, sealedTwo}, {copy, copyBytes}},
                           merging,
                           {{{Dat, sealedTwo}, {copy, copyBytes}},
                            {{Dat, sealedOf(two + record("NEW"))}, {copy, copyBytes}},
                            {{Dat, sealedOf(two + record("NEW"))}}},
                           "merge 'data/" + copy + "' data",
                           "Passphrase of ",
                           false});
        }
    }
    // The first write of a file of the first sealed layout, which makes it
    // one of the second.
    const std::string firstLayout = testing_support::sealVersion1(two, Passphrase);
    Scenario firstWrite{"first-layout-append", {{Dat, firstLayout}}, {{"Enter selection number:", {"=2"}}}, {}, "",
                        AtMenu, false};
    firstWrite.command.push_back({"Passphrase:", {"=" + Passphrase, "Enter"}});
    for (const Step& st : typeCard("NEW")) firstWrite.command.push_back(st);
    firstWrite.versions = {{{Dat, firstLayout}}, {{Dat, sealedOf(two + record("NEW"))}}};
    all.push_back(firstWrite);
    return all;
}

// ------------------------------------------------------------ files

const std::string FillerName = "filler";

using testing_support::readFile;
using testing_support::writeFile;

// Every file in the folder, by name.
Files folder(const std::string& dir) {
    Files f;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // What a file system of its own holds besides: its lost+found, and
        // the file that fills it up.
        if (name == "lost+found" || name == FillerName) continue;
        f[name] = readFile(e.path().string());
    }
    return f;
}

// The scenario's own files as they are now.
Files namedFiles(const Files& all, const Scenario& s) {
    Files f;
    for (const Files& v : s.versions)
        for (const auto& [name, bytes] : v)
            if (auto it = all.find(name); it != all.end()) f[name] = it->second;
    for (const auto& [name, bytes] : s.before)
        if (auto it = all.find(name); it != all.end()) f[name] = it->second;
    return f;
}

// ------------------------------------------------------------ the terminal

bool sh(const std::string& command) { return e2e::run({"sh", "-c", command + " >/dev/null 2>&1"}).status == 0; }

// Why the ext2 scenarios cannot run here; empty when they can.
std::string ext2Unavailable() {
    if (::geteuid() != 0) return "a loop mount needs root";
    if (!sh("command -v mkfs.ext2 && command -v losetup")) return "mkfs.ext2 or losetup is missing (e2fsprogs, mount)";
    testing_support::TempDir d;
    const std::string img = d.path() + "/try.img";
    if (!sh("truncate -s 1M '" + img + "' && mkfs.ext2 -q -F '" + img + "' && mkdir '" + d.path() + "/m' && mount -o loop '" +
            img + "' '" + d.path() + "/m'"))
        return "cannot mount an ext2 image on a loop device (no loop devices here?)";
    sh("umount '" + d.path() + "/m'");
    return "";
}

struct Run {
    ~Run() {
        session.reset();
        if (mounted) sh("umount '" + data() + "'");
        // A folder of mode 0555 is not emptied otherwise.
        ::chmod(data().c_str(), 0700);
    }
    bool mounted = false;
    testing_support::TempDir dir;
    std::string data() const { return dir.path() + "/data"; }
    std::unique_ptr<e2e::Session> session;
};

std::string screenText(e2e::Session& s) {
    std::string out;
    for (const std::u32string& row : s.screen()) {
        for (char32_t c : row) out += c < 128 ? static_cast<char>(c) : '#';
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
    }
    return out;
}

bool ended(const Run& r) { return fs::exists(r.dir.path() + "/rc"); }

enum class Wait { Shown, Ended, TimedOut };

Wait waitFor(Run& r, const std::string& text, std::chrono::seconds limit = 30s) {
    // Looked at whenever the pane draws, and at least every 50 ms for the end.
    bool shown = false;
    r.session->waitUntil([&] { return (shown = r.session->shows(text)) || ended(r); }, limit);
    if (shown) return Wait::Shown;
    return ended(r) ? Wait::Ended : Wait::TimedOut;
}

void send(e2e::Session& s, const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
        if (!k.empty() && k[0] == '=')
            s.type(k.substr(1));
        else
            s.press(k);
    }
}

// Starts the program on a data folder holding `files` and takes it to the
// main menu, or runs the command `args` up to its first question.
bool start(Run& r, const Files& files, const std::string& args = "", const std::string& until = "",
           bool unwritableFolder = false, Scenario::Disk disk = Scenario::Disk::Plain) {
    fs::create_directory(r.data());
    if (disk != Scenario::Disk::Plain) {
        // 1 KiB blocks and none kept for root: as small as the fault needs.
        const std::string img = r.dir.path() + "/ext2.img";
        if (!sh("truncate -s 2M '" + img + "' && mkfs.ext2 -q -F -b 1024 -m 0 '" + img + "' && mount -o loop '" + img +
                "' '" + r.data() + "'"))
            return false;
        r.mounted = true;
    }
    for (const auto& [name, bytes] : files) writeFile(r.data() + "/" + name, bytes);
    if (disk == Scenario::Disk::Ext2Full) sh("dd if=/dev/zero of='" + r.data() + "/" + FillerName + "' bs=1024; sync");
    // LeakSanitizer cannot run under ptrace and would fail every traced
    // sanitizer build's exit. The derivation is not what is tried here (the
    // same calls, whatever its limits): the smallest limits.
    std::string env = "ASAN_OPTIONS=detect_leaks=0 WALLETWARD_TEST_QUICK_SEALING=1";
    if (unwritableFolder && ::geteuid() == 0) {
        ::chmod(r.dir.path().c_str(), 0755);
        ::chmod(r.data().c_str(), 0755);
        for (const auto& [name, bytes] : files) ::chown((r.data() + "/" + name).c_str(), 65534, 65534);
        env += " setpriv --reuid=65534 --regid=65534 --clear-groups";
    } else if (unwritableFolder) {
        ::chmod(r.data().c_str(), 0555);
    }
    r.session = std::make_unique<e2e::Session>(r.dir.path(), 80, 25, args, env);
    if (!args.empty()) return waitFor(r, until) == Wait::Shown;
    if (waitFor(r, "Press SpaceBar") != Wait::Shown) return false;
    send(*r.session, {"Space"});
    if (waitFor(r, "Enter Drive and Path") != Wait::Shown) return false;
    send(*r.session, {"=" + r.data() + "/", "Enter"});
    return waitFor(r, "Enter selection number:") == Wait::Shown;
}

// Plays the steps; false when the program ended or stopped answering first.
Wait play(Run& r, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        const Wait w = waitFor(r, s.waitFor);
        if (w != Wait::Shown) return w;
        send(*r.session, s.keys);
    }
    return Wait::Shown;
}

// What a sealed card file holds, by the program's own unseal command; nothing
// when it is no sealed file (or not one of this passphrase). Remembered: the
// same bytes come back at many kill points.
std::optional<std::string> unsealed(const std::string& bytes, const std::string& passphrase = Passphrase) {
    static std::mutex mu;
    static std::map<std::pair<std::string, std::string>, std::optional<std::string>> known;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (auto it = known.find({bytes, passphrase}); it != known.end()) return it->second;
    }
    std::optional<std::string> plain;
    Run u;
    if (start(u, {{Dat, bytes}}, "unseal data", "Passphrase: ")) {
        send(*u.session, {"=" + passphrase, "Enter"});
        if (u.session->exitStatus(60s) == 0) plain = readFile(u.data() + "/" + Dat);
    }
    std::lock_guard<std::mutex> lock(mu);
    known[{bytes, passphrase}] = plain;
    return plain;
}

std::string sealFixture(const std::string& plain) {
    Run r;
    if (!start(r, {{Dat, plain}}, "seal data", "Passphrase: ")) return "";
    if (play(r, {{"Passphrase: ", {"=" + Passphrase, "Enter"}}, {"Passphrase again: ", {"=" + Passphrase, "Enter"}}}) !=
            Wait::Shown ||
        r.session->exitStatus(60s) != 0)
        return "";
    return readFile(r.data() + "/" + Dat);
}

// The files as one version of them: the same names, the same bytes, or for a
// sealed version a sealed file of the same cards.
bool matches(const Files& actual, const Files& version) {
    if (actual.size() != version.size()) return false;
    for (const auto& [name, want] : version) {
        const auto it = actual.find(name);
        if (it == actual.end()) return false;
        const bool rekeyed = want.rfind(RekeyedMark, 0) == 0;
        if (rekeyed || want.rfind(SealedMark, 0) == 0) {
            const std::string plain = want.substr((rekeyed ? RekeyedMark : SealedMark).size());
            if (it->second == plain) return false;  // plain, not sealed
            if (unsealed(it->second, rekeyed ? NewPassphrase : Passphrase) != plain) return false;
        } else if (it->second != want) {
            return false;
        }
    }
    return true;
}

// strace attached to the running program; ends when the program does.
class Tracer {
public:
    Tracer(int pid, const std::vector<std::string>& options, const std::string& errPath) {
        std::vector<std::string> argv = {"strace", "-f", "-p", std::to_string(pid)};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawnp(&pid_, "strace", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Attached once strace says so.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            if (readFile(errPath).find("attached") != std::string::npos) {
                attached_ = true;
                break;
            }
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    ~Tracer() { finish(); }
    bool attached() const { return attached_; }
    void finish() {
        if (pid_ <= 0) return;
        // strace ends with its tracee; give it a moment, then stop it.
        for (int i = 0; i < 500; ++i) {
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool attached_ = false;
};

// ------------------------------------------------------------ recording

struct Call {
    std::string name;
    std::string args;
    std::string result;
};

// strace's lines, read by hand (std::regex cost the file most of its compile
// time): "PID name(args) = result", with spaces before the "=" where strace
// aligns it, "PID name(args <unfinished ...>" and
// "PID <... name resumed>args) = result".
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '_'; }

// The pid and the spaces after it; npos when the line does not start so.
std::size_t afterPid(const std::string& l, std::string& pid) {
    std::size_t i = 0;
    while (i < l.size() && isDigit(l[i])) ++i;
    if (i == 0 || i >= l.size() || l[i] != ' ') return std::string::npos;
    pid = l.substr(0, i);
    while (i < l.size() && l[i] == ' ') ++i;
    return i;
}

// A name of [a-z0-9_] from `at`, followed by `next`; npos otherwise.
std::size_t afterName(const std::string& l, std::size_t at, char next, std::string& name) {
    std::size_t i = at;
    while (i < l.size() && isNameChar(l[i])) ++i;
    if (i == at || i >= l.size() || l[i] != next) return std::string::npos;
    name = l.substr(at, i - at);
    return i + 1;
}

// The last ")  = " at or after `from`: the arguments end before it, the
// result starts after it.
bool splitResult(const std::string& l, std::size_t from, std::string& args, std::string& result) {
    for (std::size_t eq = l.rfind("= "); eq != std::string::npos && eq > from;
         eq = l.rfind("= ", eq - 1)) {
        std::size_t k = eq;
        while (k > from && l[k - 1] == ' ') --k;
        if (k == eq || k == from || l[k - 1] != ')') continue;
        args = l.substr(from, k - 1 - from);
        result = l.substr(eq + 2);
        return true;
    }
    return false;
}

// The calls of the main thread's log, unfinished ones joined with their
// resumption.
std::vector<Call> parseLog(const std::string& text) {
    std::vector<Call> calls;
    static const std::string Unfinished = " <unfinished ...>";
    std::map<std::string, Call> pending;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        std::string pid;
        std::string name;
        std::string args;
        std::string result;
        const std::size_t at = afterPid(l, pid);
        if (at == std::string::npos) continue;
        if (const std::size_t open = afterName(l, at, '(', name); open != std::string::npos) {
            if (splitResult(l, open, args, result)) {
                calls.push_back({name, args, result});
            } else if (l.size() >= open + Unfinished.size() &&
                       l.compare(l.size() - Unfinished.size(), Unfinished.size(), Unfinished) == 0) {
                pending[pid] = {name, l.substr(open, l.size() - Unfinished.size() - open), ""};
            }
        } else if (l.compare(at, 4, "<...") == 0 && at + 5 < l.size() && l[at + 4] == ' ') {
            const std::size_t end = afterName(l, at + 5, ' ', name);
            static const std::string Resumed = "resumed>";
            if (end == std::string::npos || l.compare(end, Resumed.size(), Resumed) != 0) continue;
            if (!splitResult(l, end + Resumed.size(), args, result)) continue;
            Call c = pending[pid];
            c.args += args;
            c.result = result;
            calls.push_back(c);
        }
    }
    return calls;
}

// The path strace -y shows for a descriptor argument: "3</a/b>" gives "/a/b".
std::string fdPath(const std::string& args) {
    const auto open = args.find('<');
    const auto close = args.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return args.substr(open + 1, close - open - 1);
}

// The paths a rename names: "a", "b" for rename; for renameat and renameat2
// each name joined to the folder of the descriptor before it ("3</a>, ").
std::vector<std::string> renamedPaths(const std::string& args) {
    std::vector<std::string> out;
    std::size_t taken = 0;  // what an earlier name used up
    for (std::size_t q = args.find('"'); q != std::string::npos; q = args.find('"', q)) {
        std::string name;
        std::size_t end = q + 1;
        for (; end < args.size() && args[end] != '"'; ++end) {
            if (args[end] == '\\' && end + 1 < args.size()) name += args[end++];
            name += args[end];
        }
        if (end >= args.size()) break;  // no closing quote
        std::string dir;
        std::size_t k = q >= taken + 2 && args.compare(q - 2, 2, ", ") == 0 ? q - 2 : q;
        if (k > taken && args[k - 1] == '>') {
            const std::size_t lt = args.rfind('<', k - 1);
            std::size_t d = lt;
            while (lt != std::string::npos && d > taken && isDigit(args[d - 1])) --d;
            if (lt != std::string::npos && d < lt && args.find('>', lt) == k - 1) dir = args.substr(lt + 1, k - 2 - lt);
        }
        out.push_back(name.empty() || name[0] == '/' || dir.empty() ? name : dir + "/" + name);
        taken = end + 1;
        q = end + 1;
    }
    return out;
}

struct Recording {
    bool ok = false;
    std::string problem;
    std::vector<Call> calls;
    std::string appended;  // the card file's path in the recorded run
};

// A file appended to in place: synced after its last write and before the
// descriptor is closed, and never renamed over.
// On a full disk (`full`) it is not written at all: DISK FULL comes first.
std::vector<std::string> checkInPlaceOrder(const std::vector<Call>& calls, const std::string& file, bool full) {
    std::vector<std::string> problems;
    bool written = false;  // since the last successful sync
    int writes = 0;
    for (const Call& c : calls) {
        if (fdPath(c.args) != file) continue;
        if ((c.name == "pwrite64" || c.name == "write" || c.name == "ftruncate") && c.result.rfind('-', 0) != 0) {
            written = true;
            ++writes;
        } else if ((c.name == "fsync" || c.name == "fdatasync") && c.result == "0") {
            written = false;
        } else if (c.name == "close" && written) {
            problems.push_back(file + " closed without a sync after its last write");
            written = false;
        }
    }
    if (written) problems.push_back(file + " not synced after its last write");
    if (!full && writes == 0) problems.push_back(file + " was not written in place");
    if (full && writes > 0) problems.push_back(file + " was written on a full disk");
    for (const Call& c : calls)
        if ((c.name == "rename" || c.name == "renameat" || c.name == "renameat2") && c.result == "0")
            problems.push_back("a file was renamed: the append did not go in place");
    return problems;
}

Recording record(const Scenario& s) {
    Recording rec;
    Run r;
    if (!start(r, s.before, s.args, s.attachAt, s.unwritableFolder, s.disk)) {
        rec.problem = "the program did not reach the main menu";
        return rec;
    }
    const std::string log = r.dir.path() + "/trace.log";
    std::string set = "close";
    for (const std::string& c : WriteSideCalls) set += "," + c;
    std::vector<std::string> options = {"-y", "-o", log, "-e", "trace=" + set};
    if (!s.fault.empty()) options.insert(options.end(), {"-e", "inject=" + s.fault});
    Tracer t(r.session->programPid(), options, r.dir.path() + "/strace.err");
    if (!t.attached()) {
        rec.problem = "strace could not attach (the program makes itself non-dumpable at its start, so only a tracer with CAP_SYS_PTRACE, such as root, may): " + readFile(r.dir.path() + "/strace.err");
        return rec;
    }
    std::vector<Step> steps = s.command;
    if (s.args.empty()) steps.push_back({"Enter selection number:", {"=6"}});
    if (play(r, steps) != Wait::Shown || r.session->exitStatus(30s) != 0) {
        rec.problem = "the command did not run to its end; the screen:\n" + screenText(*r.session);
        return rec;
    }
    t.finish();
    const Files after = namedFiles(folder(r.data()), s);
    if (!matches(after, s.versions.back())) {
        rec.problem = "the command's result is not its new version";
        return rec;
    }
    rec.calls = parseLog(readFile(log));
    rec.appended = r.data() + "/" + Dat;
    rec.ok = true;
    return rec;
}

// The temporary file synced after its last write and before its rename;
// the target's folder synced after the rename.
std::vector<std::string> checkOrder(const std::vector<Call>& calls) {
    std::vector<std::string> problems;
    int renames = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if ((c.name != "rename" && c.name != "renameat" && c.name != "renameat2") || c.result != "0") continue;
        ++renames;
        const std::vector<std::string> paths = renamedPaths(c.args);
        if (paths.size() < 2) continue;
        const std::string& temp = paths[0];
        const std::string& target = paths[1];
        const std::string dir = fs::path(target).parent_path().string();
        // Backwards: the latest write to the temporary file must come before
        // a successful sync of it.
        bool synced = false;
        for (std::size_t j = i; j-- > 0;) {
            const Call& b = calls[j];
            // A copy between files writes to its second descriptor.
            if (b.name == "copy_file_range" && b.args.find("<" + temp + ">") != std::string::npos) break;
            if (fdPath(b.args) != temp) continue;
            if ((b.name == "fsync" || b.name == "fdatasync") && b.result == "0") {
                synced = true;
                break;
            }
            if (b.name == "write" || b.name == "pwrite64" || b.name == "ftruncate") break;
        }
        if (!synced) problems.push_back(temp + " renamed without a sync after its last write");
        bool dirSynced = false;
        for (std::size_t j = i + 1; j < calls.size(); ++j) {
            const Call& a = calls[j];
            if ((a.name == "fsync" || a.name == "fdatasync") && a.result == "0" && fdPath(a.args) == dir) {
                dirSynced = true;
                break;
            }
        }
        if (!dirSynced) problems.push_back(target + ": folder " + dir + " not synced after the rename");
    }
    if (renames == 0) problems.push_back("no file was renamed into place");
    return problems;
}

// ------------------------------------------------------------ one kill point

enum class Outcome { Survived, NotReached, Failed };

struct PointResult {
    Outcome outcome;
    std::string why;
};

std::string describe(const Files& f) {
    std::string s;
    for (const auto& [name, bytes] : f) s += name + "(" + std::to_string(bytes.size()) + " bytes) ";
    return s.empty() ? "no files" : s;
}

PointResult killAt(const Scenario& s, const std::string& signal, const std::string& call, int n) {
    Run r;
    if (!start(r, s.before, s.args, s.attachAt, s.unwritableFolder, s.disk))
        return {Outcome::Failed, "the program did not start"};
    std::vector<std::string> options = {"-o", "/dev/null", "-e", "trace=" + call,
                                        "-e", "inject=" + call + ":signal=" + signal + ":when=" + std::to_string(n)};
    if (!s.fault.empty()) {
        options[3] += "," + faultCall(s);
        options.insert(options.end(), {"-e", "inject=" + s.fault});
    }
    Tracer t(r.session->programPid(), options, r.dir.path() + "/strace.err");
    if (!t.attached()) return {Outcome::Failed, "strace could not attach"};
    std::vector<Step> steps = s.command;
    if (s.args.empty()) steps.push_back({"Enter selection number:", {"=6"}});
    const Wait w = play(r, steps);
    if (w == Wait::TimedOut) return {Outcome::Failed, "the program stopped answering"};
    const std::optional<int> status = r.session->exitStatus(30s);
    t.finish();
    if (!status) return {Outcome::Failed, "the program did not end"};

    const Files left = folder(r.data());
    const Files mine = namedFiles(left, s);
    if (std::none_of(s.versions.begin(), s.versions.end(), [&](const Files& v) { return matches(mine, v); }))
        return {Outcome::Failed, "the files are neither old nor new: " + describe(mine)};
    if (*status == 0) {
        if (!matches(mine, s.versions.back())) return {Outcome::Failed, "a run that ended well left an old version"};
        if (left != mine) return {Outcome::Failed, "a run that ended well left files behind"};
        return {Outcome::NotReached, ""};
    }

    // The next run must find the files as the kill left them, work, and
    // leave nothing else in the folder: it adds a card, or where the file
    // may be sealed it sets the data path (which clears what a killed run
    // left) and leaves.
    r.session.reset();
    Run next;
    fs::create_directory(next.data());
    if (!start(next, left, "", "", s.unwritableFolder)) return {Outcome::Failed, "the next run did not reach the main menu"};
    std::vector<Step> after;
    Files want = mine;
    if (s.nextRunAppends) {
        after.push_back({"Enter selection number:", {"=2"}});
        for (const Step& st : typeCard("NEXT")) after.push_back(st);
        want[Dat] += record("NEXT");
    }
    after.push_back({"Enter selection number:", {"=6"}});
    if (play(next, after) != Wait::Shown || next.session->exitStatus(30s) != 0)
        return {Outcome::Failed, "the next run did not work"};
    const Files found = folder(next.data());
    if (found != want) {
        std::string extra;
        for (const auto& [name, bytes] : found)
            if (!want.count(name)) extra += " " + name;
        return {Outcome::Failed, extra.empty() ? "the next run's card file is wrong"
                                               : "the next run left behind:" + extra};
    }
    return {Outcome::Survived, ""};
}

// ------------------------------------------------------------ main

struct Tally {
    int tried = 0, survived = 0, notReached = 0, failed = 0;
};

int usage() {
    std::fputs(
        "usage: crash_points [--scenario NAME]... [--syscall NAME]... [--signal NAME]... [--jobs N] [--order-only]\n"
        "                    [--list]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> only, calls, signals;
    int jobs = std::max(1, std::min(6, static_cast<int>(std::thread::hardware_concurrency())));
    bool orderOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scenario" && i + 1 < argc) only.push_back(argv[++i]);
        else if (a == "--syscall" && i + 1 < argc) calls.push_back(argv[++i]);
        else if (a == "--signal" && i + 1 < argc) signals.push_back(argv[++i]);
        else if (a == "--jobs" && i + 1 < argc) jobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--order-only") orderOnly = true;
        else if (a == "--list") {
            for (const Scenario& s : scenarios()) std::printf("%s\n", s.name.c_str());
            return 0;
        } else return usage();
    }
    if (calls.empty()) calls = WriteSideCalls;
    if (signals.empty()) signals = {"KILL"};
    if (!e2e::tmuxAvailable() || e2e::run({"strace", "-V"}).status != 0) {
        std::fputs("crash_points: needs tmux and strace\n", stderr);
        return 77;
    }

    bool allGood = true;
    Tally total;
    int ran = 0, skipped = 0;
    const std::string noExt2 = ext2Unavailable();
    for (const Scenario& s : scenarios()) {
        if (!only.empty() && std::find(only.begin(), only.end(), s.name) == only.end()) continue;
        if (s.disk != Scenario::Disk::Plain && !noExt2.empty()) {
            std::printf("%s: skipped: %s\n", s.name.c_str(), noExt2.c_str());
            ++skipped;
            continue;
        }
        ++ran;
        const Recording rec = record(s);
        if (!rec.ok) {
            std::printf("%s: %s\n", s.name.c_str(), rec.problem.c_str());
            if (rec.problem.find("attach") != std::string::npos) return 77;
            allGood = false;
            continue;
        }
        const std::vector<std::string> order =
            s.unwritableFolder ? checkInPlaceOrder(rec.calls, rec.appended, s.disk == Scenario::Disk::Ext2Full)
                               : checkOrder(rec.calls);
        std::printf("%s: durable order %s\n", s.name.c_str(), order.empty() ? "ok" : "FAILED");
        for (const std::string& p : order) std::printf("  %s\n", p.c_str());
        if (!order.empty()) allGood = false;
        if (orderOnly) continue;

        // Every call of the set as often as the recording made it.
        struct Point {
            std::string signal, call;
            int n;
        };
        std::vector<Point> points;
        for (const std::string& sig : signals)
            for (const std::string& c : calls) {
                if (!s.fault.empty() && c == faultCall(s)) continue;
                int count = 0;
                for (const Call& k : rec.calls) count += k.name == c;
                for (int n = 1; n <= count; ++n) points.push_back({sig, c, n});
            }
        std::map<std::string, Tally> byCall;
        std::mutex mu;
        std::atomic<std::size_t> nextPoint{0};
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j)
            workers.emplace_back([&] {
                for (std::size_t i; (i = nextPoint++) < points.size();) {
                    const Point& p = points[i];
                    const PointResult res = killAt(s, p.signal, p.call, p.n);
                    std::lock_guard<std::mutex> lock(mu);
                    Tally& t = byCall[signals.size() > 1 || p.signal != "KILL" ? p.signal + " " + p.call : p.call];
                    ++t.tried;
                    if (res.outcome == Outcome::Survived) ++t.survived;
                    if (res.outcome == Outcome::NotReached) ++t.notReached;
                    if (res.outcome == Outcome::Failed) {
                        ++t.failed;
                        std::printf("  FAILED %s SIG%s %s when=%d: %s\n", s.name.c_str(), p.signal.c_str(),
                                    p.call.c_str(), p.n, res.why.c_str());
                        std::fflush(stdout);
                    }
                }
            });
        for (std::thread& w : workers) w.join();
        Tally sum;
        for (const auto& [call, t] : byCall) {
            std::printf("%s %-14s tried %4d survived %4d not reached %3d failed %3d\n", s.name.c_str(), call.c_str(),
                        t.tried, t.survived, t.notReached, t.failed);
            sum.tried += t.tried, sum.survived += t.survived, sum.notReached += t.notReached, sum.failed += t.failed;
        }
        std::printf("%s: tried %d / survived %d / not reached %d / failed %d\n", s.name.c_str(), sum.tried,
                    sum.survived, sum.notReached, sum.failed);
        std::fflush(stdout);
        total.tried += sum.tried, total.survived += sum.survived, total.notReached += sum.notReached,
            total.failed += sum.failed;
        if (sum.failed) allGood = false;
    }
    if (!orderOnly)
        std::printf("all: tried %d / survived %d / not reached %d / failed %d\n", total.tried, total.survived,
                    total.notReached, total.failed);
    if (ran == 0 && skipped > 0) return 77;
    return allGood ? 0 : 1;
}
