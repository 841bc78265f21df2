// The document's outline on a side image: where paper meets the dark track along each
// edge, the straight edges fitted through it, and what the outline says about the
// document (size, skew, missing corners, notches, a second document's step).
//
// Each edge is a profile: for every column (top, bottom) or row (left, right) the first
// paper pixel met coming in from that side. A straight line is fitted through the
// profile by consensus (the line most profile points agree with), so a folded corner, a
// notch or a second document's step along an edge does not tilt it; everything that
// lies inward of the line is missing paper.
#pragma once

#include <array>
#include <vector>

#include "document_checks/grey_view.h"

namespace kx72::checks {

struct EdgeLine {
    double a = 0, b = 0;  // top/bottom: y = a + b x; left/right: x = a + b y (pixels)
    int inliers = 0;
    double At(double t) const { return a + b * t; }
};

enum Corner { kTopLeft, kTopRight, kBottomRight, kBottomLeft };
enum Edge { kTop, kRight, kBottom, kLeft };

struct CornerLoss {
    double leg_along_mm = 0;   // along the top or bottom edge
    double leg_across_mm = 0;  // along the left or right edge
    double fill = 0;           // missing area / (leg x leg): a fold 0.5, a step 1
    double Larger() const { return leg_along_mm > leg_across_mm ? leg_along_mm : leg_across_mm; }
    double Smaller() const { return leg_along_mm < leg_across_mm ? leg_along_mm : leg_across_mm; }
    bool IsStep() const;  // the rectangular gap a second document leaves, not a fold
};

struct Outline {
    bool found = false;
    int threshold = 0;    // grey level between track and paper
    double width_mm = 0;  // along the rows
    double height_mm = 0;
    double skew_deg = 0;  // of the long edges, signed
    std::array<CornerLoss, 4> corners{};
    double notch_mm = 0;  // deepest notch along an edge, corners left out
    Edge notch_edge = kTop;
    // Inside rectangle of the paper, away from the edges (pixels, inclusive).
    int inner_x0 = 0, inner_x1 = -1, inner_y0 = 0, inner_y1 = -1;
};

Outline FindOutline(const GreyView& image);

}  // namespace kx72::checks
