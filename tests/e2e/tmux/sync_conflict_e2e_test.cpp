// Two machines that keep the card folder the same through a real
// synchroniser: two Syncthing instances on 127.0.0.1, each with a home and a
// folder of its own. Each adds a card while they are apart; when they meet
// again Syncthing keeps one card file and puts the other beside it as its
// conflict copy; the program names that copy at the main menu, and
// `walletward merge` brings both cards into one file, which both then hold.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "e2e/road.hpp"

namespace sync_conflict_e2e {

using e2e::Session;
using testing_support::cardLine;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The synchroniser takes a few seconds for each meeting on an idle machine;
// this is what a busy one may need.
constexpr std::chrono::seconds SyncPatience{90};

std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// A port of 127.0.0.1 that nothing listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// One machine: a Syncthing instance with its home, and the folder of the
// cards it shares with the other machine, which it reaches at 127.0.0.1
// only (no discovery, relay, NAT, report or upgrade). Stopped when it goes.
class Machine {
public:
    Machine(const std::string& root, const std::string& name, const std::string& program)
        : program_(program), home_(root + "/" + name + "-home"), cards_(root + "/" + name + "-cards"),
          runs_(root + "/" + name + "-runs"), port_(freePort()) {
        for (const std::string& d : {home_, cards_, cards_ + "/.stfolder", runs_}) std::filesystem::create_directory(d);
        // The program's temporary files, which are its writer's lock too,
        // stay on the machine that writes them: the line the README gives.
        writeFile(cards_ + "/.stignore", "*.wwtmp\n");
        const e2e::RunResult made = e2e::run({program_, "generate", "--home=" + home_, "--no-default-folder"});
        const e2e::RunResult id = e2e::run({program_, "serve", "--home=" + home_, "--device-id"});
        if (made.status == 0 && id.status == 0) id_ = id.out.substr(0, id.out.find('\n'));
        if (id_.empty()) why_ = "syncthing made no device: " + made.err + id.err;
    }
    ~Machine() { stop(); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::string& whyNot() const { return why_; }
    const std::string& cards() const { return cards_; }
    std::string cardFile() const { return cards_ + "/VAULTREC.DAT"; }
    // A folder of its own for each run of the program in tmux.
    std::string runFolder() {
        const std::string d = runs_ + "/" + std::to_string(++runs_made_);
        std::filesystem::create_directory(d);
        return d;
    }

    void shareWith(const Machine& other) {
        std::ofstream(home_ + "/config.xml")
            << "<configuration version=\"36\">\n"
               "  <folder id=\"cards\" label=\"cards\" path=\""
            << cards_
            << "\" type=\"sendreceive\" rescanIntervalS=\"1\" fsWatcherEnabled=\"false\">\n"
               "    <device id=\""
            << id_ << "\"></device>\n    <device id=\"" << other.id_
            << "\"></device>\n"
               // The default is none: a conflict would lose a version.
               "    <maxConflicts>10</maxConflicts>\n"
               "  </folder>\n"
               "  <device id=\""
            << id_ << "\" name=\"self\"><address>dynamic</address></device>\n  <device id=\"" << other.id_
            << "\" name=\"other\"><address>tcp://127.0.0.1:" << other.port_
            << "</address></device>\n"
               "  <gui enabled=\"false\"><address>127.0.0.1:0</address></gui>\n"
               "  <options>\n"
               "    <listenAddress>tcp://127.0.0.1:"
            << port_
            << "</listenAddress>\n"
               "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
               "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
               "    <relaysEnabled>false</relaysEnabled>\n"
               "    <natEnabled>false</natEnabled>\n"
               "    <urAccepted>-1</urAccepted>\n"
               "    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
               "    <crashReportingEnabled>false</crashReportingEnabled>\n"
               "    <startBrowser>false</startBrowser>\n"
               "    <reconnectionIntervalS>1</reconnectionIntervalS>\n"
               "  </options>\n"
               "</configuration>\n";
    }

    // One process, not a monitor and its child, so that stopping it by its
    // id leaves nothing behind.
    void start() {
        pid_ = e2e::startInBackground(
            {program_, "serve", "--home=" + home_, "--no-browser", "--no-restart", "--logflags=0"}, home_ + "/log",
            {"STMONITORED=1", "STNOUPGRADE=1", "STNODEFAULTFOLDER=1"});
    }

    void stop() {
        e2e::stopProcess(pid_);
        pid_ = -1;
    }

    std::string log() const { return testing_support::fileExists(home_ + "/log") ? readFile(home_ + "/log") : ""; }

    // The conflict copies in its folder.
    std::vector<std::string> conflictCopies() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(cards_))
            if (e.path().filename().string().find(".sync-conflict-") != std::string::npos)
                names.push_back(e.path().filename());
        return names;
    }

private:
    std::string program_;
    std::string home_;
    std::string cards_;
    std::string runs_;
    int port_;
    std::string id_;
    std::string why_;
    pid_t pid_ = -1;
    int runs_made_ = 0;
};

