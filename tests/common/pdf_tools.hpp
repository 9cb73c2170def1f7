#pragma once
// The PDF tools a person would use on a document (poppler-utils, qpdf), run
// on real files.
#include <string>
#include <vector>

namespace testing_support {

struct ToolResult {
    int status = -1;  // exit status; -1 when the tool could not be run
    std::string out;  // standard output and standard error together
};

// Runs a shell command line and captures its output.
ToolResult runTool(const std::string& commandLine);
// Whether pdftotext, pdfinfo, pdffonts, pdftoppm and qpdf are all installed.
bool pdfToolsInstalled();
// The command line's quoting of one word.
std::string shellQuoted(const std::string& word);

// The text of each page as `pdftotext -layout -fixed <column>` reads it,
// with the first `margin` columns (all blank) taken off every line and the
// blank lines at the top and the bottom of each page left out: the lines of
// the job, as columns of a fixed-pitch page.
std::vector<std::vector<std::string>> pdfPageLines(const std::string& pdf, double column, int margin);
// The value of a field of `pdfinfo` ("Title", "Pages", "Page size").
std::string pdfInfoField(const std::string& pdf, const std::string& field);

}  // namespace testing_support
