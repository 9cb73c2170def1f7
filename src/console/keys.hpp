#pragma once
// Keys as the program sees them: "" when none waits, one code page 437
// character, or character 0 followed by the PC scan code for an extended key.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace console {

using Key = std::string;

namespace keys {
inline constexpr char Enter = 13;
inline constexpr char Escape = 27;
inline constexpr char Backspace = 8;
inline constexpr char Tab = 9;

// PC scan codes of the extended keys.
enum Scan : std::uint8_t {
    F1 = 59, F2, F3, F4, F5, F6, F7, F8, F9, F10,
    Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79,
    Down = 80, PgDn = 81, Ins = 82, Del = 83,
    // No PC key has it: a typed character that code page 437 lacks. An
    // answer that names a file refuses it; others leave it out.
    Unshowable = 255,
};

inline Key extended(std::uint8_t scan) { return Key{'\0', static_cast<char>(scan)}; }
inline Key plain(char c) { return Key(1, c); }
inline bool isExtended(const Key& k) { return k.size() == 2 && k[0] == '\0'; }
// A character beyond ASCII as typed: its UTF-8 bytes (secret text only).
inline bool isUtf8Character(const Key& k) { return k.size() >= 2 && static_cast<unsigned char>(k[0]) >= 0xC2; }
}  // namespace keys

// Turns the bytes a terminal sends into keys. Pure: it is fed bytes and the
// time, so its Escape rule can be tested without a terminal.
//
// Understands the sequences of xterm, tmux, screen, rxvt and the linux
// console for the cursor keys, Home, End, PgUp, PgDn, Ins, Del and F1 to F10,
// with or without modifiers (a modified key is the plain key), and the keypad
// in application mode (its characters). Escape followed by anything that
// begins no such sequence is the Escape key and then that key, however
// quickly they come: no screen uses Alt, which terminals send that way. Any
// other sequence is swallowed whole; the start of one left unfinished when
// the escape wait runs out is dropped, but for Escape and one character,
// which are those two keys. UTF-8 text arrives as its code page 437
// byte; a character code page 437 lacks arrives as the extended key
// Unshowable (C1 controls are dropped). CR and LF are Enter (CR LF is one Enter); DEL and BS
// are Backspace; Shift-Tab and Ctrl-@ are the PC's extended keys 15 and 3;
// Ctrl-C is no key but sets breakSeen.
class KeyDecoder {
public:
    using Clock = std::chrono::steady_clock;
    // How long a lone Escape waits for the rest of a sequence, unless told:
    // long enough that a key whose bytes a slow connection splits is still
    // one key, short enough that Escape itself feels immediate. The common
    // choice of editors.
    static constexpr std::chrono::milliseconds DefaultEscapeWait{100};

    explicit KeyDecoder(std::chrono::milliseconds escapeWait = DefaultEscapeWait) : escapeWait_(escapeWait) {}
    std::chrono::milliseconds escapeWait() const { return escapeWait_; }

    void feed(std::string_view bytes, Clock::time_point now);
    // The next complete key, if any. A pending Escape becomes a key of its
    // own once the escape wait has passed since it arrived.
    std::optional<Key> next(Clock::time_point now);
    // Whether bytes are held back waiting for the rest of a sequence, and the
    // moment at which they stop waiting.
    bool pending() const { return !buf_.empty(); }
    Clock::time_point deadline() const { return pendingSince_ + escapeWait_; }
    // Drops every key waiting and every byte held back.
    void discard();
    // Ctrl-C seen in the input (when the terminal does not turn it into a
    // signal itself).
    bool breakSeen() const { return break_; }
    // Secret text (a passphrase): a character beyond ASCII arrives as typed,
    // its UTF-8 bytes (isUtf8Character), with no code page 437 in between,
    // and every byte is wiped from the decoder once it has been handed on.
    void setSecretText(bool on) { secret_ = on; }
    bool secretText() const { return secret_; }

private:
    std::chrono::milliseconds escapeWait_;
    std::deque<Key> ready_;
    std::string buf_;
    Clock::time_point pendingSince_{};
    bool break_ = false;
    bool afterCr_ = false;  // an LF right after a CR is the same Enter
    bool secret_ = false;
    void decode(Clock::time_point now, bool flushEscape);
};

// The escape wait as ESCDELAY sets it for curses programs: milliseconds,
// 0 to 60000; the default when unset or not a number.
std::chrono::milliseconds escapeWaitFromSetting(const char* escdelay);

}  // namespace console
