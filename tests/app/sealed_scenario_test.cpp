// A sealed card file through the whole program: the passphrase prompt, the
// commands working on the plain cards, every write sealed again, and the
// refusals that leave the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/app.hpp"
#include "common/sealing.hpp"
#include "dos/cp437.hpp"
#include "sealed/sealed.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::cardLine;
using testing_support::Harness;
using testing_support::readFile;
using testing_support::writeFile;

using testing_support::QuickSealing;
constexpr const char* Passphrase = "open sesame";

void writeSealed(const std::string& path, std::string_view plain, std::string_view passphrase = Passphrase) {
    testing_support::writeSealed(path, plain, passphrase);
}

std::string readSealed(const std::string& path) {
    bool sealed = false;
    std::string plain = testing_support::readSealed(path, Passphrase, &sealed);
    EXPECT_TRUE(sealed) << path;
    return plain;
}

// The key block stays while the run holds its file key; the stream header
// is new on every write.
std::string keyBlockOf(const std::string& path) { return readFile(path).substr(0, sealed::SealedKeyBlockSize); }
std::string streamOf(const std::string& path) { return readFile(path).substr(sealed::SealedKeyBlockSize, 24); }

const std::string Gold = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899");
const std::string Silver = cardLine("Silver", "99-88", "12/85", "1 Main St", "Dover DE 19901");

struct SealedHarness : Harness {
    SealedHarness() { disk.sealKeys().setLimitsForNewFiles(QuickSealing); }
    int run(const std::string& typed) {
        type(" " + dir.path() + "/\r" + typed);
        int status = -1;
        Harness::run([&] { status = app::startProgram(p); });
        return status;
    }
};

std::string typedCard(const char* name, const char* acct) {
    return std::string(name) + "\r" + acct + "\r1/90\rBox 1\rTown\ry";
}

TEST(SealedCardFile, TheListingAsksOnceInAFrameWithoutEchoAndShowsThePlainCards) {
    SealedHarness h;
    writeSealed(h.cardFile(), Gold + Silver);
    const std::string sealed = readFile(h.cardFile());
    h.run(std::string("1S\r") + "open ses");  // the script ends half-way through the passphrase
    EXPECT_EQ(h.row(10), std::string(18, ' ') + '\xc9' + std::string(40, '\xcd') + '\xbb');
    EXPECT_EQ(h.row(11), std::string(18, ' ') + "\xba The card file is sealed." + std::string(15, ' ') + '\xba');
    EXPECT_EQ(h.row(12), std::string(18, ' ') + "\xba Passphrase:" + std::string(28, ' ') + '\xba');
    EXPECT_EQ(h.con.screen().cursorRow(), 12);
    EXPECT_EQ(h.con.screen().cursorColumn(), 33);
    EXPECT_EQ(h.screenDump().find("ses"), std::string::npos) << h.screenDump();

    SealedHarness g;
    writeFile(g.cardFile(), sealed);
    // Two listings in one run: the second asks nothing.
    g.run(std::string("1S\r") + Passphrase + "\r" + "\r" + "1S\r");
    EXPECT_EQ(g.row(5), "Gold" + std::string(31, ' ') + "1234 5678" + std::string(30, ' ') + "1/84") << g.screenDump();
    EXPECT_EQ(g.row(6), "Silver" + std::string(29, ' ') + "99-88" + std::string(34, ' ') + "12/85");
    EXPECT_EQ(g.row(8), std::string(33, ' ') + "End of file.");
    EXPECT_EQ(readFile(g.cardFile()), sealed) << "reading changes nothing";
}

