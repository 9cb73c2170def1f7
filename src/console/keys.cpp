#include "console/keys.hpp"

#include <string.h>

#include <string_view>

#include "dos/cp437.hpp"
#include "utf8/utf8.hpp"

namespace console {

namespace {

constexpr unsigned char Esc = 0x1B;
// A sequence longer than this is not a key of any terminal we know; it is
// dropped rather than held back for ever.
constexpr std::size_t MaxSequence = 32;

// Shift-Tab: the PC's extended code for it.
constexpr std::uint8_t BackTab = 15;
// Ctrl-@ (the byte 0): on the PC an extended key of its own.
constexpr std::uint8_t CtrlAt = 3;

struct Parsed {
    enum Status { Incomplete, Complete } status = Incomplete;
    std::size_t length = 0;  // bytes used, from the Escape on
    std::optional<Key> key;  // nothing: a sequence we do not know, swallowed
};

Parsed incomplete() { return {}; }
Parsed complete(std::size_t length, std::optional<Key> key = std::nullopt) {
    return {Parsed::Complete, length, std::move(key)};
}

// The first number of a parameter list such as "15;5"; 1 when there is none.
int firstParam(std::string_view params) {
    int n = 0;
    bool any = false;
    for (char c : params) {
        if (c < '0' || c > '9') break;
        any = true;
        if (n < 1000) n = n * 10 + (c - '0');
    }
    return any ? n : 1;
}

std::optional<Key> cursorKey(char final) {
    switch (final) {
    case 'A': case 'a': return keys::extended(keys::Up);
    case 'B': case 'b': return keys::extended(keys::Down);
    case 'C': case 'c': return keys::extended(keys::Right);
    case 'D': case 'd': return keys::extended(keys::Left);
    case 'H': return keys::extended(keys::Home);
    case 'F': return keys::extended(keys::End);
    case 'P': return keys::extended(keys::F1);
    case 'Q': return keys::extended(keys::F2);
    case 'R': return keys::extended(keys::F3);
    case 'S': return keys::extended(keys::F4);
    default: return std::nullopt;
    }
}

// "CSI n ~" and rxvt's "CSI n ^" / "CSI n $" / "CSI n @" (Ctrl, Shift, both).
std::optional<Key> tildeKey(int n) {
    switch (n) {
    case 1: case 7: return keys::extended(keys::Home);
    case 2: return keys::extended(keys::Ins);
    case 3: return keys::extended(keys::Del);
    case 4: case 8: return keys::extended(keys::End);
    case 5: return keys::extended(keys::PgUp);
    case 6: return keys::extended(keys::PgDn);
    case 11: case 12: case 13: case 14: case 15:
        return keys::extended(static_cast<std::uint8_t>(keys::F1 + (n - 11)));
    case 17: case 18: case 19: case 20: case 21:
        return keys::extended(static_cast<std::uint8_t>(keys::F6 + (n - 17)));
    default: return std::nullopt;
    }
}

// The numeric keypad in application mode sends SS3 and a letter; the program
// wants the characters printed on the keys.
std::optional<Key> keypadKey(char final) {
    if (final >= 'p' && final <= 'y') return keys::plain(static_cast<char>('0' + (final - 'p')));
    switch (final) {
    case 'M': return keys::plain(keys::Enter);
    case 'j': return keys::plain('*');
    case 'k': return keys::plain('+');
    case 'l': return keys::plain(',');
    case 'm': return keys::plain('-');
    case 'n': return keys::plain('.');
    case 'o': return keys::plain('/');
    case 'X': return keys::plain('=');
    default: return std::nullopt;
    }
}

bool isParam(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool isIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool isFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// CSI: ESC [ params intermediates final. `at` is the index after "ESC [".
Parsed parseCsi(std::string_view s, std::size_t start, std::size_t at) {
    if (at >= s.size()) return incomplete();
    // The linux console's F1-F5: ESC [ [ A to E.
    if (s[at] == '[') {
        if (at + 1 >= s.size()) return incomplete();
        unsigned char f = static_cast<unsigned char>(s[at + 1]);
        if (!isFinal(f)) return complete(at + 1 - start);
        std::optional<Key> key;
        if (f >= 'A' && f <= 'E') key = keys::extended(static_cast<std::uint8_t>(keys::F1 + (f - 'A')));
        return complete(at + 2 - start, key);
    }
    std::size_t j = at;
    while (j < s.size() && isParam(static_cast<unsigned char>(s[j]))) ++j;
    const std::string_view params = s.substr(at, j - at);
    const bool privateParams = !params.empty() && (params[0] < '0' || params[0] > ';');
    // rxvt ends Shift-modified keys with '$', which is formally an
    // intermediate byte; we ask the terminal for no reports that use it.
    if (j < s.size() && s[j] == '$' && !params.empty() && !privateParams)
        return complete(j + 1 - start, tildeKey(firstParam(params)));
    while (j < s.size() && isIntermediate(static_cast<unsigned char>(s[j]))) ++j;
    if (j >= s.size()) return j - start > MaxSequence ? complete(j - start) : incomplete();
    const unsigned char f = static_cast<unsigned char>(s[j]);
    // A control byte inside a sequence breaks it off; the byte is taken on
    // its own.
    if (!isFinal(f)) return complete(j - start);
    const std::size_t length = j + 1 - start;
    if (privateParams || j > at + params.size()) return complete(length);
    switch (f) {
    case '~': case '^': case '@': return complete(length, tildeKey(firstParam(params)));
    case 'Z': return complete(length, keys::extended(BackTab));
    default: return complete(length, cursorKey(static_cast<char>(f)));
    }
}

// SS3: ESC O, optional modifier digits, one final letter.
Parsed parseSs3(std::string_view s, std::size_t start, std::size_t at) {
    std::size_t j = at;
    while (j < s.size() && isParam(static_cast<unsigned char>(s[j]))) ++j;
    if (j >= s.size()) return j - start > MaxSequence ? complete(j - start) : incomplete();
    const unsigned char f = static_cast<unsigned char>(s[j]);
    if (!isFinal(f)) return complete(j - start);
    const std::size_t length = j + 1 - start;
    if (auto k = cursorKey(static_cast<char>(f))) return complete(length, k);
    return complete(length, keypadKey(static_cast<char>(f)));
}

// s[start] is ESC.
Parsed parseEscape(std::string_view s, std::size_t start) {
    if (start + 1 >= s.size()) return incomplete();
    const char c = s[start + 1];
    if (c == '[') return parseCsi(s, start, start + 2);
    if (c == 'O') {
        if (start + 2 >= s.size()) return incomplete();
        return parseSs3(s, start, start + 2);
    }
    // No screen has a use for Alt, which terminals send as an Escape before
    // the key: Escape followed by anything else is the Escape key, then that
    // byte, however quickly the two were typed.
    return complete(1, keys::plain(keys::Escape));
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, Clock::time_point now) {
    // A lone Escape whose wait ran out before these bytes came is a key of
    // its own, whatever follows it now.
    if (pending() && now >= deadline()) decode(now, true);
    if (bytes.empty()) return;
    if (buf_.empty()) pendingSince_ = now;
    buf_.append(bytes);
    decode(now, false);
}

void KeyDecoder::discard() {
    for (Key& k : ready_) ::explicit_bzero(k.data(), k.size());
    ready_.clear();
    ::explicit_bzero(buf_.data(), buf_.size());
    buf_.clear();
    afterCr_ = false;
}

std::chrono::milliseconds escapeWaitFromSetting(const char* escdelay) {
    if (escdelay == nullptr || *escdelay == '\0') return KeyDecoder::DefaultEscapeWait;
    const std::string_view s = escdelay;
    if (s.size() > 5 || s.find_first_not_of("0123456789") != std::string_view::npos) return KeyDecoder::DefaultEscapeWait;
    long ms = 0;
    for (char c : s) ms = ms * 10 + (c - '0');
    if (ms > 60000) return KeyDecoder::DefaultEscapeWait;
    return std::chrono::milliseconds(ms);
}

std::optional<Key> KeyDecoder::next(Clock::time_point now) {
    if (pending() && now >= deadline()) decode(now, true);
    if (ready_.empty()) return std::nullopt;
    Key k = ready_.front();
    if (secret_) ::explicit_bzero(ready_.front().data(), ready_.front().size());
    ready_.pop_front();
    return k;
}

void KeyDecoder::decode(Clock::time_point now, bool flushEscape) {
    const std::string_view s = buf_;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const bool wasAfterCr = afterCr_;
        afterCr_ = false;

        if (b == Esc) {
            Parsed p = parseEscape(s, i);
            if (p.status == Parsed::Incomplete) {
                if (!flushEscape) break;
                // Escape alone, or Escape and the one character that could
                // have begun a key's sequence (typed as two keys), are the
                // keys they look like; anything longer is the start of a
                // terminal's sequence that never ended.
                if (s.size() - i <= 2) {
                    ready_.push_back(keys::plain(keys::Escape));
                    ++i;
                } else {
                    i = s.size();
                }
                continue;
            }
            if (p.key) ready_.push_back(std::move(*p.key));
            i += p.length;
            continue;
        }

        if (b >= 0x80) {
            const utf8::Decoded d = utf8::decode(s.substr(i));
            if (d.status == utf8::Status::CutShort) {
                // A sound start of a character: the next read may bring the
                // rest. One that can no longer become a character is not
                // UTF-8 and goes at once, not held back.
                if (!flushEscape) break;
                i = s.size();
                continue;
            }
            if (d.status == utf8::Status::NotUtf8) {
                i += d.length;
                continue;
            }
            const char32_t cp = d.character;
            const std::size_t len = d.length;
            i += len;
            if (secret_) {
                if (cp >= 0xA0) ready_.push_back(Key(s.substr(i - len, len)));
                continue;
            }
            if (auto code = dos::unicodeToCp437(cp))
                ready_.push_back(keys::plain(static_cast<char>(*code)));
            else if (cp >= 0xA0)
                ready_.push_back(keys::extended(keys::Unshowable));
            continue;
        }

        ++i;
        switch (b) {
        case '\r':
            ready_.push_back(keys::plain(keys::Enter));
            afterCr_ = true;
            break;
        case '\n':
            if (!wasAfterCr) ready_.push_back(keys::plain(keys::Enter));
            break;
        case 0x7F:
        case 0x08: ready_.push_back(keys::plain(keys::Backspace)); break;
        case 0x03: break_ = true; break;
        case 0x00: ready_.push_back(keys::extended(CtrlAt)); break;
        default: ready_.push_back(keys::plain(static_cast<char>(b))); break;
        }
    }
    if (i == 0) return;
    if (secret_) ::explicit_bzero(buf_.data(), i);
    buf_.erase(0, i);
    // What is still held back arrived with this call's bytes.
    if (!buf_.empty()) pendingSince_ = now;
}

}  // namespace console
