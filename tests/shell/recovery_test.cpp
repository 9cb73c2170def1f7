#include "shell/recovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/headless.hpp"
#include "shell/command.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::Harness;

const std::string Hint = "Enter tries again, Escape gives up";

// Row 25 while a NEW FILE NAME prompt waits: what the system said, and the
// keys.
std::string besideThePrompt(const std::string& detail) {
    return detail + std::string(80 - detail.size() - Hint.size(), ' ') + Hint;
}

struct PromptCase {
    dos::Code code;
    // The code alone doesn't choose the prompt: PathNotFound asks for another name as FILE NOT
    // FOUND when reading and as BAD FILE NAME when creating.
    shell::FileUse use;
    const char* prompt;
};

// Each recoverable code shows its prompt at the cursor and runs the failed
// operation again after the answer.
TEST(Recovery, PromptsAtTheCursorAndRetries) {
    const PromptCase cases[] = {
        {dos::DeviceTimeout, shell::FileUse::Other, "DEVICE NOT READY. FIX AND PRESS ENTER."},
        {dos::DeviceFault, shell::FileUse::Other, "DEVICE NOT READY. FIX AND PRESS ENTER."},
        {dos::OutOfPaper, shell::FileUse::Other, "DEVICE NOT READY. FIX AND PRESS ENTER."},
        {dos::FileNotFound, shell::FileUse::Reading, "FILE NOT FOUND. NEW FILE NAME? "},
        {dos::DeviceIoError, shell::FileUse::Other, "BAD DISK. REPLACE AND PRESS ENTER."},
        {dos::DiskMediaError, shell::FileUse::Other, "BAD DISK. REPLACE AND PRESS ENTER."},
        {dos::DiskFull, shell::FileUse::Other, "DISK FULL. REPLACE AND PRESS ENTER."},
        {dos::TooManyFiles, shell::FileUse::Other, "DISK FULL. REPLACE AND PRESS ENTER."},
        {dos::BadFileName, shell::FileUse::Creating, "BAD FILE NAME. NEW FILE NAME? "},
        {dos::PermissionDenied, shell::FileUse::Other, "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER."},
        {dos::DiskNotReady, shell::FileUse::Other, "DISK NOT READY. FIX AND PRESS ENTER."},
        {dos::PathNotFound, shell::FileUse::Reading, "FILE NOT FOUND. NEW FILE NAME? "},
        {dos::PathNotFound, shell::FileUse::Creating, "BAD FILE NAME. NEW FILE NAME? "},
    };
    for (const PromptCase& c : cases) {
        Harness h;
        h.con.moveCursor(7, 5);
        // The two characters fill columns 5 and 6, so the prompt has to start in column 7 of the
        // same row, and the typed answer follows it there.
        h.con.writeText("xx");
        // One answer serves both kinds of prompt: it becomes the new name where a name is asked
        // for, and where Enter is asked for the text before it doesn't hinder the retry.
        h.type("typed\r");
        int calls = 0;
        std::string name = "old";
        shell::guardedFile(h.p, "doing it", name, c.use, shell::CardFileName, [&](const std::string&) {
            if (++calls == 1) throw dos::DosError(c.code);
        });
        EXPECT_EQ(calls, 2) << c.code;
        EXPECT_EQ(h.row(7), std::string("    xx") + c.prompt + "typed") << c.code;
        // A flag left set would turn the next recoverable failure into the end of the run.
        EXPECT_FALSE(h.p.recovering);
    }
}

