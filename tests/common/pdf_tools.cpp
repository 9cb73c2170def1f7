/*
 * Runs command-line PDF tools through the shell and turns their output into values a test can
 * compare. The other functions go through runTool, and file names are quoted with shellQuoted
 * before they join a command line. pdfPageLines throws when its tool fails, while pdfInfoField
 * answers with an empty string.
 */
#include "common/pdf_tools.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace testing_support {

ToolResult runTool(const std::string& commandLine) {
    ToolResult r;
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int status = ::pclose(pipe);
    // A shell ended by a signal has no exit status and gives -1, as does a pipe that could not be
    // opened.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool pdfToolsInstalled() {
    return runTool("command -v pdftotext && command -v pdfinfo && command -v pdffonts && command -v pdftoppm && "
                   "command -v qpdf")
               .status == 0;
}

std::string shellQuoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

std::vector<std::vector<std::string>> pdfPageLines(const std::string& pdf, double column, int margin) {
    std::ostringstream cmd;
    // Enough digits to pass any double on unchanged; the default of six would round the column
    // width.
    cmd.precision(17);
    cmd << "pdftotext -layout -fixed " << column << " -enc UTF-8 " << shellQuoted(pdf) << " -";
    const ToolResult r = runTool(cmd.str());
    if (r.status != 0) throw std::runtime_error("pdftotext failed: " + r.out);

    std::vector<std::vector<std::string>> pages;
    std::string text = r.out;
    // pdftotext ends every page with a form feed.
    if (!text.empty() && text.back() == '\f') text.pop_back();
    std::istringstream in(text);
    std::string page;
    while (std::getline(in, page, '\f')) {
        std::vector<std::string> lines;
        std::istringstream pin(page);
        std::string line;
        const auto m = static_cast<std::size_t>(margin);
        while (std::getline(pin, line)) {
            // Text in the margin throws instead of being cut off unseen. A line no longer than the
            // margin becomes empty.
            if (line.substr(0, m).find_first_not_of(' ') != std::string::npos)
                throw std::runtime_error("text in the margin: " + line);
            lines.push_back(line.size() > m ? line.substr(m) : "");
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
        pages.push_back(lines);
    }
    return pages;
}

std::string pdfInfoField(const std::string& pdf, const std::string& field) {
    const ToolResult r = runTool("pdfinfo " + shellQuoted(pdf));
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the comparison, so "Page" does not match the line for "Pages".
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            std::string value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    }
    return "";
}

}  // namespace testing_support
