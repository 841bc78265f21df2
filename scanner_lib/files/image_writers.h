// The single-image writers. Each takes a side image as the imaging steps leave
// it: `h` rows of `w` pixels stored bottom-up (buffer row 0 is the bottom line of
// the picture), 1 byte per pixel (grey) or 3 bytes red, green, blue (colour).
// Each returns 1 when the whole file was written and 0 otherwise. A file is
// written beside its path and put in its place only when complete (see
// StagedFile), so a failure leaves no partial file and an existing file at the
// path as it was. The libtiff writers that append a page to an existing file
// write it in place: on failure that file is left as libtiff left it.
// Sizes of 0 or less and a null image are refused (0, nothing written).
// All writers are reentrant: they share no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner_lib/frame/image_vocabulary.h"

namespace kx72 {

// Raw bytes: w x h (x 3 for colour) bytes exactly as stored, buffer row 0 first.
int saveRaw(const char* path, int w, int h, bool colour, const uint8_t* image);

// Windows bitmaps: 8-bit grey with a 256-grey palette, 4-bit grey with 16 greys
// (15 x i, so the lightest is 225), 24-bit colour (blue, green, red).
int saveBitmap(const char* path, int w, int h, const uint8_t* image, int dpi);
int saveBitmap16(const char* path, int w, int h, const uint8_t* image, int dpi);
int saveColorBitmap(const char* path, int w, int h, const uint8_t* image, int dpi);

// Uncompressed single-strip TIFF written by the library itself: 8-bit grey,
// 4-bit grey (width rounded down to even, needs w >= 2) and 24-bit RGB.
int saveTiff8(const char* path, int w, int h, const uint8_t* image, int dpi);
int saveTiff16(const char* path, int w, int h, const uint8_t* image, int dpi);
int saveColorTiff(const char* path, int w, int h, const uint8_t* image, int dpi);

// JPEG/JFIF (libjpeg, baseline) at `quality`, density `dpi` dots per inch.
int saveJpeg(int imageType, const char* path, int w, int h, int quality, const uint8_t* image,
             int dpi);

// How a JPEG file's Huffman tables are made: the standard ones (saveJpeg), or tables
// made for the picture by a second pass over its coefficients: a smaller file that
// decodes to the same pixels, for more CPU (the JPEGOPTIMIZE setting).
enum class HuffmanTables { kStandard, kOptimised };
int SaveJpegFile(int imageType, const char* path, int w, int h, int quality, const uint8_t* image,
                 int dpi, HuffmanTables tables);

// TIFF with JPEG compression (libtiff), kind = `photometric` + 6:
//   6 append YCbCr, 7 new file YCbCr, 8 append RGB, 9 new file RGB; other kinds fail.
// `quality` outside 10..100 means 50.
int saveTiffJpeg(int imageType, const char* path, int w, int h, int quality, const uint8_t* image,
                 int photometric, int dpi);

// Bilevel TIFF with CCITT Group 4 (libtiff, appending a page when the file
// exists). Grey pixels above `threshold` become white (bit 0), the others black
// (bit 1); `threshold` outside 0..255 means 150. Rows are padded to a multiple of
// 8 pixels with black. Photometric is MinIsWhite, so 0 bits read white everywhere.
int saveTiffG4(const char* path, int w, int h, int threshold, const uint8_t* image, int dpi);

// The libtiff writers share one dispatcher by kind number:
//   3 append/none, 4 append/G4, 5 new/G4, 6-9 the JPEG kinds above.
// `level` is the JPEG quality (6-9) or the threshold (4, 5).
int SaveTiffKind(int kind, bool colour, const char* path, int w, int h, int level,
                 const uint8_t* image, int dpi);

}  // namespace kx72