// Escape is the way out of a fault that cannot be put right: the command is
// given up, the operation not run again, at the prompts that wait for Enter
// and at the NEW FILE NAME prompts alike, also with a name half typed.
TEST(Recovery, EscapeAtAPromptGivesTheCommandUp) {
    struct Case {
        dos::Code code;
        shell::FileUse use;
    };
    const Case cases[] = {
        {dos::DeviceTimeout, shell::FileUse::Other},   {dos::DeviceFault, shell::FileUse::Other},
        {dos::OutOfPaper, shell::FileUse::Other},      {dos::DeviceIoError, shell::FileUse::Other},
        {dos::DiskMediaError, shell::FileUse::Other},  {dos::DiskFull, shell::FileUse::Other},
        {dos::TooManyFiles, shell::FileUse::Other},    {dos::PermissionDenied, shell::FileUse::Other},
        {dos::DiskNotReady, shell::FileUse::Other},    {dos::FileNotFound, shell::FileUse::Reading},
        {dos::BadFileName, shell::FileUse::Creating},  {dos::PathNotFound, shell::FileUse::Reading},
        {dos::PathNotFound, shell::FileUse::Creating},
    };
    for (const Case& c : cases) {
        for (const char* keys : {"\x1b", "typed\x1b"}) {
            Harness h;
            h.type(keys);
            int calls = 0;
            std::string name = "missing.dat";
            EXPECT_THROW(shell::guardedFile(h.p, "writing", name, c.use, shell::CardFileName,
                                            [&](const std::string&) {
                                                ++calls;
                                                throw dos::DosError(c.code);
                                            }),
                         shell::CommandGivenUp)
                << c.code;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(name, "missing.dat");
            EXPECT_FALSE(h.p.recovering);
            EXPECT_EQ(h.keys.keysLeft(), 0u);
        }
    }
}

