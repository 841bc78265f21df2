// Resolution conversion: raw camera data of one side into a side image (see
// side_image.h for both layouts) at the requested DPI, through the side's tone
// tables (tone_tables.h).
//
// The scan resolutions G x H that each requested DPI expects are the table of
// ScanResolutionFor (image_vocabulary.h). The raw line width w the conversion
// reads (w0 = the device's pixels per scan line, handed in as `width`):
//
//   DPI  100, 200       300, 500, 600   400
//   w    w0 * G / 200   w0 * G / 300    w0
//
// (flag = the REALVERTICALDPI setting; integer arithmetic, left to right.)
// Grey: n = data length / w lines. Colour: records of 4w bytes, n = 2 x records
// picture lines. Final sizes (width x lines):
//
//   DPI  grey                           colour, flag 0                 colour, flag 1
//   100  w/2 x n/2                      w/2 x n/2                      w/2 x n/2
//   200  w x n                          w x n                          w x n
//   300  w x n                          w x n                          w x n
//   400  flag 0: 2w x 2n; 1: 4w/3 x n   2w x 2n                        4w/3 x n
//   500  (2w/6)*5 x (n/6)*5             (2w/6)*5 x (2n/6)*5            5w/3 x n
//   600  2w x n                         2w x 2n                        2w x n
//
// Thread rules: the functions are pure over their buffers and the tone tables
// they are handed; ManageImg without tables reads the process-wide set
// (tone_tables.h: build it first, on the same thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner_lib/imaging/side_image.h"
#include "scanner_lib/imaging/tone_tables.h"

namespace kx72 {

// Orientation choices of ManageImg.
inline constexpr int ORIENT_HALF_TURN = 0;   // raw lines are mirrored
inline constexpr int ORIENT_LINES_ONLY = 1;  // raw lines are not mirrored

// What a conversion reads and writes. Sizes in pixels and bytes.
struct ConversionPlan {
    int32_t raw_width = 0;    // w: pixels per raw line (per segment for colour)
    int32_t raw_lines = 0;    // n: grey lines, or colour picture lines (2 x records)
    int32_t final_width = 0;  // width of the converted image
    int32_t final_lines = 0;  // lines of the converted image
    size_t output_bytes = 0;  // bytes the conversion needs in the output buffer
                              // (the largest stage it writes there, >= final size)
    size_t work_bytes = 0;    // its own work buffer (0 when none is needed)
};

// Computes the plan of a conversion without doing it. `scan_dpi_x` is G,
// `device_width` is w0, `raw_len` the raw data length in bytes.
// Returns 1; -12 for a DPI other than 100..600 in steps of 100, or when the
// raw line width comes out 0 or less (or absurdly large); image types other
// than 0, 1, 2, 4 give 1 and an empty plan (the conversion does nothing).
int PlanConversion(int scan_dpi_x, int dpi, int64_t raw_len, int image_type, int32_t device_width,
                   int real_vertical_dpi, ConversionPlan& plan);

// Converts the raw data of one side into `out` (rows bottom-up, upright,
// unmirrored) and applies the side's tables of `tone_tables`.
//   orientation        0: raw lines mirrored (half turn); 1: not mirrored
//   side               1 front, 0 rear (selects the tone tables)
//   scan_dpi_x/_y      scan resolution G x H (H is not needed by the steps)
//   dpi                requested resolution 100..600
//   raw_len, raw       raw camera data, read only
//   out, out_capacity  output buffer and its size in bytes; it must hold
//                      PlanConversion's output_bytes
//   image_type         0, 1, 2 grey; 4 colour; other types: return 1, no work
//   width              in: device pixels per scan line w0; out: final width
//   lines              out: final lines
//   real_vertical_dpi  the REALVERTICALDPI setting
// Returns 1; -12 unsupported DPI, orientation other than 0/1, unusable line
// width; -22 output buffer missing or smaller than needed (nothing written),
// or the work buffer can't be had. Traces "ManageImg IN"/"ManageImg OUT".
int ManageImg(int orientation, int side, int scan_dpi_x, int scan_dpi_y, int dpi, int64_t raw_len,
              const uint8_t* raw, uint8_t* out, size_t out_capacity, int image_type, int32_t& width,
              int32_t& lines, int real_vertical_dpi, const ToneTables& tone_tables);
// The same with the process-wide tone tables.
int ManageImg(int orientation, int side, int scan_dpi_x, int scan_dpi_y, int dpi, int64_t raw_len,
              const uint8_t* raw, uint8_t* out, size_t out_capacity, int image_type, int32_t& width,
              int32_t& lines, int real_vertical_dpi);

// ---- Line assembly and resampling primitives --------------------------------
// Each traces its name + " IN" / " OUT" at level 7. `dst` must hold the size
// given; sources are read only within their given size. "Last row first":
// dst row k is source row rows - 1 - k.

// Copies `rows` rows of `row_bytes` bytes (any pixel size); with
// `last_row_first` in reverse row order. dst: row_bytes x rows.
void memcpySpecial(uint8_t* dst, const uint8_t* src, int32_t row_bytes, int32_t rows,
                   bool last_row_first);
// Grey, last row first, every row mirrored. dst: width x rows.
void memcpySpecialRotate(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);
// Grey, last row first, every pixel written twice. dst: 2 width x rows.
void memcpySpecial600(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);
// Grey, last row first, mirrored, every pixel twice. dst: 2 width x rows.
void memcpySpecialRotate600(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);
// Colour records (4 x width bytes each) to RGB picture lines, last line first.
// dst: width x (2 records) pixels of 3 bytes.
void memcpySpecialColor(uint8_t* dst, const uint8_t* raw, int32_t width, int32_t records);
// The same with every line mirrored.
void memcpySpecialRotateColor(uint8_t* dst, const uint8_t* raw, int32_t width, int32_t records);

// In place: keeps every second pixel of every second row; ceil(rows / 2) rows
// at a stride of width / 2 pixels.
void memcpyReduce100(uint8_t* image, int32_t width, int32_t rows);
void memcpyReduceColor100(uint8_t* image, int32_t width, int32_t rows);
// In place: drops rows and pixels whose index is a multiple of 6; leaves
// (rows / 6) * 5 rows of (width / 6) * 5 pixels.
void memcpyReduce500(uint8_t* image, int32_t width, int32_t rows);
void memcpyReduceColor500(uint8_t* image, int32_t width, int32_t rows);
// Doubles both ways with interpolation. dst: 2 width x 2 rows pixels.
void memcpyExpand400(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);
void memcpyExpandColorX2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);
// Width x 4/3 with interpolation, rows unchanged. dst: (width * 4) / 3 x rows
// pixels; a row's pixel beyond that stride is never written.
void memcpyExpand300x400(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);
void memcpyExpandColor300x800(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);
// Colour width x 5/3. dst: (width * 5) / 3 x rows pixels (same rule).
void memcpyExpandColor300x1000(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);
// Colour width x 2 with interpolation. dst: 2 width x rows pixels.
void memcpyExpandColor300x1200(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows);

}  // namespace kx72
