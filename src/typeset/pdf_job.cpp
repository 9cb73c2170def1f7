#include "typeset/pdf_job.hpp"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <paper.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <strings.h>

#include "dos/cp437.hpp"
#include "dos/error.hpp"

namespace typeset {

namespace {

constexpr int Columns = 80;
constexpr int LinesPerPage = 66;
// Half an inch on every side: inside what any office printer can print.
constexpr double Margin = 36.0;
// Lines a font size apart, as a typewriter's 12 points at 6 lines an inch;
// the 1% over it keeps a reader that counts lines by the font size (text
// extraction) from losing one to rounding over a page of 66.
constexpr double LineSpacing = 1.01;

// What the operator reads beside the prompt when no font will do.
constexpr const char* NoFont = "No monospaced font draws every character; install fonts-dejavu-core";

constexpr char CarriageReturn = 13;
constexpr char LineFeed = 10;
constexpr char FormFeed = 12;

template <class T, void (*Free)(T*)>
struct Owned {
    T* p = nullptr;
    explicit Owned(T* q) : p(q) {}
    ~Owned() {
        if (p) Free(p);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

using OwnedPattern = Owned<FcPattern, FcPatternDestroy>;
using OwnedCharSet = Owned<FcCharSet, FcCharSetDestroy>;
using OwnedFontSet = Owned<FcFontSet, FcFontSetDestroy>;
using OwnedSurface = Owned<cairo_surface_t, cairo_surface_destroy>;
using OwnedContext = Owned<cairo_t, cairo_destroy>;
using OwnedOptions = Owned<cairo_font_options_t, cairo_font_options_destroy>;

// North American papers are whole quarter inches (legal, executive, ledger);
// the metric ones are not (A5, B5, C5, DL).
Paper nearerOfTheTwo(double width, double height) {
    auto inQuarterInches = [](double points) {
        const double quarters = points / 18.0;
        return std::abs(quarters - std::round(quarters)) < 0.03;
    };
    return inQuarterInches(width) && inQuarterInches(height) ? letterPaper() : a4Paper();
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<sealed::WipedString*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

[[noreturn]] void typesetFailed(cairo_status_t status) {
    throw dos::DosError(dos::DeviceFault, std::string("Cannot make the PDF document: ") + cairo_status_to_string(status));
}

// Unhinted, so that the font measures the same at every size (hinted, an
// advance is whole pixels of the surface measured on).
void useFont(cairo_t* cr, cairo_font_face_t* face) {
    cairo_set_font_face(cr, face);
    OwnedOptions options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.p, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.p, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options.p);
}

// A line as UTF-8 with the number of characters in it, trailing blanks left
// out (they draw nothing).
std::string lineToUtf8(std::string_view cp437, std::size_t& characters) {
    while (!cp437.empty() && (cp437.back() == ' ' || cp437.back() == '\0')) cp437.remove_suffix(1);
    characters = cp437.size();
    return dos::glyphsToUtf8(cp437);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig loses a few hundred bytes of its own configuration, parsed once
// per process; the leak checker of the sanitizer builds is told so, and stays
// strict about everything else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

Paper a4Paper() { return {"a4", 595.276, 841.89}; }
Paper letterPaper() { return {"letter", 612.0, 792.0}; }

Paper paperNamed(const std::string& name) {
    if (strcasecmp(name.c_str(), "a4") == 0) return a4Paper();
    if (strcasecmp(name.c_str(), "letter") == 0) return letterPaper();
    paperinit();
    const struct paper* known = name.empty() ? nullptr : paperinfo(name.c_str());
    Paper result = known ? nearerOfTheTwo(paperpswidth(known), paperpsheight(known)) : a4Paper();
    paperdone();
    return result;
}

Paper userPaper() {
    paperinit();
    char* name = systempapername();
    const std::string chosen = name ? name : "";
    std::free(name);
    paperdone();
    return paperNamed(chosen);
}

std::vector<std::vector<std::string>> jobPages(std::string_view job) {
    std::vector<std::vector<std::string>> pages(1);
    std::size_t line = 0;  // on the current page
    std::size_t column = 0;
    for (std::size_t i = 0; i < job.size(); ++i) {
        const char c = job[i];
        if (c == CarriageReturn) continue;  // the LF after it ends the line
        if (c == LineFeed) {
            ++line;
            column = 0;
            continue;
        }
        if (c == FormFeed) {
            pages.emplace_back();
            line = 0;
            column = 0;
            continue;
        }
        if (column == Columns) {
            ++line;
            column = 0;
        }
        if (line >= LinesPerPage) {
            pages.emplace_back();
            line -= LinesPerPage;
        }
        std::vector<std::string>& page = pages.back();
        if (page.size() <= line) page.resize(line + 1);
        page[line].push_back(c);
        ++column;
    }
    // What follows the last form feed is a page only if it prints something.
    if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
    return pages;
}

struct PdfTypesetter::Font {
    cairo_font_face_t* face = nullptr;
    ~Font() {
        if (face) cairo_font_face_destroy(face);
    }
};

PdfTypesetter::PdfTypesetter() : font_(std::make_unique<Font>()) {
    if (!FcInit()) throw dos::DosError(dos::DeviceTimeout, NoFont);
    OwnedCharSet needed(FcCharSetCreate());
    for (int code = 0; code < 256; ++code) FcCharSetAddChar(needed.p, dos::cp437ToUnicode(static_cast<std::uint8_t>(code)));

    OwnedPattern wanted(FcPatternCreate());
    FcPatternAddString(wanted.p, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans Mono"));
    FcPatternAddString(wanted.p, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    FcPatternAddInteger(wanted.p, FC_SPACING, FC_MONO);
    FcPatternAddInteger(wanted.p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(wanted.p, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(wanted.p, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, wanted.p, FcMatchPattern);
    FcDefaultSubstitute(wanted.p);

    FcResult result = FcResultNoMatch;
    OwnedFontSet candidates(FcFontSort(nullptr, wanted.p, FcFalse, nullptr, &result));
    if (!candidates.p) throw dos::DosError(dos::DeviceTimeout, NoFont);
    // The best match that really is monospaced and draws every character a
    // job can hold; fontconfig's order alone would settle for a near miss.
    for (int i = 0; i < candidates.p->nfont; ++i) {
        FcPattern* font = candidates.p->fonts[i];
        int spacing = 0;
        FcCharSet* has = nullptr;
        FcBool scalable = FcFalse;
        if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch || spacing != FC_MONO) continue;
        if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetIsSubset(needed.p, has))
            continue;
        OwnedPattern chosen(FcFontRenderPrepare(nullptr, wanted.p, font));
        if (!chosen.p) continue;
        FcChar8* file = nullptr;
        if (FcPatternGetString(chosen.p, FC_FILE, 0, &file) == FcResultMatch)
            fontFile_ = reinterpret_cast<const char*>(file);
        font_->face = cairo_ft_font_face_create_for_pattern(chosen.p);
        if (cairo_font_face_status(font_->face) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(font_->face);
            font_->face = nullptr;
            continue;
        }
        return;
    }
    throw dos::DosError(dos::DeviceTimeout, NoFont);
}

PdfTypesetter::~PdfTypesetter() = default;

PageGrid PdfTypesetter::grid(const Paper& paper) const {
    OwnedSurface scratch(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    OwnedContext cr(cairo_create(scratch.p));
    useFont(cr.p, font_->face);
    cairo_set_font_size(cr.p, 1.0);
    cairo_font_extents_t unit {};
    cairo_font_extents(cr.p, &unit);
    cairo_text_extents_t zero {};
    cairo_text_extents(cr.p, "0", &zero);

    const double across = paper.width - 2 * Margin;
    const double down = paper.height - 2 * Margin;
    PageGrid g {};
    // Two columns to spare across, so the grid can start on a whole column.
    g.fontSize = std::min(across / ((Columns + 2) * zero.x_advance), down / LinesPerPage / LineSpacing);
    g.pitch = g.fontSize * LineSpacing;
    g.column = g.fontSize * zero.x_advance;
    // Centred across, on a whole number of columns from the page's edge, so
    // a reader that counts columns from there (pdftotext -fixed) counts the
    // job's own.
    g.left = std::floor((paper.width - Columns * g.column) / 2 / g.column) * g.column;
    g.baseline = Margin + g.fontSize * unit.ascent;
    return g;
}

sealed::WipedString PdfTypesetter::typeset(std::string_view job, const DocumentInfo& info) const {
    const auto pages = jobPages(job);
    sealed::WipedString pdf;
    OwnedSurface surface(cairo_pdf_surface_create_for_stream(appendToString, &pdf, info.paper.width, info.paper.height));
    cairo_pdf_surface_set_metadata(surface.p, CAIRO_PDF_METADATA_TITLE, info.title.c_str());
    cairo_pdf_surface_set_metadata(surface.p, CAIRO_PDF_METADATA_CREATOR, info.creator.c_str());
    {
        OwnedContext cr(cairo_create(surface.p));
        useFont(cr.p, font_->face);
        const PageGrid g = grid(info.paper);
        cairo_set_font_size(cr.p, g.fontSize);
        cairo_set_source_rgb(cr.p, 0, 0, 0);
        cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr.p);
        for (const auto& page : pages) {
            for (std::size_t row = 0; row < page.size(); ++row) {
                std::size_t characters = 0;
                const std::string text = lineToUtf8(page[row], characters);
                if (text.empty()) continue;
                const double baseline = g.baseline + static_cast<double>(row) * g.pitch;
                cairo_glyph_t* glyphs = nullptr;
                int glyphCount = 0;
                cairo_text_cluster_t* clusters = nullptr;
                int clusterCount = 0;
                cairo_text_cluster_flags_t flags {};
                const cairo_status_t mapped = cairo_scaled_font_text_to_glyphs(
                    scaled, g.left, baseline, text.data(), static_cast<int>(text.size()), &glyphs, &glyphCount,
                    &clusters, &clusterCount, &flags);
                if (mapped != CAIRO_STATUS_SUCCESS) typesetFailed(mapped);
                // Each character on its column, whatever the font's advances;
                // the clusters keep the text behind the glyphs for search and
                // copy.
                if (static_cast<std::size_t>(glyphCount) == characters) {
                    for (int i = 0; i < glyphCount; ++i) {
                        glyphs[i].x = g.left + i * g.column;
                        glyphs[i].y = baseline;
                    }
                }
                cairo_show_text_glyphs(cr.p, text.data(), static_cast<int>(text.size()), glyphs, glyphCount,
                                       clusters, clusterCount, flags);
                cairo_glyph_free(glyphs);
                cairo_text_cluster_free(clusters);
            }
            cairo_show_page(cr.p);
        }
        if (cairo_status(cr.p) != CAIRO_STATUS_SUCCESS) typesetFailed(cairo_status(cr.p));
    }
    cairo_surface_finish(surface.p);
    if (cairo_surface_status(surface.p) != CAIRO_STATUS_SUCCESS) typesetFailed(cairo_surface_status(surface.p));
    return pdf;
}

}  // namespace typeset
