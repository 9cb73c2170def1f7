#pragma once
// A print job typeset as a PDF document: the page a PC printer would have
// given, 80 columns and 66 lines of a monospaced font, with the text kept
// as text (selectable, searchable) and the font embedded.
//
// A job is code page 437 bytes. CR LF (or a lone LF) ends a line, a form
// feed ends a page, a lone CR is dropped (a printer would overstrike; a
// document keeps the text readable instead), a line longer than 80 columns
// goes on in column 1 of the next line, and the 67th line starts a new page
// as continuous paper would. Every other byte is drawn as its code page 437
// glyph, the control codes as the PC's picture characters.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sealed/sealed.hpp"

namespace typeset {

struct Paper {
    std::string name;  // "a4", "letter"
    double width;      // in points (1/72 inch)
    double height;
};

Paper a4Paper();
Paper letterPaper();
// The paper the user's settings name, found as Debian programs find it
// (libpaper: PAPERSIZE, PAPERCONF, /etc/papersize): A4 or Letter, another
// size as the nearer of the two.
Paper userPaper();
// As userPaper() for a given name; an unknown name is A4.
Paper paperNamed(const std::string& name);

// The lines of each page, code page 437 bytes of at most 80 columns, with
// blank lines kept so every line stands at its row. No page for an empty
// tail after the last form feed; an empty job is one blank page.
std::vector<std::vector<std::string>> jobPages(std::string_view job);

// What the document says about itself.
struct DocumentInfo {
    std::string title;    // UTF-8
    std::string creator;  // UTF-8
    Paper paper;
};

// Where the characters stand on a page, in points from the top left corner.
struct PageGrid {
    double fontSize;
    double column;     // the width of one of the 80 columns
    double pitch;      // from one line to the next
    double left;       // where column 1 starts
    double baseline;   // of line 1
};

// Holds the font once found, so each job only typesets.
class PdfTypesetter {
public:
    // Finds, through fontconfig, a monospaced font with a glyph for every
    // code page 437 character (DejaVu Sans Mono first). None: DosError 24.
    PdfTypesetter();
    ~PdfTypesetter();
    PdfTypesetter(const PdfTypesetter&) = delete;
    PdfTypesetter& operator=(const PdfTypesetter&) = delete;

    // The font file used, for the curious and the tests.
    const std::string& fontFile() const { return fontFile_; }

    // The 80 x 66 grid on `paper`: as large as fits inside margins any
    // printer can print.
    PageGrid grid(const Paper& paper) const;

    // The whole document in memory, so that writing it out is one step that
    // can be retried; wiped as it grows and when it goes, as it holds what
    // the job held. Throws DosError 25 when the document cannot be made.
    sealed::WipedString typeset(std::string_view job, const DocumentInfo& info) const;

private:
    struct Font;
    std::unique_ptr<Font> font_;
    std::string fontFile_;
};

}  // namespace typeset
