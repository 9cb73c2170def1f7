#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "console/frame.hpp"
#include "console/headless.hpp"

namespace console {
namespace {

struct Rig {
    HeadlessBackend keys;
    Console con{keys};

    std::string row(int r) const {
        std::string t = con.screen().rowText(r);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
    int cursorRow() const { return con.screen().cursorRow(); }
    int column() const { return con.screen().column(); }
};

TEST(Editor, AnswerIsEchoedAfterPromptAndMark) {
    Rig r;
    r.con.moveCursor(5, 1);
    r.keys.type("  hello  \r");
    EXPECT_EQ(r.con.readField("Name:", true), "hello");
    EXPECT_EQ(r.row(5), "Name:?   hello");
    EXPECT_EQ(r.cursorRow(), 6);
    EXPECT_EQ(r.column(), 1);

    r.con.moveCursor(12, 23);
    r.keys.type("A:\r");
    EXPECT_EQ(r.con.readField("Path:", false), "A:");
    EXPECT_EQ(r.row(12), std::string(22, ' ') + "Path:A:");
}

TEST(Editor, EditingKeysWorkAtTheEditingPosition) {
    Rig r;
    r.con.moveCursor(3, 1);
    r.keys.type("acd");
    r.keys.press(keys::extended(keys::Left));
    r.keys.press(keys::extended(keys::Left));
    r.keys.type("b");                          // abcd
    r.keys.press(keys::extended(keys::Home));
    r.keys.type("x\b\b");                      // x typed, erased, nothing left of it
    r.keys.press(keys::extended(keys::End));
    r.keys.type("yz");                         // abcdyz
    r.keys.press(keys::extended(keys::Left));
    r.keys.press(keys::extended(keys::Del));   // abcdy
    r.keys.press(keys::extended(keys::Right));
    r.keys.press(keys::extended(keys::Right)); // past the end: stays at the end
    r.keys.type("\b");                         // abcd
    // Ignored: control characters, Tab, other extended keys.
    r.keys.type("\t\x01\x7f");
    r.keys.press(keys::extended(keys::F1));
    r.keys.press(keys::extended(keys::Up));
    r.keys.press(keys::extended(keys::Ins));
    r.keys.type("\r");
    EXPECT_EQ(r.con.readField("P", true), "abcd\x7f");
    EXPECT_EQ(r.row(3), "P? abcd\x7f");
    EXPECT_EQ(r.keys.keysLeft(), 0u);
}

TEST(Editor, CursorFollowsTheEditingPosition) {
    Rig r;
    r.con.moveCursor(3, 1);
    r.keys.type("abc");
    r.keys.press(keys::extended(keys::Left));
    r.keys.press(keys::extended(keys::Left));
    try {
        r.con.editLine();
    } catch (const ScriptEnded&) {
    }
    EXPECT_EQ(r.column(), 2);
    EXPECT_EQ(r.row(3), "abc");
}

TEST(Editor, LongAnswerWrapsAndBackspaceCrossesTheWrap) {
    Rig r;
    r.con.moveCursor(5, 1);
    const std::string prompt = "Name of credit card:";  // with "? " the answer starts at column 23
    std::string answer(58, 'a');
    r.con.writeText(prompt + "? ");
    r.keys.type(answer + "bc");
    try {
        r.con.editLine();
    } catch (const ScriptEnded&) {
    }
    EXPECT_EQ(r.row(5), prompt + "? " + answer);
    EXPECT_EQ(r.row(6), "bc");

    Rig w;
    w.con.moveCursor(5, 1);
    w.keys.type(answer + "bc\b\b");  // back to the edge of row 5
    w.keys.type("\b");               // and across column 80
    w.keys.press(keys::extended(keys::Home));
    w.keys.type("XY");               // pushes the end across the wrap again
    w.keys.type("\r");
    EXPECT_EQ(w.con.readField(prompt, true), "XY" + std::string(57, 'a'));
    EXPECT_EQ(w.row(5), prompt + "? XY" + std::string(56, 'a'));
    EXPECT_EQ(w.row(6), "a");
    EXPECT_EQ(w.cursorRow(), 7);
}

TEST(Editor, AnswerFillingTheLastColumnTakesOneRowWithItsLineEnd) {
    Rig r;
    r.con.moveCursor(5, 1);
    r.keys.type(std::string(78, 'q') + "\r");
    r.con.readField("", true);
    EXPECT_EQ(r.cursorRow(), 6);
    EXPECT_EQ(r.row(6), "");

    r.keys.type(std::string(78, 'q') + "\b\r");  // erased from column 80
    r.con.readField("", true);
    EXPECT_EQ(r.row(6), "? " + std::string(77, 'q'));
    EXPECT_EQ(r.cursorRow(), 7);
}

TEST(Editor, WrappingOnTheLastRowScrollsAndEditingFollows) {
    Rig r;
    r.con.setViewport(3, 24);
    r.con.moveCursor(24, 1);
    std::string answer;
    for (int i = 0; i < 100; ++i) answer += static_cast<char>('a' + i % 26);
    r.keys.type(answer);
    r.keys.press(keys::extended(keys::Home));
    r.keys.type("#\r");
    EXPECT_EQ(r.con.readField("Q", true), "#" + answer);
    // Scrolled twice: by the wrap and by the line end.
    EXPECT_EQ(r.row(22), "Q? #" + answer.substr(0, 76));
    EXPECT_EQ(r.row(23), answer.substr(76));
    EXPECT_EQ(r.row(24), "");
    EXPECT_EQ(r.row(2), "");  // rows above the viewport do not move
}

TEST(Editor, EscapeClearsTheWholeLine) {
    Rig r;
    r.con.moveCursor(5, 1);
    r.keys.type(std::string(90, 'z') + "\x1bok\r");
    EXPECT_EQ(r.con.readField("P", true), "ok");
    EXPECT_EQ(r.row(5), "P? ok");
    EXPECT_EQ(r.row(6), "");
    EXPECT_EQ(r.cursorRow(), 6);
}

TEST(Editor, AtMost255Characters) {
    Rig r;
    r.keys.type(std::string(300, 'x') + "\r");
    EXPECT_EQ(r.con.readField("", false), std::string(255, 'x'));
    EXPECT_EQ(r.row(4), std::string(15, 'x'));
}

TEST(Editor, OnRowTwentyFiveOutsideTheViewportTheAnswerKeepsToTheRow) {
    Rig r;
    r.con.moveCursor(24, 1);
    r.con.writeText("above");
    r.con.moveCursor(25, 70);
    r.keys.type(std::string(20, 'k') + "\r");
    EXPECT_EQ(r.con.readField("P", true), std::string(8, 'k'));
    EXPECT_EQ(r.row(25), std::string(69, ' ') + "P? " + std::string(8, 'k'));
    EXPECT_EQ(r.row(24), "above");
}

TEST(Editor, RefusedAnswerAsksAgain) {
    Rig r;
    r.con.moveCursor(5, 1);
    r.keys.type("a,b\r\"x\"y\rc\r");
    EXPECT_EQ(r.con.readField("Q", true), "c");
    EXPECT_EQ(r.row(5), "Q? a,b");
    EXPECT_EQ(r.row(6), "");
    EXPECT_EQ(r.row(7), "Redo from start");
    EXPECT_EQ(r.row(8), "Q? \"x\"y");
    EXPECT_EQ(r.row(9), "");
    EXPECT_EQ(r.row(10), "Redo from start");
    EXPECT_EQ(r.row(11), "Q? c");
    EXPECT_EQ(r.cursorRow(), 12);
}

// A character the screen cannot show would silently turn one file name into
// another: an answer that names a file is refused whole, and asked again.
TEST(Editor, FileNameWithACharacterTheScreenCannotShowIsRefused) {
    Rig r;
    r.con.moveCursor(5, 1);
    r.keys.type("x");
    r.keys.press(keys::extended(keys::Unshowable));
    r.keys.type("/\r");
    r.keys.type("caf\x82/\r");
    EXPECT_EQ(r.con.readFileName("P", true), "caf\x82/");
    const char* rows[] = {"P? x/", "", "Character the screen cannot show", "Redo from start", "P? caf\x82/"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.row(5 + i), rows[i]) << 5 + i;

    // Escape clears the line, and what was refused with it.
    r.keys.press(keys::extended(keys::Unshowable));
    r.keys.type("\x1b" "y/\r");
    EXPECT_EQ(r.con.readFileName("Q", false), "y/");

    // Other answers are not names: the character is not taken, and the
    // bell says so each time.
    const unsigned bells = r.keys.bells();
    r.keys.type("a");
    r.keys.press(keys::extended(keys::Unshowable));
    r.keys.type("b\r");
    EXPECT_EQ(r.con.readField("R", false), "ab");
    EXPECT_EQ(r.keys.bells(), bells + 1);
}

// The refusal follows the line: it holds while the place of the refused
// character is still in the text, and goes when the text beside that place
// is edited away. Keys: '!' the refused character, '<' Left, '^' Home,
// '#' Del, '\b' Backspace.
TEST(Editor, FileNameRefusalStaysInStepWithTheLine) {
    struct Case {
        const char* keys;
        const char* answer;  // nullptr: refused
    };
    const Case cases[] = {
        {"x!\b\bok/", "ok/"},  // the refused character's neighbour erased, then one more
        {"x!/", nullptr},
        {"ab!cd\b\b", "ab"},   // erased back to it from the right
        {"ab!cd^#", nullptr},   // an edit elsewhere
        {"ab!c<<#", "ac"},      // the character before it deleted
        {"a!b^x", nullptr},     // typed before it: the place moves along
        {"ab!<\b", nullptr},    // erased before its neighbour: the place moves back
        {"ab!<\b#", ""},        // ... and then its neighbour
        {"!\x1bz", "z"},        // Escape clears the line and the refusal
    };
    for (const Case& c : cases) {
        Rig r;
        r.con.moveCursor(5, 1);
        for (const char* k = c.keys; *k; ++k) {
            switch (*k) {
                case '!': r.keys.press(keys::extended(keys::Unshowable)); break;
                case '<': r.keys.press(keys::extended(keys::Left)); break;
                case '^': r.keys.press(keys::extended(keys::Home)); break;
                case '#': r.keys.press(keys::extended(keys::Del)); break;
                default: r.keys.type(std::string(1, *k));
            }
        }
        r.keys.type("\rnext\r");
        EXPECT_EQ(r.con.readFileName("P", true), c.answer ? c.answer : "next") << c.keys;
        EXPECT_EQ(r.row(7) == "Character the screen cannot show", c.answer == nullptr) << c.keys;
    }
}

TEST(Editor, NumbersRefusedAndOverflow) {
    Rig r;
    r.con.moveCursor(5, 1);
    r.keys.type("1e39\rabc\r 7.5 \r");
    EXPECT_EQ(r.con.readNumber("N", true), 7.5);
    const char* rows[] = {"N? 1e39", "", "Overflow", "Redo from start", "N? abc", "",
                          "Redo from start", "N?  7.5", ""};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.row(5 + i), rows[i]) << 5 + i;