// While confirmed cards wait to be written, Escape gives up only once the
// screen has said they will not be and Y agrees; any other key tries the
// operation again. The same for the passphrase question's empty answer.
TEST(Recovery, EscapeWithCardsWaitingAsksFirst) {
    struct Case {
        const char* name;
        dos::Code code;  // 0: the passphrase question
        shell::FileUse use;
        const char* keys;
        int cards;
        bool givenUp;
        int calls;
        std::string asked;
    };
    const std::string two = "THE 2 CARDS TYPED WILL NOT BE WRITTEN. GIVE UP (Y/N)";
    const Case cases[] = {
        {"disk full, Y", dos::DiskFull, shell::FileUse::Other, "\x1by", 2, true, 1, two},
        {"disk full, N", dos::DiskFull, shell::FileUse::Other, "\x1bn", 2, false, 2, two},
        {"new file name, Escape taken as no", dos::PathNotFound, shell::FileUse::Creating, "\x1b\x1b", 1, false, 2,
         "THE CARD TYPED WILL NOT BE WRITTEN. GIVE UP (Y/N)"},
        {"new file name, y", dos::FileNotFound, shell::FileUse::Creating, "\x1by", 3, true, 1,
         "THE 3 CARDS TYPED WILL NOT BE WRITTEN. GIVE UP (Y/N)"},
        {"passphrase, Y", dos::Code{}, shell::FileUse::Reading, "\ry", 2, true, 1, two},
        {"passphrase, N then given", dos::Code{}, shell::FileUse::Reading, "\rnsesame\r", 2, false, 3, two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.p.unwrittenCards = c.cards;
        h.type(c.keys);
        bool asked = false;
        h.keys.beforeEachKey = [&](const console::Screen& s) {
            for (int r = 1; r <= console::Rows; ++r)
                if (s.rowText(r).find(c.asked) != std::string::npos) asked = true;
        };
        int calls = 0;
        std::string name = "VAULTREC.DAT";
        bool givenUp = false;
        try {
            shell::guardedFile(h.p, "opening", name, c.use, shell::CardFileName, [&](const std::string&) {
                ++calls;
                if (c.code == dos::Code{}) {
                    if (!h.disk.sealKeys().hasPassphrase()) throw dos::PassphraseNeeded{};
                } else if (calls == 1) {
                    throw dos::DosError(c.code);
                }
            });
        } catch (const shell::CommandGivenUp&) {
            givenUp = true;
        }
        EXPECT_EQ(givenUp, c.givenUp);
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(asked) << h.screenDump();
        EXPECT_EQ(h.keys.keysLeft(), 0u);
        EXPECT_FALSE(h.p.recovering);
    }
}

// The name that failed stands beside a NEW FILE NAME prompt, where the
// system said nothing more of it; what it said stands there otherwise.
TEST(Recovery, TheNameThatFailedBesideTheNewFileNamePrompt) {
    for (const bool said : {false, true}) {
        Harness h;
        h.con.setViewport(1, 24);
        h.con.moveCursor(7, 1);
        std::string name = "/home/me/crads/VAULTREC.DAT";
        std::string atWait;
        h.keys.beforeEachKey = [&](const console::Screen& s) {
            if (atWait.empty()) atWait = s.rowText(25);
        };
        h.type("\x1b");
        EXPECT_THROW(shell::guardedFile(h.p, "opening", name, shell::FileUse::Creating, shell::CardFileName,
                                        [&](const std::string&) {
                                            throw said ? dos::DosError(dos::PathNotFound, "it said so")
                                                       : dos::DosError(dos::PathNotFound);
                                        }),
                     shell::CommandGivenUp);
        const std::string shown = said ? "it said so" : name + ": Path not found";
        EXPECT_EQ(atWait, besideThePrompt(shown));
        EXPECT_EQ(h.row(7), "BAD FILE NAME. NEW FILE NAME?");
        EXPECT_EQ(h.row(25), "");
    }
}

// Beside a NEW FILE NAME prompt a detail too long for row 25 and the keys
// keeps its end, which says what went wrong.
TEST(Recovery, ALongDetailKeepsItsEndBesideTheKeys) {
    Harness h;
    const std::string detail = "/home/me/" + std::string(60, 'd') + "/VAULTREC.DAT: No such file or directory";
    std::string atWait;
    h.keys.beforeEachKey = [&](const console::Screen& s) {
        if (atWait.empty()) atWait = s.rowText(25);
    };
    h.type("\x1b");
    std::string name = "VAULTREC.DAT";
    EXPECT_THROW(shell::guardedFile(h.p, "opening", name, shell::FileUse::Reading, shell::CardFileName,
                                    [&](const std::string&) { throw dos::DosError(dos::FileNotFound, detail); }),
                 shell::CommandGivenUp);
    EXPECT_EQ(atWait, "..." + detail.substr(detail.size() - 41) + "  " + Hint);
}

// Row 25 beside the prompt is laid out once from the reason's parts: a long
// path gives way to the reason, never the file's own name, and the keys
// stand at the right end. Laid out at 80 columns first and shortened again,
// the row would lose the name a long reason leaves. An operation guarded
// with the file's name names it where the failure says nothing (the entry's
// opening check). The hint stands only beside a NEW FILE NAME prompt.
TEST(Recovery, TheReasonTheFileAndTheKeysOnOneRow) {
    const std::string deep = "/home/me/" + std::string(60, 'd') + "/VAULTREC.DAT";
    const std::string shared = ": another user's file in a folder others may write";
    struct Case {
        const char* what;
        dos::DosError error;
        enum { File, Naming, Plain } guardedBy;
        std::string row25;
    } const cases[] = {
        {"a long reason beside the keys keeps the file's name", dos::DosError(dos::BadFileName, dos::FileRow{{}, deep, shared}),
         Case::File, "...dddd/VAULTREC.DAT: another user's file in  " + Hint},
        {"a reason that fits is whole beside the keys",
         dos::DosError(dos::FileNotFound, dos::FileRow{{}, deep, ": No such file or directory"}), Case::File,
         "...d/VAULTREC.DAT: No such file or directory  " + Hint},
        {"no keys beside a prompt that takes no name",
         dos::DosError(dos::PermissionDenied, dos::FileRow{{}, deep, shared}), Case::File,
         dos::rowNaming({}, deep, shared)},
        {"a failure that says nothing names the file guarded", dos::DosError(dos::BadFileName), Case::Naming,
         besideThePrompt("/data/VAULTREC.DAT: Bad file name")},
        {"and nothing where no file is named", dos::DosError(dos::DiskNotReady), Case::Plain, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.con.moveCursor(7, 1);
        std::string atWait = "(no prompt)";
        h.keys.beforeEachKey = [&](const console::Screen& s) {
            if (atWait == "(no prompt)") atWait = s.rowText(25);
        };
        h.type("\x1b");
        const auto fail = [&] { throw c.error; };
        std::string name = "/data/VAULTREC.DAT";
        if (c.guardedBy == Case::Naming)
            EXPECT_THROW(shell::guardedNaming(h.p, "opening", name, fail), shell::CommandGivenUp);
        else if (c.guardedBy == Case::Plain)
            EXPECT_THROW(shell::guarded(h.p, "opening", fail), shell::CommandGivenUp);
        else
            EXPECT_THROW(shell::guardedFile(h.p, "opening", name, shell::FileUse::Creating, shell::CardFileName,
                                            [&](const std::string&) { fail(); }),
                         shell::CommandGivenUp);
        while (!atWait.empty() && atWait.back() == ' ') atWait.pop_back();
        EXPECT_EQ(atWait, c.row25);
    }
}

// An open that needs the passphrase gets the question and runs again with
// it held; an empty answer gives the command up without opening again.
TEST(Recovery, AnOpenThatNeedsThePassphraseAsksAndRunsAgain) {
    struct Case {
        const char* typed;
        int calls;
        bool givenUp;
    };
    // With "sesame" the first call fails, the answer is stored and the second call succeeds; with
    // a bare Enter it stays at one call and no passphrase is held.
    const Case cases[] = {{"sesame\r", 2, false}, {"\r", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Harness h;
        h.type(c.typed);
        int calls = 0;
        std::string name = "VAULTREC.DAT";
        bool givenUp = false;
        try {
            shell::guardedFile(h.p, "opening the card file", name, shell::FileUse::Reading, shell::CardFileName,
                               [&](const std::string&) {
                                   ++calls;
                                   // The callable looks at the stored keys itself, so it can
                                   // succeed on the second run only if the answer was put there
                                   // before the retry.
                                   if (!h.disk.sealKeys().hasPassphrase()) throw dos::PassphraseNeeded{};
                               });
        } catch (const shell::CommandGivenUp&) {
            givenUp = true;
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(givenUp, c.givenUp);
        EXPECT_EQ(h.disk.sealKeys().hasPassphrase(), !c.givenUp);
        if (!c.givenUp) {
            EXPECT_EQ(h.disk.sealKeys().passphraseBuffer().view(), "sesame");
        }
    }
}

TEST(Recovery, RepeatedFailuresPromptOnTheNextLineEachTime) {
    Harness h;
    // One Enter for each of the three failures; the fourth call succeeds and asks for nothing.
    h.type("\r\r\r");
    int calls = 0;
    shell::guarded(h.p, "reading", [&] {
        if (++calls <= 3) throw dos::DosError(dos::DiskNotReady);
    });
    EXPECT_EQ(calls, 4);
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(h.row(r), "DISK NOT READY. FIX AND PRESS ENTER.") << h.screenDump();
}

// Prompts repeated down a viewport that reaches row 25 (the card entry's
// append) keep the reason on row 25 at every wait, the last prompts as
// well; once answered, the screen is as it would be without it.
TEST(Recovery, TheReasonStaysOnRowTwentyFiveAsPromptsScroll) {
    const auto failFourTimes = [](Harness& h, const std::string& said) {
        h.con.setViewport(1, 25);
        h.con.moveCursor(22, 1);
        h.con.writeText("xx");
        h.type("\r\r\r\r");
        std::string name = "/home/me/VAULTREC.DAT";
        int calls = 0;
        shell::guardedFile(h.p, "writing", name, shell::FileUse::Other, shell::CardFileName, [&](const std::string&) {
            if (++calls <= 4) throw dos::DosError(dos::DiskFull, said);
        });
    };
    Harness h;
    std::vector<std::string> atWaits;
    h.keys.beforeEachKey = [&](const console::Screen& s) { atWaits.push_back(s.rowText(25)); };
    failFourTimes(h, "/home/me/VAULTREC.DAT: No space left on device");
    const std::string said = "/home/me/VAULTREC.DAT: No space left on device";
    ASSERT_EQ(atWaits.size(), 4u);
    for (const std::string& row : atWaits) EXPECT_EQ(row, said + std::string(80 - said.size(), ' '));

    Harness without;
    failFourTimes(without, "");
    // Without a detail the code's own text stands there; with either, the
    // screen the answers leave is the same.
    EXPECT_EQ(h.screenDump(), without.screenDump());
    EXPECT_EQ(h.row(24), "DISK FULL. REPLACE AND PRESS ENTER.") << h.screenDump();
    EXPECT_EQ(h.row(25), "");
}

TEST(Recovery, CommaInAnswerIsRefusedBeforeTheRetry) {
    Harness h;
    // The comma makes the first answer invalid, so the question is put again without running the
    // operation; the bare Enter then counts as the answer. That is why two calls are expected and
    // not three.
    h.type("a,b\r\r");
    int calls = 0;
    shell::guarded(h.p, "x", [&] {
        if (++calls == 1) throw dos::DosError(dos::PermissionDenied);
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(h.row(1), "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.a,b");
    EXPECT_EQ(h.row(2), "");
    EXPECT_EQ(h.row(3), "Redo from start");
    EXPECT_EQ(h.row(4), "DISK WRITE PROTECTED. CHANGE AND PRESS ENTER.");
}

// A typed name is tried instead of the one that failed; an empty answer,
// the one given once the cause is put right, tries the same name again.
TEST(Recovery, NewFileNameTriesTheNameTypedOrTheSameAgain) {
    struct Case {
        dos::Code code;
        shell::FileUse use;
        const char* keys;
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {dos::FileNotFound, shell::FileUse::Reading, "other.dat\r", {"missing.dat", "other.dat"}},
        {dos::FileNotFound, shell::FileUse::Reading, "\r", {"missing.dat", "missing.dat"}},
        {dos::PathNotFound, shell::FileUse::Reading, "\r\r", {"missing.dat", "missing.dat", "missing.dat"}},
        {dos::PathNotFound, shell::FileUse::Creating, "\r", {"missing.dat", "missing.dat"}},
        {dos::BadFileName, shell::FileUse::Creating, "\rother.dat\r", {"missing.dat", "missing.dat", "other.dat"}},
    };
    for (const Case& c : cases) {
        Harness h;
        h.type(c.keys);
        std::string name = "missing.dat";
        std::vector<std::string> tried;
        shell::guardedFile(h.p, "opening", name, c.use, shell::CardFileName, [&](const std::string& n) {
            tried.push_back(n);
            if (tried.size() < c.tried.size()) throw dos::DosError(c.code);
        });
        EXPECT_EQ(tried, c.tried) << c.keys;
        EXPECT_EQ(name, c.tried.back());
        EXPECT_FALSE(h.p.recovering);
        EXPECT_EQ(h.keys.keysLeft(), 0u);
    }
    {
        // A folder typed, with or without its closing slash, means the
        // program's file in it.
        Harness h;
        std::filesystem::create_directory(h.dir.path() + "/cards");
        h.type(h.dir.path() + "/cards\r" + h.dir.path() + "/cards/\r");
        for (const std::string_view file : {shell::CardFileName, shell::EncodedFileName}) {
            std::string name = "missing.dat";
            std::vector<std::string> tried;
            shell::guardedFile(h.p, "opening", name, shell::FileUse::Creating, file, [&](const std::string& n) {
                tried.push_back(n);
                if (tried.size() == 1) throw dos::DosError(dos::PathNotFound);
            });
            EXPECT_EQ(tried.back(), h.dir.path() + "/cards/" + std::string(file));
        }
    }
}

struct FatalCase {
    dos::Code code;
    const char* text;
};

TEST(Recovery, OtherFailuresEndTheRunWithAReport) {
    // PathNotFound is fatal here because guarded has no file name to replace, while guardedFile
    // asks for a new one. The value 99 shows what a code without a text of its own is reported as.
    const FatalCase cases[] = {
        {dos::InputPastEnd, "Input past end of file"}, {dos::IllegalFunctionCall, "Illegal function call"}, {dos::PathNotFound, "Path not found"},
        {dos::FileAlreadyOpen, "File already open"},      {static_cast<dos::Code>(99), "Unprintable error"},
    };
    for (const FatalCase& c : cases) {
        Harness h;
        // The command's phrase goes into the report between the error text and the operation, so
        // this object has to be alive when the failure comes.
        shell::Command listing(h.p, "in the card listing");
        // Leaves the cursor in the middle of row 1, so that the report has to begin on a line of
        // its own, row 2.
        h.con.writeText("busy");
        h.type("typed ahead");
        // The keys typed ahead are thrown away by the report, so this later key is the one that
        // answers its wait.
        h.typeLater("x");
        try {
            shell::guarded(h.p, "opening the card file", [&] { throw dos::DosError(c.code); });
            ADD_FAILURE() << "the run went on after " << c.code;
        } catch (const shell::RunEnded& end) {
            EXPECT_EQ(end.status, 1);
        }
        EXPECT_EQ(h.row(2), std::string(c.text) + " in the card listing, opening the card file") << h.screenDump();
        EXPECT_EQ(h.row(3), "");
        EXPECT_EQ(h.row(4), "Hit any key to return to system");
        EXPECT_EQ(h.keys.keysLeft(), 0u);
    }
}

TEST(Recovery, ReportThrowsAwayKeysTypedBeforeItAndWaitsForANewOne) {
    Harness h;
    h.type("abc");
    // Since "abc" is thrown away and no later key is scripted, the wait runs out of script;
    // RunEnded here would mean that an old key had been taken as the answer.
    EXPECT_THROW(shell::endRunWithReport(h.p, dos::InputPastEnd, "reading"), console::ScriptEnded);
}

TEST(Recovery, FailureWhileRecoveringEndsTheRun) {
    Harness h;
    shell::Command entry(h.p, "in the card entry");
    // Set by hand to stand for a failure during a prompt. DiskNotReady would otherwise be
    // recoverable, so the flag alone makes the difference.
    h.p.recovering = true;
    h.typeLater("k");
    EXPECT_THROW(shell::handleFailure(h.p, dos::DiskNotReady, "reading"), shell::RunEnded);
    EXPECT_EQ(h.row(1), "Disk not ready in the card entry, reading");
}

// What the printer said about its failure stands on row 25 while the prompt
// waits; the prompt keeps its text and its place, and row 25 comes back as
// it was. Each run is compared with the same run without a detail.
class Watching : public console::HeadlessBackend {
public:
    console::Key waitKey(const console::Screen& s) override {
        // Copies the screen at the first wait only, before the key is taken, because the answer
        // changes it. In the cases with a refused answer this is the state before the refusal.
        if (!seen) {
            seen = true;
            atWait = s;
        }
        return HeadlessBackend::waitKey(s);
    }
    bool seen = false;
    console::Screen atWait;
};

// Builds the program from its parts so that the watching backend can be used. The order of the
// members matters: con needs keys, printer needs the disk's faults, and p needs all three.
struct Watched {
    Watching keys;
    console::Console con{keys};
    dos::Disk disk;
    testing_support::RecordingPrinter printer{disk.faults()};
    shell::Program p{con, disk, printer};
};

std::vector<std::string> rowsOf(const console::Screen& s) {
    // Row numbers start at 1 and the vector at 0, so row 25 is found at index 24.
    std::vector<std::string> rows;
    for (int r = 1; r <= console::Rows; ++r) rows.push_back(s.rowText(r));
    return rows;
}

TEST(Recovery, PrinterDetailOnRow25WhileThePromptWaits) {
    const std::string detail = "lp: The printer or class does not exist.";
    const std::string prompt = "DEVICE NOT READY. FIX AND PRESS ENTER.";
    struct Case {
        const char* name;
        int viewportBottom;
        int cursorRow;
        const char* keys;
        // False where the prompt occupies row 25 itself: the detail then has to give way, and the
        // screen must equal that of the run without one.
        bool shown;
    };
    // A refusal takes a blank line, "Redo from start" and the prompt again. From row 23 these fall
    // on rows 24, 25 and 26, so row 25 is overwritten before the viewport scrolls.
    const Case cases[] = {
        {"row 25 off the viewport", 24, 7, "ok\r", true},
        {"at the viewport's last row", 24, 24, "ok\r", true},
        {"row 25 inside the viewport", 25, 7, "ok\r", true},
        {"the prompt itself on row 25", 24, 25, "ok\r", false},
        // The refusal's lines scroll the row up before they reach it...
        {"inside, scrolled up by a refusal", 25, 24, "a,b\rok\r", true},
        // ... or write over part of it first.
        {"inside, written over by a refusal", 25, 23, "a,b\rok\r", true},
    };
    for (const Case& c : cases) {
        auto runWith = [&](Watched& w, const std::string& said) {
            w.con.selectTextMode();
            w.con.setColors(7, 1);
            w.con.clearScreen();
            // Row 25 gets colours different from the rest, so that restoring its text without its
            // colours would be noticed in the cell comparison.
            w.con.setColors(14, 4);
            w.con.moveCursor(25, 3);
            w.con.writeText("row twenty-five");
            w.con.setColors(7, 1);
            w.con.setViewport(1, c.viewportBottom);
            w.con.moveCursor(c.cursorRow, 5);
            w.con.writeText("xx");
            w.keys.type(c.keys);
            int calls = 0;
            shell::guarded(w.p, "printing", [&] {
                if (++calls == 1) throw dos::DosError(dos::DeviceFault, said);
            });
            EXPECT_EQ(calls, 2) << c.name;
        };
        Watched with, without;
        runWith(with, detail);
        runWith(without, "");
        ASSERT_TRUE(with.keys.seen && without.keys.seen) << c.name;

        std::vector<std::string> expected = rowsOf(without.keys.atWait);
        // The detail may change row 25 and nothing else, so the expected screen is the other run's
        // with that one row replaced.
        if (c.shown) expected[24] = detail + std::string(80 - detail.size(), ' ');
        EXPECT_EQ(rowsOf(with.keys.atWait), expected) << c.name;
        // Comparing the two runs can't reveal a mistake they share, so the prompt is also looked
        // for on the row where the cursor was set.
        EXPECT_NE(rowsOf(with.keys.atWait)[static_cast<std::size_t>(c.cursorRow - 1)].find(prompt),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(with.keys.atWait.cursorRow(), without.keys.atWait.cursorRow()) << c.name;
        EXPECT_EQ(with.keys.atWait.cursorColumn(), without.keys.atWait.cursorColumn()) << c.name;

        // Afterwards nothing tells the two apart: cells, colours, cursor.
        for (int r = 1; r <= console::Rows; ++r)
            for (int col = 1; col <= console::Cols; ++col)
                ASSERT_EQ(with.con.screen().cell(r, col), without.con.screen().cell(r, col))
                    << c.name << " at " << r << "," << col;
        EXPECT_EQ(with.con.screen().cursorRow(), without.con.screen().cursorRow()) << c.name;
        EXPECT_EQ(with.con.screen().column(), without.con.screen().column()) << c.name;
        // Checked against the colours set before the failure, since drawing the detail must not
        // leave its own behind for later text.
        EXPECT_EQ(with.con.screen().foreground(), 7) << c.name;
        EXPECT_EQ(with.con.screen().background(), 1) << c.name;
    }
}

}  // namespace
