// Test cheques made in code: clean documents of several designs as the scanner's camera
// sees them (on the dark track, cut to the document's bounding box with a little track
// around it), and the defects the checks look for, each with its true size so that the
// measurements can be scored.
#pragma once

#include <cstdint>
#include <vector>

#include "include/kx72/kx72checks.h"

namespace kx72::test {

struct ChequeDefects {
    double skew_deg = 0;
    // Folded corner: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left; legs along
    // the long edge and along the short one.
    int fold_corner = -1;
    double fold_along_mm = 0, fold_across_mm = 0;
    // Torn edge: 0 top, 1 right, 2 bottom, 3 left; a bite `tear_depth_mm` deep and
    // `tear_width_mm` wide, its middle at `tear_at` (0..1) along the edge.
    int tear_edge = -1;
    double tear_depth_mm = 0, tear_width_mm = 12, tear_at = 0.5;
    // A second cheque under this one, shifted right and down by these (either may be 0).
    bool piggyback = false;
    double piggyback_dx_mm = 0, piggyback_dy_mm = 0;
    // Tones: 1 as designed; dark multiplies every level, light fades towards white.
    double dark = 1, light = 1;
    double ink = 1;  // share of the design's ink strokes printed (0: a blank side)
    // A camera streak: a column of one level over the whole image, track included.
    int streak_column = -1;  // pixels from the image's left; -1 none
    int streak_level = 60, streak_width = 1;
    int blur = 0;  // box blur width in pixels (0 or 1: sharp)
};

struct ChequeRecipe {
    int design = 0;  // 0..kDesigns-1
    double width_mm = 175, height_mm = 80;
    int dpi = 200;
    bool colour = false;
    unsigned seed = 1;
    ChequeDefects defects;
    // Cut exactly to the outline (no track around it): a picture for the virtual
    // device's feed, which lays it over the document's size on paper.
    bool exact_cut = false;
};

inline constexpr int kDesigns = 4;

struct ChequeImage {
    std::vector<uint8_t> pixels;  // top row first
    int width = 0, height = 0, channels = 1, dpi = 200;
    double doc_centre_x = 0, doc_centre_y = 0;  // the (top) document's centre, pixels
    kxcSide Side() const {
        kxcSide s{};
        s.pixels = pixels.data();
        s.width = width;
        s.height = height;
        s.stride = width * channels;
        s.channels = channels;
        s.dpi_x = s.dpi_y = dpi;
        return s;
    }
};

ChequeImage MakeCheque(const ChequeRecipe& recipe);

// Writes `image` as a baseline TIFF (uncompressed, grey or RGB) for the virtual
// device's feed. False when the file cannot be written.
bool WriteTiff(const ChequeImage& image, const char* path);

}  // namespace kx72::test
