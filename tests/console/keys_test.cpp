#include "console/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console {
namespace {

using namespace std::chrono_literals;
using Clock = KeyDecoder::Clock;

const Key Enter = keys::plain(keys::Enter);
const Key Esc = keys::plain(keys::Escape);
const Key Bs = keys::plain(keys::Backspace);
Key ext(std::uint8_t scan) { return keys::extended(scan); }

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> expected;
};

const std::vector<Case> Cases = {
    {"letters", "aZ 9~", {"a", "Z", " ", "9", "~"}},
    {"cr is enter", "\r", {Enter}},
    {"lf is enter", "\n", {Enter}},
    {"crlf is one enter", "\r\n", {Enter}},
    {"two crs", "\r\r", {Enter, Enter}},
    {"two lfs", "\n\n", {Enter, Enter}},
    {"lf cr", "\n\r", {Enter, Enter}},
    {"lf after cr then text", "\r\nx\n", {Enter, "x", Enter}},
    {"del is backspace", "\x7f", {Bs}},
    {"bs is backspace", "\x08", {Bs}},
    {"tab", "\t", {"\t"}},
    {"other control bytes", "\x01\x1a\x1f", {"\x01", "\x1a", "\x1f"}},
    {"ctrl-at is extended", std::string(1, '\0'), {ext(3)}},
    {"ctrl-c is no key", "a\x03" "b", {"a", "b"}},
    // Cursor keys: CSI and SS3, plain and modified.
    {"csi arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {ext(keys::Up), ext(keys::Down), ext(keys::Right), ext(keys::Left)}},
    {"ss3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {ext(keys::Up), ext(keys::Down), ext(keys::Right), ext(keys::Left)}},
    {"csi home end", "\x1b[H\x1b[F", {ext(keys::Home), ext(keys::End)}},
    {"ss3 home end", "\x1bOH\x1bOF", {ext(keys::Home), ext(keys::End)}},
    {"modified arrows", "\x1b[1;5A\x1b[1;2D\x1b[1;3H", {ext(keys::Up), ext(keys::Left), ext(keys::Home)}},
    {"ss3 modified", "\x1bO5C", {ext(keys::Right)}},
    {"rxvt shift and ctrl arrows", "\x1b[a\x1bOb\x1b[c\x1bOd",
     {ext(keys::Up), ext(keys::Down), ext(keys::Right), ext(keys::Left)}},
    // The editing block.
    {"tilde keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
     {ext(keys::Home), ext(keys::Ins), ext(keys::Del), ext(keys::End), ext(keys::PgUp), ext(keys::PgDn)}},
    {"rxvt home end", "\x1b[7~\x1b[8~", {ext(keys::Home), ext(keys::End)}},
    {"modified tilde", "\x1b[3;5~\x1b[6;2~", {ext(keys::Del), ext(keys::PgDn)}},
    {"rxvt modifier finals", "\x1b[2^\x1b[3$\x1b[5@", {ext(keys::Ins), ext(keys::Del), ext(keys::PgUp)}},
    // Function keys in every dialect.
    {"ss3 f1-f4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(keys::F1), ext(keys::F2), ext(keys::F3), ext(keys::F4)}},
    {"csi f1-f5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
     {ext(keys::F1), ext(keys::F2), ext(keys::F3), ext(keys::F4), ext(keys::F5)}},
    {"linux f1-f5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {ext(keys::F1), ext(keys::F2), ext(keys::F3), ext(keys::F4), ext(keys::F5)}},
    {"f6-f10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     {ext(keys::F6), ext(keys::F7), ext(keys::F8), ext(keys::F9), ext(keys::F10)}},
    {"modified function keys", "\x1b[1;5P\x1bO2Q\x1b[15;2~\x1b[21;5~", {ext(keys::F1), ext(keys::F2), ext(keys::F5), ext(keys::F10)}},
    {"shift tab", "\x1b[Z", {ext(15)}},
    {"keypad in application mode", "\x1bOp\x1bOy\x1bOM\x1bOk", {"0", "9", Enter, "+"}},
    // Sequences we do not know vanish whole, and what follows is intact.
    {"unknown tilde", "\x1b[99~x\x1b[16~y\x1b[23~", {"x", "y"}},
    {"unknown csi final", "\x1b[2Jz", {"z"}},
    {"private report", "\x1b[?1;2cq", {"q"}},
    {"sgr mouse report", "\x1b[<0;3;4Mw", {"w"}},
    {"intermediate byte", "\x1b[1 qv", {"v"}},
    {"unknown ss3", "\x1bOEu", {"u"}},
    {"unknown linux", "\x1b[[Zt", {"t"}},
    {"control byte breaks a sequence", "\x1b[1\rs", {Enter, "s"}},
    // Escape and a printable key typed together are the two keys: no
    // screen takes them as Alt and that key.
    {"escape then a letter", "\x1bx\x1bQ\x1bm", {Esc, "x", Esc, "Q", Esc, "m"}},
    {"escape then a digit", "\x1b" "1\x1b" "9\x1b" "0", {Esc, "1", Esc, "9", Esc, "0"}},
    {"escape then other printable keys", "\x1b \x1b,\x1b~a", {Esc, " ", Esc, ",", Esc, "~", "a"}},
    {"escape then a letter then an arrow", "\x1bx\x1b[A", {Esc, "x", ext(keys::Up)}},
    {"escape then a code page 437 letter", "\x1b\xc3\xa9", {Esc, "\x82"}},
    {"escape then a control key", "\x1b\r", {Esc, Enter}},
    {"escape escape sequence", "\x1b\x1b[A", {Esc, ext(keys::Up)}},
    {"mixed", "ab\x1b[Bc\r", {"a", "b", ext(keys::Down), "c", Enter}},
    // UTF-8 text arrives as code page 437.
    {"latin letters", "\xc3\xa9\xc3\xbc\xc3\x87", {"\x82", "\x81", "\x80"}},
    {"pound and yen", "\xc2\xa3\xc2\xa5", {"\x9c", "\x9d"}},
    {"three-byte glyph", "\xe2\x95\x90", {"\xcd"}},
    // A character the screen cannot show is a key of its own, so that an
    // answer naming a file can refuse it instead of losing it.
    {"unmapped is a key of its own", "\xe2\x82\xac" "a\xf0\x9f\x98\x80" "b\xe6\x97\xa5",
     {ext(keys::Unshowable), "a", ext(keys::Unshowable), "b", ext(keys::Unshowable)}},
    {"c1 control is dropped", "\xc2\x85" "c", {"c"}},
    {"stray continuation", "\x80\xbf" "d", {"d"}},
    {"invalid lead", "\xc0\xaf\xff" "e", {"e"}},
    {"missing continuation", "\xc3" "f", {"f"}},
    {"overlong three-byte", "\xe0\x80\xaf" "g", {"g"}},
    {"surrogate", "\xed\xa0\x80" "h", {"h"}},
    {"last surrogate", "\xed\xbf\xbf" "i", {"i"}},
    {"overlong two-byte", "\xc1\xbf" "j", {"j"}},
    {"overlong four-byte", "\xf0\x8f\xbf\xbf" "k", {"k"}},
    {"past U+10FFFF", "\xf4\x90\x80\x80" "l", {"l"}},
};

std::vector<Key> drain(KeyDecoder& d, Clock::time_point now) {
    std::vector<Key> out;
    while (auto k = d.next(now)) out.push_back(*k);
    return out;
}

TEST(KeyDecoder, DecodesEachCaseFedAtOnce) {
    const auto t0 = Clock::time_point{} + 1h;
    for (const Case& c : Cases) {
        KeyDecoder d;
        d.feed(c.bytes, t0);
        EXPECT_EQ(drain(d, t0), c.expected) << c.name;
        EXPECT_FALSE(d.pending()) << c.name;
    }
}

// A terminal's sequence may arrive split over several reads.
TEST(KeyDecoder, DecodesEachCaseFedByteByByte) {
    const auto t0 = Clock::time_point{} + 1h;
    for (const Case& c : Cases) {
        KeyDecoder d;
        std::vector<Key> got;
        for (char b : c.bytes) {
            d.feed(std::string_view(&b, 1), t0);
            for (Key& k : drain(d, t0)) got.push_back(k);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(KeyDecoder, CtrlCIsABreak) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder d;
    d.feed("ab", t0);
    EXPECT_FALSE(d.breakSeen());
    d.feed("\x03", t0);
    EXPECT_TRUE(d.breakSeen());
}

TEST(KeyDecoder, EscapeKeyNotEnoughWait) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder d;
    d.feed("\x1b", t0);
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(d.deadline(), t0 + KeyDecoder::DefaultEscapeWait);
    EXPECT_EQ(d.next(t0 + KeyDecoder::DefaultEscapeWait - 1ms), std::nullopt);
    // The rest of the sequence arrives in time: one key, no Escape.
    d.feed("[A", t0 + 20ms);
    EXPECT_EQ(drain(d, t0 + 20ms), std::vector<Key>{ext(keys::Up)});
}

TEST(KeyDecoder, EscapeKeyEnoughWait) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder d;
    d.feed("\x1b", t0);
    EXPECT_EQ(drain(d, t0 + KeyDecoder::DefaultEscapeWait), std::vector<Key>{Esc});
    EXPECT_FALSE(d.pending());
    // Bytes that come after the wait ran out are keys of their own.
    d.feed("\x1b", t0 + 100ms);
    d.feed("[A", t0 + 200ms);
    EXPECT_EQ(drain(d, t0 + 200ms), (std::vector<Key>{Esc, "[", "A"}));
}

TEST(KeyDecoder, EscapeWaitStartsWhenTheEscapeArrives) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder d;
    d.feed("\x1b", t0);
    // A second Escape makes the first a key and waits on its own.
    d.feed("\x1b", t0 + 20ms);
    EXPECT_EQ(drain(d, t0 + 30ms), std::vector<Key>{Esc});
    EXPECT_EQ(d.deadline(), t0 + 20ms + KeyDecoder::DefaultEscapeWait);
    EXPECT_EQ(drain(d, t0 + 20ms + KeyDecoder::DefaultEscapeWait), std::vector<Key>{Esc});
}

TEST(KeyDecoder, UnfinishedSequenceIsDroppedAfterTheWait) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder d;
    d.feed("\x1b[1;5", t0);
    EXPECT_EQ(d.next(t0 + 10ms), std::nullopt);
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(d.next(t0 + KeyDecoder::DefaultEscapeWait), std::nullopt);
    EXPECT_FALSE(d.pending());
    d.feed("x", t0 + KeyDecoder::DefaultEscapeWait + 5ms);
    EXPECT_EQ(drain(d, t0 + KeyDecoder::DefaultEscapeWait + 5ms), std::vector<Key>{"x"});
}

// Escape and the one character that begins a sequence, with nothing after
// it when the wait runs out, were typed as two keys.
TEST(KeyDecoder, EscapeAndTheStartOfASequenceAloneAreTwoKeys) {
    const auto t0 = Clock::time_point{} + 1h;
    for (const char* second : {"[", "O"}) {
        KeyDecoder d;
        d.feed(std::string("\x1b") + second, t0);
        EXPECT_EQ(drain(d, t0 + KeyDecoder::DefaultEscapeWait - 1ms), std::vector<Key>{}) << second;
        EXPECT_EQ(drain(d, t0 + KeyDecoder::DefaultEscapeWait), (std::vector<Key>{Esc, second})) << second;
        EXPECT_FALSE(d.pending()) << second;
    }
}

TEST(KeyDecoder, UnfinishedUtf8WaitsThenIsDropped) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder d;
    d.feed("\xc3", t0);
    EXPECT_TRUE(d.pending());
    d.feed("\xa9", t0 + 1ms);
    EXPECT_EQ(drain(d, t0 + 1ms), std::vector<Key>{"\x82"});
    d.feed("\xe2\x95", t0 + 2ms);
    EXPECT_EQ(drain(d, t0 + 2ms + KeyDecoder::DefaultEscapeWait), std::vector<Key>{});
    EXPECT_FALSE(d.pending());
}

// Only what can still become a character waits for the rest: the start of
// an overlong form or a surrogate is dropped as it comes.
TEST(KeyDecoder, ABrokenStartIsNotHeldBack) {
    const auto t0 = Clock::time_point{} + 1h;
    for (const std::string broken : {"\xe0\x80", "\xed\xa0", "\xf0\x8f", "\xf4\x90"}) {
        KeyDecoder d;
        d.feed(broken, t0);
        EXPECT_FALSE(d.pending()) << testing::PrintToString(broken);
        d.feed("m", t0);
        EXPECT_EQ(drain(d, t0), std::vector<Key>{"m"}) << testing::PrintToString(broken);
    }
}

TEST(KeyDecoder, RunawaySequenceIsNotHeldForEver) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder d;
    d.feed("\x1b[" + std::string(100, '1'), t0);
    EXPECT_FALSE(d.pending());
    d.feed("k", t0);
    EXPECT_EQ(drain(d, t0), std::vector<Key>{"k"});
}

// A key whose bytes a slow link splits: one key when the rest comes within
// the wait, whatever the wait is set to; Escape and the rest as typed keys
// when it comes later.
TEST(KeyDecoder, SplitSequencesAtSeveralDelays) {
    struct SplitCase {
        std::chrono::milliseconds wait;  // the decoder's escape wait
        std::chrono::milliseconds gap;   // between the Escape and the rest
        std::string rest;
        std::vector<Key> keys;
    };
    const SplitCase cases[] = {
        {KeyDecoder::DefaultEscapeWait, 1ms, "[D", {ext(keys::Left)}},
        {KeyDecoder::DefaultEscapeWait, 40ms, "[D", {ext(keys::Left)}},  // slower than a LAN, as over ssh
        {KeyDecoder::DefaultEscapeWait, 90ms, "OC", {ext(keys::Right)}},
        {KeyDecoder::DefaultEscapeWait, 99ms, "[3~", {ext(keys::Del)}},
        {KeyDecoder::DefaultEscapeWait, 100ms, "[D", {Esc, "[", "D"}},
        {KeyDecoder::DefaultEscapeWait, 150ms, "[D", {Esc, "[", "D"}},
        {KeyDecoder::DefaultEscapeWait, 60ms, "x", {Esc, "x"}},  // no Alt: two keys within the wait too
        {KeyDecoder::DefaultEscapeWait, 1ms, "6", {Esc, "6"}},
        {KeyDecoder::DefaultEscapeWait, 200ms, "x", {Esc, "x"}},
        {300ms, 250ms, "[A", {ext(keys::Up)}},  // ESCDELAY=300
        {10ms, 20ms, "[A", {Esc, "[", "A"}},    // ESCDELAY=10
        {0ms, 1ms, "[A", {Esc, "[", "A"}},
    };
    for (const SplitCase& c : cases) {
        const auto t0 = Clock::time_point{} + 1h;
        KeyDecoder d(c.wait);
        d.feed("\x1b", t0);
        // The program looks for keys while it waits, as the terminal does.
        std::vector<Key> got = drain(d, t0 + c.gap - 1ms);
        d.feed(c.rest, t0 + c.gap);
        for (const Key& k : drain(d, t0 + c.gap + c.wait)) got.push_back(k);
        EXPECT_EQ(got, c.keys) << "wait " << c.wait.count() << " ms, gap " << c.gap.count() << " ms, " << c.rest;
    }
}

TEST(KeyDecoder, DiscardDropsWaitingKeysAndHeldBytes) {
    const auto t0 = Clock::time_point{} + 1h;
    KeyDecoder d;
    d.feed("ab\x1b[1;", t0);
    d.discard();
    EXPECT_FALSE(d.pending());
    d.feed("5Dc", t0 + 1ms);  // the rest of what was dropped is no key
    EXPECT_EQ(drain(d, t0 + 1ms), (std::vector<Key>{"5", "D", "c"}));
}

// A passphrase's characters come as typed, not through code page 437: β
// and ß stay two characters, € is one at all; the keys around them and the
// sequences of editing keys are what they always are. Off again, the same
// bytes are code page 437 keys once more.
TEST(KeyDecoder, SecretTextComesAsTyped) {
    KeyDecoder d;
    const auto t = Clock::now();
    const std::string typed = "a\xce\xb2\xc3\x9f\xe2\x82\xac\xf0\x9f\x94\x91\xc2\x85\x1b[D\r";
    auto keysOf = [&](bool secret) {
        d.setSecretText(secret);
        d.feed(typed, t);
        std::vector<Key> got;
        while (auto k = d.next(t)) got.push_back(*k);
        return got;
    };
    EXPECT_EQ(keysOf(true), (std::vector<Key>{"a", "\xce\xb2", "\xc3\x9f", "\xe2\x82\xac", "\xf0\x9f\x94\x91",
                                              ext(keys::Left), Enter}));  // the C1 control U+0085 left out
    EXPECT_TRUE(keys::isUtf8Character("\xe2\x82\xac"));
    EXPECT_FALSE(keys::isUtf8Character(ext(keys::Left)));
    EXPECT_EQ(keysOf(false), (std::vector<Key>{"a", "\xe1", "\xe1", ext(keys::Unshowable), ext(keys::Unshowable),
                                               ext(keys::Left), Enter}));
}

TEST(EscapeWaitSetting, MillisecondsAsCursesReadsEscdelay) {
    struct SettingCase {
        const char* setting;
        long ms;
    };
    const SettingCase cases[] = {
        {nullptr, 100}, {"", 100}, {"25", 25}, {"0", 0}, {"1000", 1000}, {"60000", 60000},
        {"60001", 100}, {"-5", 100}, {"fast", 100}, {"50ms", 100}, {"999999999", 100},
    };
    for (const SettingCase& c : cases)
        EXPECT_EQ(escapeWaitFromSetting(c.setting).count(), c.ms) << (c.setting ? c.setting : "(unset)");
}

}  // namespace
}  // namespace console
