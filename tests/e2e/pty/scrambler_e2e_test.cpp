// The scrambler in a real pseudo-terminal read by a terminal emulator: the
// working text reaches the terminal, however short the pass and although it
// starts right after a key, when updates are held back.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/files.hpp"
#include "e2e/program_in_pty.hpp"
#include "e2e/vterm_session.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ptyterm::Session;
using testing_support::cardLine;
using testing_support::readFile;
using testing_support::writeFile;

using ptyterm::Patience;
using ptyterm::Quiet;
using ptyterm::settleOn;

// Whether `text` stood at `row`, `col` at any moment while the terminal took
// in `bytes`: they are fed to a second emulator one at a time, and the cells
// are looked at after each.
bool everShown(std::string_view bytes, int row, int col, const std::u32string& text) {
    // Owned by a unique_ptr so that the early return on a match frees the emulator too.
    const std::unique_ptr<VTerm, void (*)(VTerm*)> vt(vterm_new(25, 80), vterm_free);
    vterm_set_utf8(vt.get(), 1);
    VTermScreen* screen = vterm_obtain_screen(vt.get());
    // libvterm ignores the switch to the alternate screen unless that buffer is enabled first.
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    // Fed in one go, a text that is drawn and then overwritten within the same bytes would be
    // missed. A UTF-8 character or escape sequence split between two calls is kept by the parser
    // until its last byte comes.
    for (char byte : bytes) {
        vterm_input_write(vt.get(), &byte, 1);
        bool all = true;
        for (std::size_t i = 0; i < text.size() && all; ++i) {
            VTermScreenCell cell{};
            // The caller counts rows and columns from 1, libvterm from 0: row 12, column 32 is
            // cell 11, 31.
            vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1 + static_cast<int>(i)}, &cell);
            all = static_cast<char32_t>(cell.chars[0]) == text[i];
        }
        if (all) return true;
    }
    return false;
}

std::string encode(std::string_view bytes, int seed) {
    std::string out;
    // Sums above 255 wrap round to 1, not 0: with seed 7, 248 gives 255 and 249 gives 1. Bytes 0
    // and 255 would both give 7, so only text without zero bytes can be turned back. The unsigned
    // loop variable keeps bytes above 127 from counting as negative.
    for (unsigned char c : bytes) out += static_cast<char>(c + seed > 255 ? c + seed - 255 : c + seed);
    return out;
}

TEST(ScramblerWorking, TheWorkingTextReachesTheTerminalForAShortAndALongPass) {
    const std::string two = cardLine("Gold", "1234 5678", "1/84", "P.O. Box 100", "Wilmington DE 19899") +
                            cardLine("Silver", "99-88", "12/85", "1 Main St", "Dover DE 19901");
    std::string many;  // 2 MiB, 32 blocks
    for (int i = 0; many.size() < (2u << 20); ++i)
        many += cardLine("Card " + std::to_string(i), "4000 1234 5678 " + std::to_string(i), "12/29",
                         std::to_string(i) + " Long Street", "Springfield IL 62701");
    const struct {
        const char* what;
        std::string cards;
        const char* item;
        std::u32string working;
        std::u32string question;
    } cases[] = {
        {"encode two cards", two, "1", U"*** Encoding ***", U"File has been ENCODED. Delete original file Y/N:"},
        {"encode 2 MiB", many, "1", U"*** Encoding ***", U"File has been ENCODED. Delete original file Y/N:"},
        {"decode two cards", two, "2", U"*** Decoding ***", U"File has been DECODED. Delete Encoded file Y/N:"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        testing_support::TempDir dir;
        // Both files are there from the start, each the other's counterpart under seed 7, so a
        // pass in either direction should leave both with the contents checked at the end.
        writeFile(dir.path() + "/VAULTREC.DAT", k.cards);
        writeFile(dir.path() + "/VAULTREC.ENC", encode(k.cards, 7));
        Session s(ptyterm::programIn(dir.path()));

        ASSERT_TRUE(settleOn(s, 22, 26, U"Press SpaceBar to continue")) << s.dump();
        s.send(" ");
        ASSERT_TRUE(settleOn(s, 12, 23, U"Enter Drive and Path for Data File:")) << s.dump();
        s.send(dir.path() + "/\r");
        ASSERT_TRUE(settleOn(s, 20, 30, U"Enter selection number:")) << s.dump();
        s.send("5");
        ASSERT_TRUE(settleOn(s, 19, 32, U"Enter selection:")) << s.dump();
        s.send(std::string(k.item) + "\r");
        ASSERT_TRUE(settleOn(s, 13, 23, U"Enter seed number [1 - 254].:")) << s.dump();
        // The same seed as in the encode calls, or the files would no longer match.
        s.send("7\r");
        ASSERT_TRUE(settleOn(s, 16, 25, U"Insert data disk - press enter")) << s.dump();
        // Taken before the Enter that starts the pass, so the replay holds just what was sent from
        // then on.
        const std::size_t before = s.transcript().size();
        s.send("\r");
        ASSERT_TRUE(settleOn(s, 12, 16, k.question)) << s.dump();
        // The question covers columns 16 to 63 of row 12 when encoding, and the working text stood
        // in 32 to 47. The settled screen can't show it any more, so the transcript is replayed.
        EXPECT_TRUE(everShown(std::string_view(s.transcript()).substr(before), 12, 32, k.working))
            << "the terminal never showed the working text";
        // Declines the deletion, so both files can be read back.
        s.send("n");
        ASSERT_TRUE(settleOn(s, 19, 32, U"Enter selection:")) << s.dump();
        EXPECT_EQ(readFile(dir.path() + "/VAULTREC.DAT"), k.cards);
        EXPECT_EQ(readFile(dir.path() + "/VAULTREC.ENC"), encode(k.cards, 7));
        s.send("3\r");
        ASSERT_TRUE(settleOn(s, 20, 30, U"Enter selection number:")) << s.dump();
        s.send("6");
        EXPECT_EQ(s.waitExit(Patience), 0) << s.dump();
    }
}

}  // namespace
}  // namespace e2e
