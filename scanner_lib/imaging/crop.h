// Edge finding and cropping of a converted side image (side_image.h): the
// camera sees the document against a dark background, so the searches count
// bright samples along sample lines and CropXY cuts the image down to the
// rectangle between the edges found.
//
// Every search takes the image type, the image (`lines` rows of `width`
// pixels, bottom-up), the CUTTHRESHOLD, CUTSTEPY (mm), DPI and
// CUTCOLORCOMPONENT settings. A sample counts as bright when its value is
// above the threshold; a sample line counts as document when
// (bright * 100) / samples > 10. Colour images are sampled on byte
// `colour_component` of each pixel (values outside 0..2 sample red). Image
// types other than 0, 1, 2, 4 give the values of a search that was not run:
// x_end = width, x_start = 0, cut_start = 0, cut_end = 0.
//
// Thread rules: pure functions over the caller's buffer.
#pragma once

#include <cstdint>

#include "scanner_lib/imaging/side_image.h"

namespace kx72 {

// Direction of FindX2.
inline constexpr int EDGE_RIGHT = 0;  // returns x_end, the first column after the document
inline constexpr int EDGE_LEFT = 1;   // returns x_start, the first column of the document

// Right edge (direction 0): samples every fifth row, tests columns from
// width - 1 down to width / 4 + 1; the first column that counts gives
// min(x + 1, width - 1), none gives width - 1.
// Left edge (direction 1): tests columns 0 .. 3 * (width / 4) - 1; the first
// that counts gives max(x - 1, 0), none gives 0. Traces "FindX2 IN".
int32_t FindX2(int direction, int image_type, const uint8_t* image, int32_t lines, int32_t width,
               int threshold, int step_y_mm, int dpi, int colour_component);

// Bottom edge: rows to drop at the start of the buffer. Tests rows 0, g, 2g,
// ... below lines / 4 (g = half a millimetre of rows), sampling a pixel every
// `step_y_mm` millimetres; the first row r that counts gives max(r - g, 0),
// none gives 0. Traces "FindY2 IN".
int32_t FindY2(int image_type, const uint8_t* image, int32_t lines, int32_t width, int threshold,
               int step_y_mm, int dpi, int colour_component);

// Top edge: rows to drop at the end of the buffer. Tests whole rows from
// lines - 1 down to lines / 8 + 1; the first row r that counts gives
// lines - (r + 1), none gives 0. Traces "FindY1 IN".
int32_t FindY1(int image_type, const uint8_t* image, int32_t lines, int32_t width, int threshold,
               int step_y_mm, int dpi, int colour_component);

// Cuts the image in place to buffer rows cut_start .. lines - cut_end - 1 and
// columns x_start .. x_start + cw4 - 1, cw4 = (x_end - x_start) rounded down
// to a multiple of 4; the kept block is packed at the start of the buffer
// and the rest of the old lines x width area is cleared to 0.
//   width      in: image width; out: cw4
//   cut_start, cut_end  in: the edge results; out: the rows actually dropped.
//              When they would drop every row they are reduced so that one
//              row stays (the row at cut_start, or the last row).
//   x_start, x_end  limited to the image; when fewer than 4 columns lie
//              between them, 4 columns from x_start are kept (all columns of
//              an image narrower than 4), never a zero or negative width.
// The caller then subtracts the returned cut_start and cut_end from its line
// count. Returns 1 (also for image types it leaves alone); no memory is
// needed. Traces "CropXY IN" and "CropXY OUT".
int CropXY(int image_type, uint8_t* image, int32_t& width, int32_t lines, int32_t& cut_start,
           int32_t x_start, int32_t x_end, int32_t& cut_end);

}  // namespace kx72
