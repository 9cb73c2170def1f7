#pragma once
// outputChannel: listings and letters written on the screen device "SCRN:"
// or the printer device "LPT1:", with lines of 80 columns on both.
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "printer/printer.hpp"
#include "sealed/sealed.hpp"

namespace shell {

enum class Device { Closed, Screen, Printer };

// The printer's side of the shared 80-column line writer.
class PrintLine {
public:
    int column() const { return col_; }
    void putChar(unsigned char c);
    void lineEnd();
    // Character 12: the page is ejected and the head is back in column 1.
    void formFeed();
    std::string_view bytes() const { return bytes_; }
    // What was printed is wiped, not only dropped: a job holds account
    // numbers, of a sealed card file too.
    void clear() {
        sealed::wipeBytes(bytes_.data(), bytes_.size());
        bytes_.clear();
        col_ = 1;
    }

private:
    sealed::WipedString bytes_;
    int col_ = 1;
};

class OutputChannel {
public:
    OutputChannel(console::Console& console, printer::Printer& printer) : console_(console), printer_(printer) {}

    void openScreen();
    // Retryable: the printer's open() may fail with 24. The kind goes with
    // the job to the printer.
    void openPrinter(printer::JobKind kind);
    Device device() const { return device_; }
    bool isOpen() const { return device_ != Device::Closed; }

    // On "SCRN:" character 12 clears the viewport and homes the cursor; on
    // "LPT1:" it goes to the printer as a form feed.
    void writeText(std::string_view text);
    void writeLine(std::string_view text = {});
    void tabTo(int column);
    void writeSpaces(int n);

    // On "LPT1:" delivers the whole job; retryable until it succeeds, and
    // then closed. Closing a closed channel does nothing.
    void close();
    // Closes without delivering what was written (a command given up).
    void discard();

private:
    console::Console& console_;
    printer::Printer& printer_;
    Device device_ = Device::Closed;
    PrintLine job_;
    printer::JobKind kind_;
};

}  // namespace shell
