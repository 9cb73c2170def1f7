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

void RecordingPrinter::deliver(std::string_view job, const console::JobKind& kind) {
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
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string Harness::screenDump() const {
    std::ostringstream out;
    for (int r = 1; r <= console::Rows; ++r) out << (r < 10 ? " " : "") << r << "|" << row(r) << "\n";
    return out.str();
}

std::string cardLine(std::string_view name, std::string_view account, std::string_view date,
                     std::string_view address, std::string_view city) {
    std::string s;
    for (std::string_view f : {name, account, date, address, city}) {
        if (!s.empty()) s += ',';
        s += '"';
        s += f;
        s += '"';
    }
    return s + "\r\n";
}

}  // namespace testing_support
