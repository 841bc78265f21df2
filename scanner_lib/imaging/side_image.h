// Side images and the raw camera data they come from: the shared vocabulary of
// the imaging module (conversion, tone tables, edges and crop, rotation).
//
// Raw camera data, as ManageImg expects it for one document side
// (w = raw line width in pixels, see PlanConversion in convert.h):
//   * Grey (image types 0, 1, 2): consecutive lines of w bytes, first scanned
//     line first; n = data length / w lines. The first scanned line is the TOP
//     of the document.
//   * Colour (image type 4): consecutive records of 4 segments of w bytes each,
//     in the order red, green (first), blue, green (second); one record gives
//     two picture lines: line 2j = (R[j], G1[j], B[j]),
//     line 2j+1 = (R[j+1], G2[j], B[j]); the last record's line 2j+1 repeats
//     line 2j. The first record is the top of the document.
//   * Orientation choice 1: raw pixel x of a line is picture column x (left to
//     right as the document is seen). Orientation choice 0: every raw line is
//     mirrored, raw pixel x is picture column w - 1 - x.
//   * Resolution: a scan at G x H dots per inch gives grey lines at H lines
//     per inch and colour picture lines at H / 2 per inch (records at H / 4),
//     G pixels per inch along the line. The table of convert.h lists the scan
//     resolutions each requested DPI expects.
//
// Side image: `lines` rows of `width` pixels with no gap between rows, stored
// bottom-up (buffer row 0 is the bottom line of the picture, the last row its
// top line); pixel 0 of a row is the left end; 0 is black. One byte per pixel
// for the grey types, three bytes red, green, blue for colour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72 {

// Image types recorded by the scan engine with each document.
enum ImageType : int32_t {
    IMAGE_GREY_RED = 0,    // grey, white or red light
    IMAGE_GREY_GREEN = 1,  // grey, green light
    IMAGE_GREY_BLUE = 2,   // grey, blue light
    IMAGE_COLOUR = 4,      // 3 bytes red, green, blue
};

// True for the image types the imaging steps work on (0, 1, 2, 4).
constexpr bool IsHandledImageType(int type) {
    return type == IMAGE_GREY_RED || type == IMAGE_GREY_GREEN || type == IMAGE_GREY_BLUE ||
           type == IMAGE_COLOUR;
}

// Bytes per pixel of a handled image type.
constexpr int BytesPerPixel(int type) {
    return type == IMAGE_COLOUR ? 3 : 1;
}

// Bytes of a width x lines image of the given type; 0 for negative sizes.
constexpr size_t ImageBytes(int32_t width, int32_t lines, int type) {
    if (width <= 0 || lines <= 0) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(lines) *
           static_cast<size_t>(BytesPerPixel(type));
}

}  // namespace kx72