TEST(SealedCardFile, EntryAndDeletionGiveThePlainFilesBytesAndSealEveryWriteAfresh) {
    const std::string road = std::string("2") + typedCard("Bronze", "5555") + typedCard("Iron", "77") + "END\r" +
                             "\r" +                  // insert-disk wait
                             "4" + "Gold\r" + "y\r"  // delete Gold
                             + "\r";

    Harness plain;
    writeFile(plain.cardFile(), Gold + Silver);
    plain.type(" " + plain.dir.path() + "/\r" + road);
    plain.run([&] { app::startProgram(plain.p); });
    const std::string expected = readFile(plain.cardFile());
    ASSERT_EQ(expected, Silver + cardLine("Bronze", "5555", "1/90", "Box 1", "Town") +
                            cardLine("Iron", "77", "1/90", "Box 1", "Town"));

    SealedHarness h;
    writeSealed(h.cardFile(), Gold + Silver);
    const std::string keyBlock = keyBlockOf(h.cardFile());
    const std::string firstStream = streamOf(h.cardFile());
    // The entry asks before any card is typed; the deletion asks nothing.
    h.run("2" + std::string(Passphrase) + "\r" + road.substr(1, road.find('4') - 1));
    ASSERT_TRUE(sealed::looksSealed(readFile(h.cardFile())));
    const std::string secondStream = streamOf(h.cardFile());
    EXPECT_NE(secondStream, firstStream);
    EXPECT_EQ(keyBlockOf(h.cardFile()), keyBlock);
    EXPECT_EQ(readSealed(h.cardFile()), Gold + Silver + cardLine("Bronze", "5555", "1/90", "Box 1", "Town") +
                                            cardLine("Iron", "77", "1/90", "Box 1", "Town"));

    SealedHarness g;
    writeFile(g.cardFile(), readFile(h.cardFile()));
    g.run(std::string("2") + Passphrase + "\r" + "END\r\r" + road.substr(road.find('4')));
    const std::string after = readFile(g.cardFile());
    ASSERT_TRUE(sealed::looksSealed(after));
    EXPECT_NE(streamOf(g.cardFile()), secondStream);
    EXPECT_EQ(keyBlockOf(g.cardFile()), keyBlock);
    EXPECT_EQ(readSealed(g.cardFile()), expected);
    EXPECT_EQ(after.find("Silver"), std::string::npos);
    EXPECT_EQ(testing_support::temporariesBeside(g.cardFile()), "");
}

// A file sealed cheaper to guess at than this run seals a new one is said
// on the main menu's bottom row after the command that opened it, once a
// run; one as strong is not.
TEST(SealedCardFile, AFileWithWeakerSettingsIsSaidOnceAtTheMainMenu) {
    const std::string listing = std::string("1S\r") + Passphrase + "\r\r";
    for (const bool weak : {true, false}) {
        SealedHarness h;
        // The file has QuickSealing's one pass.
        if (weak) h.disk.sealKeys().setLimitsForNewFiles({QuickSealing.opsLimit + 1, QuickSealing.memLimit});
        writeSealed(h.cardFile(), Gold);
        h.run(listing);
        const std::string said =
            dos::rowNaming("", h.cardFile(), ": sealed with weak settings: `walletward rekey` strengthens it");
        EXPECT_EQ(h.row(25), weak ? said : "") << h.screenDump();
        EXPECT_NE(h.row(6).find("*** MENU ***"), std::string::npos) << h.screenDump();

        SealedHarness again;
        if (weak) again.disk.sealKeys().setLimitsForNewFiles({QuickSealing.opsLimit + 1, QuickSealing.memLimit});
        writeFile(again.cardFile(), readFile(h.cardFile()));
        again.run(listing + "1S\r\r");
        EXPECT_EQ(again.row(25), "") << again.screenDump();
    }
}

