/*
 * Checks how a print job becomes pages and how those pages come out as a PDF. The first tests need
 * no outside tools: they compare jobPages, paperNamed and userPaper with expected values. The
 * Typeset tests write a job to a PDF in a temporary directory, then read it back with command-line
 * tools as text, document fields, a font list or a picture. Text is compared per page and line, so
 * the grid used for reading must be that of the paper used for writing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/pdf_tools.hpp"
#include "dos/cp437.hpp"
#include "typeset/pdf_job.hpp"

namespace {

using testing_support::pdfInfoField;
using testing_support::pdfPageLines;
using testing_support::runTool;
using testing_support::shellQuoted;
using Pages = std::vector<std::vector<std::string>>;

// Ends each copy with CR LF, the last one too, so lines(66, "l") fills a page exactly and whatever
// follows starts on the next.
std::string lines(int n, const std::string& text) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text + "\r\n";
    return out;
}

TEST(JobPages, LinesAndPagesAsThePrinterMakesThem) {
    const std::vector<std::string> full(66, "l");
    std::vector<std::string> fullThenZ = full;
    struct Case {
        const char* name;
        std::string job;
        Pages pages;
    };
    // The literal before "b" is split because a hex escape takes in every hex digit after it:
    // "\x0cb" would be one character. The control code case passes its length, 4, since the string
    // would otherwise end at its NUL.
    const Case cases[] = {
        {"one line", "a\r\n", {{"a"}}},
        {"blank lines keep their rows", "\r\n\r\nb\r\n", {{"", "", "b"}}},
        {"a form feed ends the page; the line end after the last makes none", "a\r\n\x0c\r\n", {{"a"}}},
        {"text after the last form feed is a page", "a\x0c b", {{"a"}, {" b"}}},
        {"the line end after a form feed moves down the next page", "a\x0c\r\nb", {{"a"}, {"", "b"}}},
        {"two form feeds: an empty page between", "a\x0c\x0c" "b", {{"a"}, {}, {"b"}}},
        {"an empty job is one blank page", "", {{}}},
        {"a job of a form feed is one blank page", "\x0c\r\n", {{}}},
        {"the 81st column goes on in column 1 of the next line", std::string(81, 'x'), {{std::string(80, 'x'), "x"}}},
        {"a lone LF ends the line; a lone CR is dropped", "a\nb\rc\r\n", {{"a", "bc"}}},
        {"line 67 is line 1 of the next page", lines(66, "l") + "z", {full, {"z"}}},
        {"66 lines and a form feed: one page", lines(66, "l") + "\x0c\r\n", {full}},
        {"other control codes are characters", std::string("\x01\x1b\x7f\x00", 4), {{std::string("\x01\x1b\x7f\x00", 4)}}},
    };
    for (const Case& c : cases) EXPECT_EQ(typeset::jobPages(c.job), c.pages) << c.name;
}

// Case does not matter. The North American names legal, executive and ledger fall to letter, while
// other sizes, unknown names and the empty string fall to a4.
TEST(Paper, NamedSizesAreA4OrLetter) {
    struct Case {
        const char* name;
        const char* paper;
    };
    const Case cases[] = {
        {"a4", "a4"},       {"A4", "a4"},           {"letter", "letter"}, {"Letter", "letter"},
        {"legal", "letter"}, {"executive", "letter"}, {"ledger", "letter"}, {"a5", "a4"},
        {"a3", "a4"},       {"b5", "a4"},           {"DL", "a4"},         {"no-such-paper", "a4"},
        {"", "a4"},
    };
    for (const Case& c : cases) EXPECT_EQ(typeset::paperNamed(c.name).name, c.paper) << c.name;
}

TEST(Paper, TheUsersSettingAsLibpaperReadsIt) {
    testing_support::TempDir tmp;
    const std::string conf = tmp.path() + "/papersize";
    // PAPERSIZE wins over the file, so it is unset before the file is tried. The value is written
    // with a newline, which must not become part of the name.
    testing_support::writeFile(conf, "letter\n");
    ::unsetenv("PAPERSIZE");
    ::setenv("PAPERCONF", conf.c_str(), 1);
    EXPECT_EQ(typeset::userPaper().name, "letter") << "the papersize file";
    ::setenv("PAPERSIZE", "a4", 1);
    EXPECT_EQ(typeset::userPaper().name, "a4") << "PAPERSIZE over the file";
    ::setenv("PAPERSIZE", "Letter", 1);
    // The variable is matched without regard to case as well. The environment belongs to the whole
    // process, so both variables are removed afterwards and later tests do not inherit them.
    EXPECT_EQ(typeset::userPaper().name, "letter");
    ::unsetenv("PAPERSIZE");
    ::unsetenv("PAPERCONF");
}

class Typeset : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so a machine without the tools reports
    // these tests as skipped, not failed.
    void SetUp() override {
        if (!testing_support::pdfToolsInstalled()) GTEST_SKIP() << "poppler-utils or qpdf is not installed";
    }

    // The document for `job`, written to a file of the test's.
    std::string write(const std::string& job, const typeset::Paper& paper = typeset::a4Paper(),
                      const std::string& title = "Card listing") {
        // The count goes up before use, giving job1.pdf, job2.pdf and so on, so a second write in
        // one test leaves the first file alone.
        const std::string path = tmp.path() + "/job" + std::to_string(++count) + ".pdf";
        testing_support::writeFile(path, typesetter.typeset(job, {title, "walletward 3.0", paper}));
        return path;
    }

    // Reads the PDF back as lines per page. The left margin is passed as a whole number of
    // character columns, rounded to the nearest: a margin 12.6 columns wide would count as 13.
    // Pass the same paper as to write.
    Pages textOf(const std::string& pdf, const typeset::Paper& paper = typeset::a4Paper()) {
        const typeset::PageGrid g = typesetter.grid(paper);
        return pdfPageLines(pdf, g.column, static_cast<int>(std::lround(g.left / g.column)));
    }

    testing_support::TempDir tmp;
    typeset::PdfTypesetter typesetter;
    int count = 0;
};

TEST_F(Typeset, EveryCharacterAJobCanHoldComesBackAsText) {
    // Codes 1 to 255 in lines of 32, the three the printer obeys left out.
    std::string job;
    std::vector<std::string> expected;
    // Eight rows of 32 cover codes 0 to 255. Row 0 loses NUL, LF, FF and CR and so holds 28
    // characters; the others hold 32.
    for (int row = 0; row < 8; ++row) {
        std::string utf8;
        for (int code = row * 32; code < row * 32 + 32; ++code) {
            if (code == 0 || code == 10 || code == 12 || code == 13) continue;
            job.push_back(static_cast<char>(code));
            // pdftotext gives the no-break space (255) as a plain one.
            dos::appendUtf8(utf8, code == 255 ? U' ' : dos::cp437ToUnicode(static_cast<std::uint8_t>(code)));
        }
        // The bar gives each row a visible end. Row 7 closes with code 255, which reads back as a
        // space and would otherwise be trailing blank.
        job += "|\r\n";
        expected.push_back(utf8 + "|");
    }
    const std::string pdf = write(job);
    EXPECT_EQ(textOf(pdf), Pages{expected});

    // The font goes with the document, as a subset, with a map back to
    // Unicode for each glyph.
    const auto fonts = runTool("pdffonts " + shellQuoted(pdf));
    EXPECT_NE(fonts.out.find("DejaVuSansMono"), std::string::npos) << fonts.out;
    std::istringstream in(fonts.out);
    std::string line;
    int fontsListed = 0;
    while (std::getline(in, line)) {
        // Skips the table's heading and rule. The three yes columns checked below are pdffonts'
        // emb, sub and uni.
        if (line.find("DejaVuSansMono") == std::string::npos) continue;
        ++fontsListed;
        EXPECT_NE(line.find("yes yes yes"), std::string::npos) << "embedded, subset, unicode: " << line;
    }
    EXPECT_GT(fontsListed, 0);
    EXPECT_EQ(runTool("qpdf --check " + shellQuoted(pdf)).status, 0);
}

TEST_F(Typeset, PagesTitleAndPaperOfTheDocument) {
    struct Case {
        typeset::Paper paper;
        const char* pageSize;
    };
    const Case cases[] = {
        {typeset::a4Paper(), "595.276 x 841.89 pts (A4)"},
        {typeset::letterPaper(), "612 x 792 pts (letter)"},
    };
    // Page 1 is "  first"; the 70 lines split into 66 and 4 for pages 2 and 3; "third" is page 4,
    // and the line end after the last form feed adds none.
    const std::string job = "  first\r\n\x0c" + lines(70, "second") + "\x0c\r\nthird\r\n\x0c\r\n";
    for (const Case& c : cases) {
        const std::string pdf = write(job, c.paper, "Loss letter - Caf\u00e9 \u00dcber \u00a3");
        EXPECT_EQ(pdfInfoField(pdf, "Page size"), c.pageSize);
        EXPECT_EQ(pdfInfoField(pdf, "Pages"), "4") << "two form feeds, 70 lines on one of them, and an empty tail";
        EXPECT_EQ(pdfInfoField(pdf, "Title"), "Loss letter - Caf\u00e9 \u00dcber \u00a3");
        EXPECT_EQ(pdfInfoField(pdf, "Creator"), "walletward 3.0");
        EXPECT_EQ(runTool("qpdf --check " + shellQuoted(pdf)).status, 0);
        const Pages text = textOf(pdf, c.paper);
        // Fatal on a mismatch, because the lines below index pages 0 to 3.
        ASSERT_EQ(text.size(), 4u);
        EXPECT_EQ(text[0], std::vector<std::string>{"  first"});
        EXPECT_EQ(text[1], std::vector<std::string>(66, "second"));
        EXPECT_EQ(text[2], std::vector<std::string>(4, "second"));
        // The job has a line end between the form feed and "third", but the expected text has no
        // empty line before it, so this does not check which row the word stands on.
        EXPECT_EQ(text[3], std::vector<std::string>{"third"});
    }
}

// A page of full blocks in every cell, drawn as a person sees it: the ink
// covers the 80 x 66 grid and stays half an inch inside every edge, where
// any printer prints.
TEST_F(Typeset, TheFullPageStaysInsideThePrintableArea) {
    for (const typeset::Paper& paper : {typeset::a4Paper(), typeset::letterPaper()}) {
        // Code DB is the full block. 80 of them fill a line without wrapping and 66 lines fill the
        // page without starting a second.
        const std::string pdf = write(lines(66, std::string(80, '\xdb')), paper);
        constexpr int Dpi = 36;
        const std::string base = tmp.path() + "/look-" + paper.name;
        ASSERT_EQ(runTool("pdftoppm -gray -r " + std::to_string(Dpi) + " -singlefile " + shellQuoted(pdf) + " " +
                          shellQuoted(base))
                      .status,
                  0);
        std::ifstream in(base + ".pgm", std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxval = 0;
        in >> magic >> width >> height >> maxval;
        // Takes the single whitespace byte after the PGM header. Left in, it would be read as the
        // first pixel and shift the whole picture by one.
        in.get();
        ASSERT_EQ(magic, "P5");
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        // The box starts inside out, so the first dark pixel sets all four edges. On a page
        // without ink right stays at -1 and left at width, and the span checks at the end fail.
        int top = height, bottom = -1, left = width, right = -1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] >= 128)
                    continue;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        // At 36 dpi half an inch is 18 pixels. Each edge is allowed one pixel of slack for
        // rounding: a letter page is 306 pixels wide, so ink may lie in columns 17 to 288.
        const int halfInch = Dpi / 2;
        EXPECT_GE(top, halfInch - 1) << paper.name;
        EXPECT_GE(left, halfInch - 1) << paper.name;
        EXPECT_LE(bottom, height - halfInch) << paper.name;
        EXPECT_LE(right, width - halfInch) << paper.name;
        // The grid is used, not a corner of the page: at least 6.5 inches
        // across and 9.5 inches down hold ink.
        EXPECT_GE(right - left, Dpi * 13 / 2) << paper.name;
        // Multiplying before halving keeps the half inches in whole numbers: 36 * 19 / 2 is 342
        // pixels down, and 36 * 13 / 2 is 234 across.
        EXPECT_GE(bottom - top, Dpi * 19 / 2) << paper.name;
    }
}

}  // namespace
