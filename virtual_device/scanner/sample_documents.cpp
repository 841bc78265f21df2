/*
 * Draws the built-in documents as functions of position, with no stored pixels; one table of
 * specifications supplies both the feed entries and the pictures. SampleFeed() writes each
 * specification into document keys, and SamplePicture() later turns those keys back into a
 * SamplePage, the SAMPLE index being the link between the two. The renderer then asks
 * SamplePage::At() for the colour at one point after another, and lettering is tested dot by dot
 * through OnText() and FindGlyph(). Size and codeline keys in the document override the table, so
 * a feed can vary a sample without new drawing code.
 */
#include "virtual_device/scanner/sample_documents.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

namespace kx72::virt {
namespace {

// 5 x 7 dot glyphs: seven rows, bit 4 is the leftmost dot.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};

// Characters without an entry here, such as the space, '=', J or Q, come out as a blank cell of
// normal width. In a row, 0x1F sets all five dots and 0x04 just the middle one.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
    {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
};

// Lower-case letters share the upper-case glyphs. The cast to unsigned char is needed because
// toupper is undefined for negative char values.
const Glyph* FindGlyph(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// True when (x, y) falls on a dot of `text` set at (left, top) with glyphs of
// `height` mm (cell: 6 x 8 dots).
bool OnText(const std::string& text, double left, double top, double height, double x, double y) {
    const double dot = height / 7.0;
    // Points left of the text are refused before the divisions below, since a cast to int rounds
    // toward zero and would put a small negative offset in cell 0.
    if (y < top || y >= top + height || x < left) return false;
    const int cell = static_cast<int>((x - left) / (6 * dot));
    if (cell >= static_cast<int>(text.size())) return false;
    // Columns 0 to 4 hold dots and column 5 is the gap to the next character. With a height of 3.5
    // a dot is 0.5 mm and a cell 3 mm: 7.2 mm from the left is cell 2, column 14 - 12 = 2, the
    // middle dot of the third character.
    const int col = static_cast<int>((x - left) / dot) - cell * 6;
    const int row = static_cast<int>((y - top) / dot);
    if (col > 4 || row > 6) return false;
    const Glyph* g = FindGlyph(text[static_cast<std::size_t>(cell)]);
    return g && (g->rows[static_cast<std::size_t>(row)] >> (4 - col) & 1);
}

struct Style {
    Rgb paper, ink, accent;
    const char* title;
};

constexpr Rgb kBlack{20, 20, 30};

// One side of a sample, measured in millimetres. At() tests the shapes in order and returns on the
// first hit, so an earlier shape covers a later one and paper is what is left.
class SamplePage : public SidePicture {
  public:
    SamplePage(std::size_t sample, const Style& style, double width, double height, int side,
               std::string codeline)
        : sample_(sample),
          style_(style),
          width_(width),
          height_(height),
          side_(side),
          codeline_(std::move(codeline)) {}

    Rgb At(double x, double y) const override {
        // Asymmetric corner mark: a filled right triangle near the top-left corner, on
        // paper (a triangle in the corner itself would read as a folded corner).
        if (x > 4.0 && y > 4.0 && x + y < 18.0) return style_.accent;
        // Side letter, large, below the triangle.
        if (OnText(side_ == 0 ? "F" : "R", 4.0, 16.0, 14.0, x, y)) return style_.accent;
        // Thin frame 2 mm inside the edge.
        const bool frame_x = std::fabs(x - 2.0) < 0.25 || std::fabs(x - (width_ - 2.0)) < 0.25;
        const bool frame_y = std::fabs(y - 2.0) < 0.25 || std::fabs(y - (height_ - 2.0)) < 0.25;
        if ((frame_x && y > 2.0 && y < height_ - 2.0) || (frame_y && x > 2.0 && x < width_ - 2.0))
            return style_.ink;
        if (side_ == 0) {
            if (OnText(style_.title, 24.0, 5.0, 5.0, x, y)) return style_.ink;
            // Amount box at the top right and two writing lines.
            const bool box_x = x > width_ - 48.0 && x < width_ - 8.0;
            const bool box_y = y > 14.0 && y < 24.0;
            if (box_x && box_y &&
                (std::fabs(y - 14.2) < 0.2 || std::fabs(y - 23.8) < 0.2 ||
                 std::fabs(x - (width_ - 47.8)) < 0.2 || std::fabs(x - (width_ - 8.2)) < 0.2))
                return style_.ink;
            for (double line_y : {height_ * 0.45, height_ * 0.6})
                if (std::fabs(y - line_y) < 0.15 && x > 24.0 && x < width_ - 10.0)
                    return style_.ink;
            // The codeline, in the clear band at the bottom.
            if (OnText(codeline_, 12.0, height_ - 11.0, 3.5, x, y)) return kBlack;
        } else {
            if (OnText("ENDORSE HERE", 24.0, 8.0, 4.0, x, y)) return style_.ink;
            if (std::fabs(y - height_ * 0.35) < 0.15 && x > 24.0 && x < width_ * 0.7)
                return style_.ink;
        }
        return style_.paper;
    }

    // RenderCache reuses a drawn side for an equal name, so whatever At() depends on must show up
    // here; the style follows from the sample index. %a writes the sizes exactly, so two sizes
    // that differ slightly do not share a name. The codeline is appended outside the fixed buffer
    // and may have any length.
    std::string Identity() const override {
        char text[96];
        std::snprintf(text, sizeof text, "sample %zu side %d %a x %a mm, codeline ", sample_, side_,
                      width_, height_);
        return text + codeline_;
    }

  private:
    std::size_t sample_;
    Style style_;
    double width_, height_;
    int side_;
    std::string codeline_;
};

struct SampleSpec {
    const char* name;
    double width_mm, height_mm;
    const char* codeline;
    const char* font;
    const char* stripe;
    Style style;
};

// The position in this table is the SAMPLE key, so reordering changes which picture a feed entry
// names. The virtual scanner also falls back on entries 0 and 1 for a document with no picture of
// its own.
const SampleSpec kSamples[] = {
    {"cheque-e13b",
     175,
     80,
     "<021000021< 123456789: 0042",
     "E13B",
     "",
     {{236, 242, 252}, {40, 60, 140}, {180, 30, 40}, "KX72 BANK"}},
    {"cheque-cmc7",
     175,
     80,
     "<0012345<0123456789012>000123456789:",
     "CMC7",
     "",
     {{238, 250, 232}, {30, 100, 50}, {40, 40, 170}, "KX72 SAVINGS"}},
    {"passbook",
     150,
     105,
     "",
     "",
     "0123456789=PASSBOOK=0001",
     {{250, 244, 226}, {120, 70, 30}, {20, 120, 120}, "KX72 PASSBOOK"}},
};

}  // namespace

std::vector<FeedDocument> SampleFeed() {
    std::vector<FeedDocument> feed;
    for (std::size_t i = 0; i < std::size(kSamples); ++i) {
        const SampleSpec& s = kSamples[i];
        FeedDocument d;
        d.name = s.name;
        d.keys["SAMPLE"] = std::to_string(i);
        d.keys["WIDTH_MM"] = std::to_string(static_cast<int>(s.width_mm));
        d.keys["HEIGHT_MM"] = std::to_string(static_cast<int>(s.height_mm));
        d.keys["CODELINE"] = s.codeline;
        // An empty font or stripe leaves its key out, while CODELINE is written even when empty.
        if (*s.font) d.keys["MICRFONT"] = s.font;
        if (*s.stripe) d.keys["STRIPE"] = s.stripe;
        feed.push_back(std::move(d));
    }
    return feed;
}

std::unique_ptr<SidePicture> SamplePicture(const FeedDocument& document, int side) {
    const std::string sample = document.Get("SAMPLE");
    if (sample.empty()) return nullptr;
    const auto index = static_cast<std::size_t>(std::atoi(sample.c_str()));
    // A negative index has become a huge unsigned number above and is refused here too.
    if (index >= std::size(kSamples)) return nullptr;
    const SampleSpec& s = kSamples[index];
    return std::make_unique<SamplePage>(index, s.style, document.GetNumber("WIDTH_MM", s.width_mm),
                                        document.GetNumber("HEIGHT_MM", s.height_mm), side,
                                        document.Get("CODELINE", s.codeline));
}

}  // namespace kx72::virt
