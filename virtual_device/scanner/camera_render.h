// Turns a document side into the raw data a camera of the scanner sends.
//
// The document lies on a dark track with a margin on every side. A camera line
// runs across the document's width; the first line sent is the document's top
// line. Grey: one byte per pixel, lines of `pixels_per_line` bytes at the vertical
// scan resolution. Colour: records of four lines red, green, blue, green, each
// `pixels_per_line` bytes; the camera's single-colour lines run at the vertical
// scan resolution, so a record stands for two picture lines (the first green
// belongs to the first, the second green to the second).
// A mirrored camera sends every line from the document's right end to its left.
// A document placed at an angle is turned about its centre; the track margin grows by
// what the turn adds to its outline, so that every corner stays on the track.
#pragma once

#include <cstdint>
#include <vector>

#include "virtual_device/scanner/side_picture.h"

namespace kx72::virt {

struct CameraSetup {
    int horizontal_dpi = 200;
    int vertical_dpi = 200;
    bool colour = false;
    int light = 0;         // grey only: 1 red, 2 green, 3 blue light; else white
    int brightness = 128;  // 128 = as is
    bool mirrored = false;
    double skew_deg = 0;    // the document lies turned by this much (clockwise as seen)
    double line_mm = 0;     // the camera line's reach (0: the document's width and margins)
    int streak_pixel = -1;  // a dirty camera pixel: this pixel of every line, track included
    uint8_t streak_level = 70;
    bool operator==(const CameraSetup&) const = default;
};

struct RawSide {
    std::vector<uint8_t> data;
    uint16_t pixels_per_line = 0;
    uint32_t unit_bytes = 0;  // one grey line or one colour record: chunks end on these
};

inline constexpr double kTrackMarginMm = 5.0;
inline constexpr double kMaxLineMm = 219.0;
// The steepest angle a document may be placed at (SKEW= in the feed): a 200 mm cheque
// turned by it still fits the line with its margins.
inline constexpr double kMaxSkewDeg = 3.0;
inline constexpr double kMaxLengthMm = 360.0;
inline constexpr Rgb kTrackColour{18, 18, 22};

// The outline a document `width_mm` x `height_mm` turned by `skew_deg` covers.
void TurnedExtent(double width_mm, double height_mm, double skew_deg, double* across_mm,
                  double* along_mm);

// Pixels per camera line for a document whose outline is `width_mm` across (a turned
// document's extent), with the track margin on both sides.
uint16_t CameraLineWidth(double width_mm, int horizontal_dpi);

RawSide RenderSide(const SidePicture& picture, double width_mm, double height_mm,
                   const CameraSetup& setup);

}  // namespace kx72::virt