// A passphrase of the most bytes there can be, with one more typed after
// it: refused whole and asked again, not cut back to the one that opens the
// file; typed as it is, it opens the file.
TEST(SealedCardFile, TheQuestionRefusesMoreThanAPassphraseCanBe) {
    const std::string longest(sealed::SealKeys::MaxPassphrase, 'k');
    SealedHarness h;
    writeSealed(h.cardFile(), Gold, longest);
    h.run("1S\r" + longest + "x\r");
    EXPECT_EQ(h.row(25), "The passphrase is longer than 1,024 bytes: type it again.") << h.screenDump();
    EXPECT_EQ(h.row(12), std::string(18, ' ') + "\xba Passphrase:" + std::string(28, ' ') + '\xba');
    EXPECT_FALSE(h.disk.sealKeys().hasFileKey());

    SealedHarness again;
    writeSealed(again.cardFile(), Gold, longest);
    again.run("1S\r" + longest + "x\r" + longest + "\r");
    EXPECT_EQ(again.row(5).substr(0, 4), "Gold") << again.screenDump();
}

TEST(SealedCardFile, TheLossReportReadsThePlainCards) {
    SealedHarness h;
    writeSealed(h.cardFile(), Gold);
    // The passphrase before the sender's questions, as in the entry.
    h.run(std::string("3") + Passphrase + "\r" + "Me\rStreet\rCity\rST 1\rMay 1 1988\r" + "\r\r" + "y\rlost\r");
    ASSERT_EQ(h.printer.jobs.size(), 1u) << h.screenDump();
    EXPECT_NE(h.printer.jobs[0].find("1234 5678"), std::string::npos);
}

// Each of these gives the command up with the file as it was and no card
// shown; the run goes on at the main menu.
TEST(SealedCardFile, RefusalsChangeNothingAndShowNothing) {
    std::string damagedChunk;
    {
        SealedHarness tmp;
        writeSealed(tmp.cardFile(), Gold + Silver);
        damagedChunk = readFile(tmp.cardFile());
    }
    damagedChunk[damagedChunk.size() - 3] ^= 0x04;
    // Long enough for several chunks, damaged only in the last: the first
    // chunks are sound, and still no card of them may be shown.
    std::string longDamaged;
    {
        SealedHarness tmp;
        std::string many;
        while (many.size() < 3 * sealed::SealedChunkSize) many += Gold;
        writeSealed(tmp.cardFile(), many);
        longDamaged = readFile(tmp.cardFile());
    }
    // Cut at a chunk's end, the last whole chunk and the final one gone: every
    // chunk left is sound, the end is missing.
    const std::size_t cipherChunk = sealed::SealedChunkSize + 17;
    const std::string longCut = longDamaged.substr(0, sealed::SealedHeaderSize + 2 * cipherChunk);
    longDamaged[longDamaged.size() - 3] ^= 0x04;
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> file;  // from a sound sealed file
        std::string answer;                                    // at the passphrase prompt, if asked
        const char* message;                                   // row 12, or "" for none
    } cases[] = {
        {"wrong passphrase", [](const std::string& s) { return s; }, "open sesame!\r", "Wrong passphrase."},
        {"empty passphrase", [](const std::string& s) { return s; }, "\r", ""},
        {"escape then enter", [](const std::string& s) { return s; }, "open\x1b\r", ""},
        {"damaged header", [](const std::string& s) { std::string b = s; b[9] ^= 1; return b; }, "",
         "The sealed file is damaged."},
        {"forged limits", [](const std::string& s) { std::string b = s; b[10] = 64; b[21] = 1; return b; }, "",
         "The sealed file is damaged: it asks for too much work to open."},
        {"damaged stream header", [](const std::string& s) { std::string b = s; b[120] ^= 1; return b; },
         std::string(Passphrase) + "\r", "The sealed file is damaged."},
        {"damaged last chunk", [&](const std::string&) { return damagedChunk; }, std::string(Passphrase) + "\r",
         "The sealed file is damaged."},
        {"damaged end of a long file", [&](const std::string&) { return longDamaged; },
         std::string(Passphrase) + "\r", "The sealed file is damaged."},
        {"long file cut by a chunk", [&](const std::string&) { return longCut; }, std::string(Passphrase) + "\r",
         "The sealed file is damaged."},
        {"cut by one byte", [](const std::string& s) { return s.substr(0, s.size() - 1); },
         std::string(Passphrase) + "\r", "The sealed file is damaged."},
        {"newer version", [](const std::string& s) { std::string b = s; b[8] = 3; return b; }, "",
         "The sealed file is of a newer version."},
    };
    for (const Case& c : cases) {
        for (const char* command : {"1S\r", "4Gold\r", "2", "3"}) {
            // Once stopped at the message, once on past it to the main menu.
            for (bool goOn : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + " at " + command + (goOn ? ", then Enter" : ""));
                SealedHarness h;
                writeSealed(h.cardFile(), Gold + Silver);
                const std::string before = c.file(readFile(h.cardFile()));
                writeFile(h.cardFile(), before);
                h.run(command + c.answer + (goOn && *c.message ? "\r" : ""));
                if (*c.message && !goOn) {
                    EXPECT_EQ(h.row(12), std::string(15, ' ') + c.message) << h.screenDump();
                    EXPECT_EQ(h.row(21), std::string(27, ' ') + "\xba Press ENTER to continue \xba");
                } else {
                    EXPECT_NE(h.row(6).find("*** MENU ***"), std::string::npos) << h.screenDump();
                }
                EXPECT_EQ(h.screenDump().find("1234"), std::string::npos);
                EXPECT_TRUE(h.printer.jobs.empty());
                EXPECT_EQ(readFile(h.cardFile()), before);
                EXPECT_EQ(testing_support::temporariesBeside(h.cardFile()), "");
            }
        }
    }
}