bool sameFile(const std::string& a, const std::string& b) {
    return testing_support::fileExists(a) && testing_support::fileExists(b) && readFile(a) == readFile(b);
}

// The menu's entry, one card, on `m`.
void addCard(Machine& m, const std::string& name, const std::string& account) {
    Session s(m.runFolder(), 80, 25);
    e2e::toMainMenu(s, m.cards() + "/");
    s.type("2");
    e2e::waitFor(s, 3, 1, U"Entry # : 1 ");
    e2e::typeCard(s, name, account, "1/90", "1 Main St", "Dover DE 19901");
    e2e::waitFor(s, 3, 1, U"Entry # : 2 ");
    e2e::answer(s, 5, 1, U"Name of credit card:? ", "END");
    e2e::waitFor(s, 12, 24, U"Insert DATA disk and press enter");
    s.press("Enter");
    e2e::waitForMainMenu(s);
    e2e::exitProgram(s);
}

TEST(SyncConflict, TwoMachinesApartMakeAConflictCopyThatMergeBringsBack) {
    const std::string program = programOnPath("syncthing");
    if (program.empty()) GTEST_SKIP() << "syncthing is not installed (scripts/packages/test.txt has it)";
    if (!e2e::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed (scripts/packages/test.txt has it)";
    TempDir root;
    Machine a(root.path(), "a", program);
    Machine b(root.path(), "b", program);
    if (!a.whyNot().empty() || !b.whyNot().empty()) GTEST_SKIP() << a.whyNot() << b.whyNot();
    a.shareWith(b);
    b.shareWith(a);

    const std::string gold = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899");
    writeFile(a.cardFile(), gold);
    a.start();
    b.start();
    ASSERT_TRUE(e2e::waitUntil([&] { return sameFile(a.cardFile(), b.cardFile()); }, SyncPatience))
        << "the first meeting\n" << a.log() << b.log();
    a.stop();
    b.stop();

    // Apart, each machine adds a card of its own.
    ASSERT_NO_FATAL_FAILURE(addCard(a, "Silver", "9988"));
    ASSERT_NO_FATAL_FAILURE(addCard(b, "Bronze", "4444"));
    const std::string silver = cardLine("Silver", "9988", "1/90", "1 Main St", "Dover DE 19901");
    const std::string bronze = cardLine("Bronze", "4444", "1/90", "1 Main St", "Dover DE 19901");
    ASSERT_EQ(readFile(a.cardFile()), gold + silver);
    ASSERT_EQ(readFile(b.cardFile()), gold + bronze);

    // They meet again: one version stays the card file on both, the other
    // is beside it on both.
    a.start();
    b.start();
    std::string copy;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::vector<std::string> onA = a.conflictCopies();
            if (onA.size() != 1 || b.conflictCopies() != onA || !sameFile(a.cardFile(), b.cardFile()) ||
                !sameFile(a.cards() + "/" + onA[0], b.cards() + "/" + onA[0]))
                return false;
            copy = onA[0];
            return true;
        },
        SyncPatience))
        << "the second meeting\n" << a.log() << b.log();
    const std::string kept = readFile(a.cardFile());
    const std::string other = readFile(a.cards() + "/" + copy);
    ASSERT_TRUE((kept == gold + silver && other == gold + bronze) || (kept == gold + bronze && other == gold + silver))
        << kept << other;
    const std::string lost = other.substr(gold.size());

    {
        Session s(a.runFolder(), 80, 25);
        e2e::toMainMenu(s, a.cards() + "/");
        EXPECT_TRUE(s.waitForText(25, 1, U"Sync conflict copy beside the card file: walletward merge '"))
            << s.dump();
        // The copy's name, as much as the row has room for: its end.
        std::u32string row = s.screen()[24];
        row.erase(row.find_last_not_of(U' ') + 1);
        EXPECT_TRUE(row.ends_with(e2e::fromUtf8(copy.substr(copy.size() - 16) + "'"))) << s.dump();
        e2e::exitProgram(s);
    }
    {
        Session s(a.runFolder(), 80, 25, "merge '" + a.cards() + "/" + copy + "' '" + a.cards() + "'");
        e2e::waitAnywhere(s, U"Added: " + e2e::fromUtf8(lost.substr(1, lost.find('"', 1) - 1)));
        e2e::waitAnywhere(s, U"(y/N)");
        s.type("y");
        s.press("Enter");
        EXPECT_EQ(s.exitStatus(), 0) << s.dump();
    }
    const std::string merged = kept + lost;
    EXPECT_EQ(readFile(a.cardFile()), merged);
    EXPECT_TRUE(a.conflictCopies().empty());
    // The other machine gets the merged file, and loses the copy too.
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return b.conflictCopies().empty() && testing_support::fileExists(b.cardFile()) && readFile(b.cardFile()) == merged; },
        SyncPatience))
        << "after the merge\n" << a.log() << b.log();
    a.stop();
    b.stop();
}

}  // namespace sync_conflict_e2e
