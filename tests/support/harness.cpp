/*
 * Starts each harness on a cleared text screen, checks for an injected fault before a print job is
 * recorded, and reads screen rows back as strings.
 */
#include "support/harness.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "dos/error.hpp"

namespace testing_support {

void RecordingPrinter::open() { faults_.check(dos::Op::PrinterOpen); }

void RecordingPrinter::deliver(std::string_view job, const printer::JobKind& kind) {
    faults_.check(dos::Op::PrinterWrite);
    jobs.emplace_back(job);
    kinds.push_back(kind);
}

Harness::Harness() {
    con.selectTextMode();
    con.setColors(7, 1);
    con.clearScreen();
}

std::string Harness::row(int r) const {
    std::string s = con.screen().rowText(r);
    // On a blank row find_last_not_of gives npos, npos + 1 wraps to 0, and the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string Harness::screenDump() const {
    std::ostringstream out;
    for (int r = 1; r <= console::Rows; ++r) out << (r < 10 ? " " : "") << r << "|" << row(r) << "\n";
    return out.str();
}

}  // namespace testing_support