    r.keys.type("\r");
    EXPECT_EQ(r.con.readNumber("M", false), 0);
}

TEST(Editor, WaitForEnterShowsNothingAndStopsAtEnter) {
    Rig r;
    r.keys.type("ab \x1b");
    r.keys.press(keys::extended(keys::F1));
    r.keys.type("\rleft");
    auto g = r.con.screen().generation();
    r.con.waitForEnter();
    EXPECT_EQ(r.keys.keysLeft(), 4u);
    EXPECT_EQ(r.con.screen().generation(), g);
}

TEST(Frame, DrawnRowByRowOverWhatStandsThere) {
    Rig r;
    for (int row = 20; row <= 24; ++row) {
        r.con.moveCursor(row, 1);
        r.con.writeText(std::string(80, 'z'));
    }
    drawFrame(r.con, 21, 26, 26, {" Press ENTER to continue. "});
    std::string z25(25, 'z'), z27(27, 'z');
    EXPECT_EQ(r.row(21), z25 + "\xC9" + std::string(26, '\xCD') + "\xBB" + z27);
    EXPECT_EQ(r.row(22), z25 + "\xBA Press ENTER to continue. \xBA" + z27);
    EXPECT_EQ(r.row(23), z25 + "\xC8" + std::string(26, '\xCD') + "\xBC" + z27);
    EXPECT_EQ(r.cursorRow(), 24);
    EXPECT_EQ(r.column(), 1);

    drawFrame(r.con, 11, 23, 33, {""});  // short inner text is padded
    EXPECT_EQ(r.row(12), std::string(22, ' ') + "\xBA" + std::string(33, ' ') + "\xBA");
}

TEST(Frame, BlankedFrameClearsItsInsideAndLeftOfIt) {
    Rig r;
    for (int row = 5; row <= 19; ++row) {
        r.con.moveCursor(row, 1);
        r.con.writeText(std::string(80, 'z'));
    }
    drawBlankedFrame(r.con, 5, 12, 19, 67);
    std::string z13(13, 'z');
    EXPECT_EQ(r.row(5), std::string(11, 'z') + "\xC9" + std::string(54, '\xCD') + "\xBB" + z13);
    for (int row = 6; row <= 18; ++row)
        EXPECT_EQ(r.row(row), std::string(11, ' ') + "\xBA" + std::string(54, ' ') + "\xBA" + z13)
            << row;
    EXPECT_EQ(r.row(19), std::string(11, ' ') + "\xC8" + std::string(54, '\xCD') + "\xBC" + z13);
    EXPECT_EQ(r.cursorRow(), 20);
}

}  // namespace
}  // namespace console
