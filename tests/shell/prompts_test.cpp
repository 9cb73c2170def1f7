#include "shell/prompts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/recovery.hpp"
#include "support/harness.hpp"

namespace {

using testing_support::Harness;

std::string at(int column, const std::string& text) {
    return std::string(static_cast<std::size_t>(column - 1), ' ') + text;
}
std::string rule(char left, int width, char right) {
    return left + std::string(static_cast<std::size_t>(width), '\xCD') + right;
}

// The choice, and for the printer its ready frame, each stopped at its wait;
// then the device the channel was opened on.
TEST(OutputDeviceChoice, ScreensAndKeys) {
    {
        Harness h;
        h.run([&] { shell::chooseOutputDevice(h.p); });
        EXPECT_EQ(h.row(11), at(20, rule('\xC9', 38, '\xBB'))) << h.screenDump();
        EXPECT_EQ(h.row(12), at(20, "\xBA Send output to [S]creen or [P]rinter \xBA"));
        EXPECT_EQ(h.row(13), at(20, rule('\xC8', 38, '\xBC')));
    }
    {
        Harness h;
        h.type("p");
        h.run([&] { shell::chooseOutputDevice(h.p); });
        EXPECT_EQ(h.row(11), at(23, rule('\xC9', 33, '\xBB'))) << h.screenDump();
        EXPECT_EQ(h.row(12), at(23, "\xBA Turn on printer and press ENTER \xBA"));
        EXPECT_EQ(h.row(13), at(23, rule('\xC8', 33, '\xBC')));
    }
    const struct {
        const char* keys;
        shell::OutputDevice device;
        shell::Device opened;
    } cases[] = {
        {"\r\x1b" "1xs\r", shell::OutputDevice::screen, shell::Device::Screen},
        {"S\r", shell::OutputDevice::screen, shell::Device::Screen},
        {"\rqp\r\r", shell::OutputDevice::printer, shell::Device::Printer},
        {"P\r\r", shell::OutputDevice::printer, shell::Device::Printer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Harness h;
        h.type(c.keys);
        shell::OutputDevice device{};
        h.run([&] { device = shell::chooseOutputDevice(h.p); });
        EXPECT_EQ(h.keys.keysLeft(), 0u);
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(h.p.outputChannel.device(), c.opened);
        EXPECT_EQ(h.row(12), at(24, "Insert DATA disk and press enter")) << h.screenDump();
    }
}

// Escape is the way out of the two waits for Enter: the command is given
// up where the printer or the disk cannot be had; other keys do nothing.
TEST(OperatorPrompts, EscapeGivesTheCommandUp) {
    const struct {
        const char* keys;
        bool givenUp;
    } cases[] = {
        {"p\x1b", true},    // at the printer-ready frame
        {"p\r\x1b", true},  // at the insert-disk wait
        {"s\x1b", true},
        {"p\rx1\r", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Harness h;
        h.type(c.keys);
        bool givenUp = false;
        h.run([&] {
            try {
                shell::chooseOutputDevice(h.p);
            } catch (const shell::CommandGivenUp&) {
                givenUp = true;
            }
        });
        EXPECT_EQ(givenUp, c.givenUp);
        EXPECT_EQ(h.keys.keysLeft(), 0u);
    }
}

}  // namespace
