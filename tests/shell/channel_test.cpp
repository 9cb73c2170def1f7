/*
 * Runs an output channel against a printer that keeps its jobs in memory and a console that needs
 * no display, and compares the exact bytes or screen rows that result. For the printer, text is
 * collected from openPrinter until close hands it over as one job, while discard drops it. The
 * table in the first test pins the rules for wrapping and tabs in 80 columns; the two tests after
 * it follow a job through a failed delivery, a failed open and a discard. The last test writes to
 * the screen and reads back rows and cursor.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "dos/disk.hpp"
#include "dos/error.hpp"
#include "shell/channel.hpp"

namespace {

using shell::Device;
using shell::OutputChannel;

class FakePrinter : public printer::Printer {
public:
    void open() override { faults.check(dos::Op::PrinterOpen); }
    void deliver(std::string_view job, const printer::JobKind& kind) override {
        // The check throws before anything is stored, so a failed delivery leaves both lists as
        // they were and the number of jobs counts deliveries that got through.
        faults.check(dos::Op::PrinterWrite);
        jobs.emplace_back(job);
        kinds.push_back(kind);
    }
    dos::FaultSeam faults;
    std::vector<std::string> jobs;
    std::vector<printer::JobKind> kinds;
};

// Members are initialised in the order they are declared: con is built from keys, and out from con
// and printer, so out has to stay last.
struct Channel {
    console::HeadlessBackend keys;
    console::Console con{keys};
    FakePrinter printer;
    OutputChannel out{con, printer};
};

std::string x(int n, char c = 'x') { return std::string(n, c); }

TEST(PrinterChannel, LinesOf80Columns) {
    struct Case {
        const char* name;
        std::function<void(OutputChannel&)> write;
        std::string job;
    };
    // A text of several characters moves whole to the next line if it doesn't fit: 78 + 3 is 81
    // and breaks, 77 + 3 is 80 and stays. A full line breaks when the next character comes, so 80
    // characters and a line end give one line end, not two.
    const Case cases[] = {
        {"exactly 80 then a line end is one line", [](auto& o) { o.writeLine(x(80)); }, x(80) + "\r\n"},
        {"81 goes on in the next line", [](auto& o) { o.writeLine(x(81)); }, x(80) + "\r\nx\r\n"},
        {"a text longer than the rest starts a new line",
         [](auto& o) { o.writeText(x(78)); o.writeText("abc"); }, x(78) + "\r\nabc"},
        {"a text that just fits stays", [](auto& o) { o.writeText(x(77)); o.writeText("abc"); }, x(77) + "abc"},
        {"column 81, then a character", [](auto& o) { o.writeText(x(80)); o.writeText("y"); }, x(80) + "\r\ny"},
        {"tab forward", [](auto& o) { o.writeText("ab"); o.tabTo(6); o.writeText("c"); }, "ab   c"},
        {"tab past the column ends the line first", [](auto& o) { o.writeText(x(20)); o.tabTo(10); },
         x(20) + "\r\n" + x(9, ' ')},
        {"tab to the column it stands in", [](auto& o) { o.writeText("abc"); o.tabTo(4); }, "abc"},
        {"tab below 1 is 1", [](auto& o) { o.writeText("a"); o.tabTo(-3); o.writeText("b"); }, "a\r\nb"},
        {"tab beyond 80 is 80", [](auto& o) { o.tabTo(200); o.writeText("z"); }, x(79, ' ') + "z"},
        {"spaces wrap like characters", [](auto& o) { o.writeText(x(79)); o.writeSpaces(3); }, x(79) + " \r\n  "},
        {"form feed as written, then column 1",
         [](auto& o) { o.writeText(x(79) + "\x0c" + x(80, 'b')); o.writeLine(); }, x(79) + "\x0c" + x(80, 'b') + "\r\n"},
        {"empty line", [](auto& o) { o.writeLine(); o.writeLine("a"); }, "\r\na\r\n"},
    };
    for (const Case& c : cases) {
        Channel ch;
        ch.out.openPrinter(printer::JobKind::cardListing());
        c.write(ch.out);
        // The job reaches the printer at the close, so the checks have to come after it.
        ch.out.close();
        ASSERT_EQ(ch.printer.jobs.size(), 1u) << c.name;
        EXPECT_EQ(ch.printer.jobs[0], c.job) << c.name;
    }
}

TEST(PrinterChannel, JobIsDeliveredWholeAndOnceWhenTheCloseIsRetried) {
    Channel ch;
    ch.out.openPrinter(printer::JobKind::cardListing());
    ch.out.writeLine("Dear Sirs,");
    ch.printer.faults.inject(dos::Op::PrinterWrite, dos::DeviceFault);
    EXPECT_THROW(ch.out.close(), dos::DosError);
    // The channel has to stay open after the failed close, or the collected text would be lost to
    // the retry.
    EXPECT_TRUE(ch.out.isOpen());
    ch.out.close();
    ch.out.close();  // closed already: nothing more is sent
    EXPECT_FALSE(ch.out.isOpen());
    ASSERT_EQ(ch.printer.jobs.size(), 1u);
    EXPECT_EQ(ch.printer.jobs[0], "Dear Sirs,\r\n");

    // The next job starts empty, in column 1.
    ch.out.openPrinter(printer::JobKind::cardListing());
    ch.out.writeText("b");
    ch.out.close();
    EXPECT_EQ(ch.printer.jobs.back(), "b");
}

TEST(PrinterChannel, FailedOpenLeavesItClosedAndDiscardSendsNothing) {
    Channel ch;
    ch.printer.faults.inject(dos::Op::PrinterOpen, dos::DeviceTimeout);
    EXPECT_THROW(ch.out.openPrinter(printer::JobKind::cardListing()), dos::DosError);
    EXPECT_EQ(ch.out.device(), Device::Closed);
    EXPECT_THROW(ch.out.writeText("a"), dos::DosError);

    ch.out.openPrinter(printer::JobKind::cardListing());
    EXPECT_EQ(ch.out.device(), Device::Printer);
    ch.out.writeLine("half a letter");
    ch.out.discard();
    EXPECT_FALSE(ch.out.isOpen());
    EXPECT_TRUE(ch.printer.jobs.empty());
}

TEST(ScreenChannel, FormFeedClearsTheViewportAndHomesTheCursor) {
    Channel ch;
    ch.con.setViewport(3, 20);
    ch.out.openScreen();
    ch.out.writeLine("one");
    ch.out.writeLine("two");
    // The literal is split because f is a hex digit and would otherwise be read as part of the
    // escape.
    ch.out.writeText("three\x0c" "four");
    const console::Screen& s = ch.con.screen();
    EXPECT_EQ(s.rowText(3), "four" + x(76, ' '));
    EXPECT_EQ(s.rowText(4), x(80, ' '));
    EXPECT_EQ(s.cursorRow(), 3);
    EXPECT_EQ(s.cursorColumn(), 5);
    ch.out.close();
    EXPECT_FALSE(ch.out.isOpen());
    EXPECT_TRUE(ch.printer.jobs.empty());
}

}  // namespace
