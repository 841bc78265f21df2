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
    bool operator==(const CameraSetup&) const = default;
};

struct RawSide {
    std::vector<uint8_t> data;
    uint16_t pixels_per_line = 0;
    uint32_t unit_bytes = 0;  // one grey line or one colour record: chunks end on these
};

inline constexpr double kTrackMarginMm = 5.0;
inline constexpr double kMaxLineMm = 219.0;
inline constexpr double kMaxLengthMm = 360.0;
inline constexpr Rgb kTrackColour{18, 18, 22};

// Pixels per camera line for a document `width_mm` wide.
uint16_t CameraLineWidth(double width_mm, int horizontal_dpi);

RawSide RenderSide(const SidePicture& picture, double width_mm, double height_mm,
                   const CameraSetup& setup);

}  // namespace kx72::virt
