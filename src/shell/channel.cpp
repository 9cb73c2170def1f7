/*
 * Sends text straight to the console or gathers it in a print job in memory, as the open device
 * decides; a closed channel throws. Text is cut at character 12 so that each device makes the page
 * break its own way. The job reaches the printer only when close() delivers it, and discard()
 * drops it instead.
 */
#include "shell/channel.hpp"

#include "console/line_writer.hpp"
#include "dos/error.hpp"

namespace shell {

namespace {

constexpr char FormFeed = 12;

// Calls text(part) for each run of `text` between characters 12 and
// formFeed() for each character 12, in order.
template <class Text, class Feed>
void splitAtFormFeeds(std::string_view text, Text&& part, Feed&& formFeed) {
    // The text "A", 12, "B" gives text("A"), formFeed(), text("B"); a 12 at the end gives an empty
    // last part. The return has to come before remove_prefix, since npos + 1 is 0 and the loop
    // would never end.
    for (;;) {
        auto ff = text.find(FormFeed);
        part(text.substr(0, ff));
        if (ff == std::string_view::npos) return;
        formFeed();
        text.remove_prefix(ff + 1);
    }
}

}  // namespace

void PrintLine::putChar(unsigned char c) {
    // Wraps only when one more character comes: after 80 characters col_ is 81, and a lineEnd()
    // then ends that line with no blank one after it.
    if (col_ > console::lines::Width) lineEnd();
    bytes_.push_back(static_cast<char>(c));
    ++col_;
}

void PrintLine::lineEnd() {
    bytes_ += "\r\n";
    col_ = 1;
}

void PrintLine::formFeed() {
    bytes_.push_back(FormFeed);
    col_ = 1;
}

void OutputChannel::openScreen() {
    job_.clear();
    device_ = Device::Screen;
}

void OutputChannel::openPrinter(printer::JobKind kind) {
    // Comes first, so that a throw here leaves the device and the job as they were.
    printer_.open();
    job_.clear();
    kind_ = std::move(kind);
    device_ = Device::Printer;
}

void OutputChannel::writeText(std::string_view text) {
    switch (device_) {
        case Device::Closed:
            throw dos::DosError(dos::BadFileNameOrNumber);
        case Device::Screen:
            splitAtFormFeeds(
                text, [&](std::string_view part) { console_.writeText(part); },
                [&] {
                    console_.clearViewport();
                    console_.moveCursor(console_.screen().viewportTop(), 1);
                });
            return;
        case Device::Printer:
            splitAtFormFeeds(
                text, [&](std::string_view part) { console::lines::writeText(job_, part); }, [&] { job_.formFeed(); });
            return;
    }
}

void OutputChannel::writeLine(std::string_view text) {
    writeText(text);
    // On a closed channel writeText() has already thrown, so the other branch is the printer.
    if (device_ == Device::Screen) {
        console_.writeLine();
    } else {
        job_.lineEnd();
    }
}

void OutputChannel::tabTo(int column) {
    switch (device_) {
        case Device::Closed: throw dos::DosError(dos::BadFileNameOrNumber);
        case Device::Screen: console_.tabTo(column); return;
        case Device::Printer: console::lines::tabTo(job_, column); return;
    }
}

void OutputChannel::writeSpaces(int n) {
    switch (device_) {
        case Device::Closed: throw dos::DosError(dos::BadFileNameOrNumber);
        case Device::Screen: console_.writeSpaces(n); return;
        case Device::Printer: console::lines::writeSpaces(job_, n); return;
    }
}

void OutputChannel::close() {
    if (device_ == Device::Printer) {
        // The job stays until it is delivered, so a retry sends it whole.
        printer_.deliver(job_.bytes(), kind_);
        job_.clear();
    }
    // Not reached when deliver() throws: the channel still counts as open for the retry.
    device_ = Device::Closed;
}

void OutputChannel::discard() {
    job_.clear();
    device_ = Device::Closed;
}

}  // namespace shell
