// What the inside of the document says about the image: its grey levels (dark, light,
// blank), camera streaks, and how sharp its ink edges are. Everything is measured on
// the inside rectangle the outline gives (away from edges and corners), on a sampling
// grid of about a tenth of a millimetre for levels and a millimetre along streaks and edges,
// so that a 300 dpi side costs a small multiple of copying it.
#pragma once

#include <optional>
#include <vector>

#include "document_checks/grey_view.h"
#include "document_checks/outline.h"

namespace kx72::checks {

inline constexpr int kDarkLevel = 96;    // a pixel below it is dark
inline constexpr int kInkContrast = 48;  // ink: this far below the paper's level

struct ToneStats {
    double mean = 0;          // mean grey level
    double dark_percent = 0;  // share of pixels below kDarkLevel
    double ink_percent = 0;   // share of pixels kInkContrast below the paper
    int paper = 0;            // paper level (90th percentile)
    int ink = 0;              // darkest ink level (2nd percentile)
};

struct Streak {
    bool column;   // a column (along the feed) or a row
    double at_mm;  // from the document's left or top edge
};

ToneStats MeasureTone(const GreyView& g, const Outline& o);
std::vector<Streak> FindStreaks(const GreyView& g, const Outline& o);
// Mean width of the ink edges across the lines that keep at least `min_contrast`
// levels over a few pixels, in mm; nothing when there is none.
std::optional<double> InkEdgeWidthMm(const GreyView& g, const Outline& o, int min_contrast);
// The widest edge the measurement tells apart (its window), in mm.
double WidestInkEdgeMm(const GreyView& g);

}  // namespace kx72::checks
