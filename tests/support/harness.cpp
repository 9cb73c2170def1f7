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

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "walletward-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void RecordingPrinter::open() { faults_.check(dos::Op::PrinterOpen); }

void RecordingPrinter::deliver(std::string_view job) {
    faults_.check(dos::Op::PrinterWrite);
    jobs.emplace_back(job);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

Harness::Harness() {
    p.dataPath = dir.path() + "/";
    p.cardFileName = shell::cardFileOf(p);
    p.encodedFileName = shell::encodedFileOf(p);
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