TEST(SealedCardFile, CardsReadFromItLeaveTheTableWithTheCommand) {
    SealedHarness h;
    writeSealed(h.cardFile(), Gold + Silver);
    h.run(std::string("1S\r") + Passphrase + "\r" + "\r");  // the listing, then back at the menu
    EXPECT_NE(h.row(6).find("*** MENU ***"), std::string::npos) << h.screenDump();
    EXPECT_EQ(h.p.table[1], model::CardRecord{});
    EXPECT_EQ(h.p.table[2], model::CardRecord{});

    SealedHarness plain;  // a plain file's cards stay, as they always have
    writeFile(plain.cardFile(), Gold);
    plain.run("1S\r\r");
    EXPECT_EQ(plain.p.table[1].cardName, "Gold");
}

// The passphrase is the characters typed, in UTF-8, as `walletward seal`
// reads them from the terminal: € (which code page 437 lacks) and β (whose
// code there is ß's) come as typed; Backspace takes back a whole character.
TEST(SealedCardFile, ThePassphraseTypedIsTheOneTheCommandLineReads) {
    SealedHarness h;
    writeSealed(h.cardFile(), Gold, "\xe2\x82\xac und \xce\xb2");  // "€ und β"
    h.type(" " + h.dir.path() + "/\r1S\r");
    h.keys.press("\xe2\x82\xac");
    h.type(" und ");
    h.keys.press("\xce\xb2");
    h.keys.press("\xce\xb3");  // γ, taken back
    h.type("\x08");
    h.keys.press(console::keys::extended(console::keys::Left));  // no editing keys: left out
    h.type("\t\r");                                              // nor a control character
    h.Harness::run([&] { app::startProgram(h.p); });
    EXPECT_EQ(h.row(5), "Gold" + std::string(31, ' ') + "1234 5678" + std::string(30, ' ') + "1/84") << h.screenDump();
}

TEST(SealedCardFile, AWrongPassphraseIsForgottenAndAskedAgain) {
    SealedHarness h;
    writeSealed(h.cardFile(), Gold);
    h.run(std::string("1S\r") + "nope\r" + "\r" + "1S\r" + Passphrase + "\r");
    EXPECT_EQ(h.row(5), "Gold" + std::string(31, ' ') + "1234 5678" + std::string(30, ' ') + "1/84") << h.screenDump();
}

// Silver's card file encoded with seed 7 by the scrambler itself.
std::string encodedSilver() {
    Harness plain;
    writeFile(plain.cardFile(), Silver);
    plain.type(" " + plain.dir.path() + "/\r" + "5" + "1\r" + "7\r" + "\r" + "n");
    plain.run([&] { app::startProgram(plain.p); });
    return readFile(plain.encodedFile());
}

