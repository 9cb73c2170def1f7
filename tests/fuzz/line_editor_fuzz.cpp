// The line editor on any keys, at any place on the screen: it must never
// leave the screen, and every answer it gives must fit where it was typed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    console::HeadlessBackend backend;
    console::Console con(backend);
    // Where the answer starts and the viewport it scrolls in.
    const int top = 1 + data[0] % 25;
    const int bottom = top + data[1] % (26 - top);
    con.setViewport(top, bottom);
    con.moveCursor(top + data[2] % (bottom - top + 1), 1 + data[2] % 80);

    // The rest as keys: a byte, or 0 and a scan code for an extended key.
    for (std::size_t i = 3; i < size; ++i) {
        if (data[i] == 0 && i + 1 < size) {
            backend.press(console::keys::extended(data[++i]));
        } else {
            backend.press(console::keys::plain(static_cast<char>(data[i])));
        }
    }
    try {
        for (;;) {
            const std::string line = con.editLine();
            if (line.size() > 255) std::abort();
            const console::Screen& s = con.screen();
            if (s.cursorRow() < 1 || s.cursorRow() > 25 || s.column() < 1 || s.column() > 81) std::abort();
            con.writeLine();
        }
    } catch (const console::ScriptEnded&) {
    }
    return 0;
}
