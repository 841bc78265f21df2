// Rotation and row padding of a cropped side image (side_image.h).
//
// Buffers handed to RotateImage and FixWidth must come from std::malloc:
// both may replace the buffer by a new std::malloc block and std::free the
// old one. The Turn* functions write into a buffer the caller provides.
//
// Thread rules: pure functions over the caller's buffers.
#pragma once

#include <cstdint>

#include "scanner_lib/frame/params.h"
#include "scanner_lib/imaging/side_image.h"

namespace kx72 {

// Output width of a quarter turn: the old line count rounded up to 4.
constexpr int32_t QuarterTurnWidth(int32_t lines) {
    return lines <= 0 ? 0 : (lines + 3) / 4 * 4;
}

// Half turn: output pixel k is input pixel width * lines - 1 - k.
// dst: width x lines pixels, must not overlap src.
void TurnHalf(uint8_t* dst, const uint8_t* src, int32_t width, int32_t lines, int image_type);

// Quarter turn into dst of QuarterTurnWidth(lines) x width pixels (must not
// overlap src). Counter-clockwise (the top edge becomes the left edge): input
// (row i, column j) goes to (row j, column lines - 1 - i); clockwise: to
// (row width - 1 - j, column i). Columns lines .. new width - 1 are set to 0.
void TurnQuarter(uint8_t* dst, const uint8_t* src, int32_t width, int32_t lines, int image_type,
                 bool clockwise);

// Turns the image when settings.ROTATION is 90, 180 or 270 and the document
// is no larger than the limits that are set (WMIN_MM, HMIN_MM in mm, 0 = no
// limit; sizes from width, lines and dpi). 180 is a half turn; on the front
// (side 0) 90 turns counter-clockwise and 270 clockwise, on the rear (side 1)
// the other way round. A quarter turn swaps the dimensions (width rounded up
// to 4, new columns black). `image` is replaced by a new std::malloc block.
// Returns 1; -22 when the new buffer can't be had (image unchanged).
// Traces "RotateImage IN"/"RotateImage OUT", the size and the rotation.
int RotateImage(int side, const Params& settings, int image_type, int32_t& width, int32_t& lines,
                int dpi, uint8_t*& image);

// Pads every row to a width that is a multiple of 4 with black pixels; the
// buffer is replaced by a new std::malloc block. When memory runs out the
// image stays unpadded and "FixWidth NOT ENOUGH MEMORY!" is traced.
void FixWidth(uint8_t*& image, int32_t& width, int32_t lines, int image_type);

}  // namespace kx72