// Opening derives the key once; later opens and saves of the run use the
// file key, and a file of the first layout costs one derivation more, at
// its open, and is written in the second from its first write on.
TEST(SealedCardFile, ARunDerivesOnceAndSavesWithTheKeyItHolds) {
    const std::string road = std::string("1S\r") + Passphrase + "\r" + "\r" +  // listing
                             "2" + typedCard("Bronze", "5555") + "END\r" + "\r" +  // first save
                             "4" + "Gold\r" + "y\r" + "\r";                       // second save
    for (bool firstLayout : {false, true}) {
        SCOPED_TRACE(firstLayout ? "first layout" : "second layout");
        SealedHarness h;
        if (firstLayout)
            writeFile(h.cardFile(), testing_support::sealVersion1(Gold + Silver, Passphrase));
        else
            writeSealed(h.cardFile(), Gold + Silver);
        const std::uint64_t before = sealed::sealDerivations();
        h.run(road);
        EXPECT_EQ(sealed::sealDerivations() - before, firstLayout ? 2u : 1u);
        EXPECT_EQ(readFile(h.cardFile())[8], 2);
        EXPECT_EQ(readSealed(h.cardFile()), Silver + cardLine("Bronze", "5555", "1/90", "Box 1", "Town"));
        EXPECT_FALSE(h.disk.sealKeys().hasPassphrase()) << "the passphrase is kept no longer than its derivation";
    }
}

// Another run seals the file anew (or rekeys it) while cards are typed: the
// append asks for the passphrase again, takes a wrong one through the
// recovery's prompt, and writes the cards once the right one is typed.
TEST(SealedCardFile, AnAppendMeetingAFileSealedAnewAsksAgainAndKeepsTheCards) {
    for (bool giveUp : {false, true}) {
        SCOPED_TRACE(giveUp ? "given up" : "typed again");
        SealedHarness h;
        writeSealed(h.cardFile(), Gold);
        bool resealed = false;
        h.keys.beforeEachKey = [&](const console::Screen&) {
            if (resealed || h.screenDump().find("Entry #") == std::string::npos) return;
            resealed = true;
            writeSealed(h.cardFile(), Gold + Silver, "another one");
        };
        // An empty passphrase gives up once Y agrees that the card goes.
        const std::string after = giveUp ? "\ry" : std::string("another one\r");
        h.run("2" + std::string(Passphrase) + "\r" + typedCard("Bronze", "5555") + "END\r" + "\r" + "wrong\r" +
              "\r" + after + "\r");
        EXPECT_TRUE(resealed);
        EXPECT_NE(h.screenDump().find("*** MENU ***"), std::string::npos) << h.screenDump();
        const std::string plain = testing_support::readSealed(h.cardFile(), "another one");
        EXPECT_EQ(plain, giveUp ? Gold + Silver : Gold + Silver + cardLine("Bronze", "5555", "1/90", "Box 1", "Town"));
        EXPECT_FALSE(testing_support::fileExists(h.cardFile() + ".wwtmp"));
    }
}

