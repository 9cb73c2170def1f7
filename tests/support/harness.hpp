#pragma once
// A whole program under the headless console, in a directory of its own:
// scripted keys in, screen rows and file bytes out.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "dos/disk.hpp"
#include "printer/printer.hpp"
#include "shell/command.hpp"
#include "shell/program.hpp"

namespace testing_support {

// Keeps every delivered job; faults come from the disk's seam (PrinterOpen,
// PrinterWrite), as they would for a real printer.
class RecordingPrinter : public printer::Printer {
public:
    explicit RecordingPrinter(dos::FaultSeam& faults) : faults_(faults) {}
    void open() override;
    void deliver(std::string_view job, const printer::JobKind& kind) override;
    std::vector<std::string> jobs;
    std::vector<printer::JobKind> kinds;  // one per job

private:
    dos::FaultSeam& faults_;
};

// The scripted keys, and something the test does each time the program waits
// for a key (change the disk at a prompt, say) before it gets the next one.
class ScriptedKeys : public console::HeadlessBackend {
public:
    std::function<void(const console::Screen&)> beforeEachKey;
    console::Key waitKey(const console::Screen& screen) override {
        if (beforeEachKey) beforeEachKey(screen);
        return HeadlessBackend::waitKey(screen);
    }
};

struct Harness {
    Harness();

    TempDir dir;
    ScriptedKeys keys;
    console::Console con{keys};
    dos::Disk disk;
    RecordingPrinter printer{disk.faults()};
    shell::Program p{con, disk, printer, dir.path() + "/"};

    std::string cardFile() const { return dir.path() + "/VAULTREC.DAT"; }
    std::string encodedFile() const { return dir.path() + "/VAULTREC.ENC"; }

    void type(std::string_view text) { keys.type(text); }
    void typeLater(std::string_view text) { keys.typeLater(text); }
    // Row r (1-25) as text, trailing spaces removed.
    std::string row(int r) const;
    // All 25 rows joined by newlines, for failure messages.
    std::string screenDump() const;

    // Descriptors opened since the harness was made and not closed yet.
    int filesOpen() const { return openDescriptors() - descriptorsAtStart_; }

    // Runs f until it returns or the script ends; RunEnded is passed on.
    template <class F>
    void run(F&& f) {
        try {
            f();
        } catch (const console::ScriptEnded&) {
        }
    }

private:
    int descriptorsAtStart_ = openDescriptors();
};

// A harness with one command running, as the menu would start it: for the
// tests of a command, of its files and names.
struct CommandHarness : Harness {
    shell::Command cmd{p, ""};
};

}  // namespace testing_support