// A run that opened the card file sealed never writes it plain, whatever it
// became meanwhile: swapped for a plain file, emptied or removed, it is said
// at a prompt and nothing is written; with a bit of its mark changed it is
// damage. Either way the cards typed wait: given up with Escape (and Y, to
// agree that they go) the file is as it was; put right at the prompt (sealed again, mended) they are
// written, sealed.
TEST(SealedCardFile, ARunThatOpenedItSealedNeverWritesItPlain) {
    const std::string NoLonger = "CARD FILE NO LONGER SEALED. SEAL IT AND PRESS ENTER.";
    const std::string Damaged = "SEALED FILE DAMAGED. MEND IT AND PRESS ENTER.";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        const std::string& prompt;
    } cases[] = {
        {"a plain file put there", [](const std::string& f) { writeFile(f, Silver); }, NoLonger},
        {"emptied", [](const std::string& f) { writeFile(f, ""); }, NoLonger},
        {"removed", [](const std::string& f) { std::filesystem::remove(f); }, NoLonger},
        {"a bit of the mark changed",
         [](const std::string& f) {
             std::string b = readFile(f);
             b[2] ^= 0x20;
             writeFile(f, b);
         },
         Damaged},
    };
    for (const Case& c : cases) {
        for (bool mend : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (mend ? ", put right" : ", given up"));
            SealedHarness h;
            writeSealed(h.cardFile(), Gold);
            const std::string sound = readFile(h.cardFile());
            std::string changed;
            bool done = false, prompted = false;
            h.keys.beforeEachKey = [&](const console::Screen&) {
                const std::string screen = h.screenDump();
                if (!done && screen.find("Entry #") != std::string::npos) {
                    done = true;
                    c.change(h.cardFile());
                    changed = testing_support::fileExists(h.cardFile()) ? readFile(h.cardFile()) : "(none)";
                }
                if (!prompted && screen.find(c.prompt) != std::string::npos) {
                    prompted = true;
                    EXPECT_EQ(testing_support::fileExists(h.cardFile()) ? readFile(h.cardFile()) : "(none)", changed);
                    if (mend) writeFile(h.cardFile(), sound);
                }
            };
            h.run("2" + std::string(Passphrase) + "\r" + typedCard("Bronze", "5555") + "END\r" + "\r" +
                  (mend ? "\r" : "\x1by"));
            EXPECT_TRUE(prompted) << h.screenDump();
            EXPECT_NE(h.screenDump().find("*** MENU ***"), std::string::npos) << h.screenDump();
            if (mend) {
                EXPECT_EQ(readSealed(h.cardFile()), Gold + cardLine("Bronze", "5555", "1/90", "Box 1", "Town"));
            } else {
                EXPECT_EQ(testing_support::fileExists(h.cardFile()) ? readFile(h.cardFile()) : "(none)", changed);
            }
            EXPECT_FALSE(testing_support::fileExists(h.cardFile() + ".wwtmp"));
        }
    }
    // Decoding a scrambled copy over it, in a run that opened it sealed, is
    // refused the same way.
    SealedHarness g;
    writeSealed(g.cardFile(), Gold);
    const std::string sealedBytes = readFile(g.cardFile());
    writeFile(g.encodedFile(), encodedSilver());
    g.run(std::string("1S\r") + Passphrase + "\r" + "\r" + "5" + "2\r" + "7\r" + "\r");
    EXPECT_NE(g.screenDump().find("The card file was sealed: nothing is written to it in plain text."),
              std::string::npos)
        << g.screenDump();
    EXPECT_EQ(readFile(g.cardFile()), sealedBytes);
}

TEST(SealedCardFile, TheScramblerRefusesToEncodeItAndDecodingReplacesItPlain) {
    SealedHarness h;
    writeSealed(h.cardFile(), Gold);
    const std::string sealed = readFile(h.cardFile());
    h.run("5" + std::string("1\r") + "7\r" + "\r");
    EXPECT_EQ(h.row(12), std::string(15, ' ') + "File is sealed - cannot be ENCODED.") << h.screenDump();
    EXPECT_EQ(h.screenDump().find("Passphrase"), std::string::npos) << "nothing is unsealed for it";
    EXPECT_EQ(readFile(h.cardFile()), sealed);
    EXPECT_FALSE(testing_support::fileExists(h.encodedFile()));

    // An encoded copy made from the plain file decodes over the sealed one.
    SealedHarness g;
    writeSealed(g.cardFile(), Gold);
    writeFile(g.encodedFile(), encodedSilver());
    g.run("5" + std::string("2\r") + "7\r" + "\r" + "n");
    EXPECT_EQ(readFile(g.cardFile()), Silver);
}

}  // namespace
