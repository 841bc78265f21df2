// Writing side images to files: the writer the document thread calls, and the
// body of the export kxSaveFormat.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner_lib/frame/image_vocabulary.h"
#include "scanner_lib/frame/params.h"

namespace kx72 {

// Size of a path buffer that holds any image path: a folder of up to 511
// characters, "/", a file name of up to 63 characters, the 4-character
// extension and the NUL.
inline constexpr size_t kImagePathSize = 511 + 1 + 63 + 4 + 1;

// Writes one side image in the format of its side's settings.
//   path, pathSize  out: "<DIRECTORY>/<name>.<ext>", the name being the side's
//                   FORMATNAME pattern formatted with `counter` (at most 63
//                   characters); left untouched for codes 0 and 10.
//   settings        the parameter block (only this side's Cameras, SUBFORMAT and
//                   FORMATNAME slots, DIRECTORY, DPI and TIFFPHOTOMETRIC are read).
//   side            0 = front slot, 1 = rear slot.
//   imageType       4 = 24-bit colour (3 bytes R, G, B), other = 8-bit grey.
//   w, h, image     h rows of w pixels, stored bottom-up, no row padding.
// Returns the elapsed milliseconds (0 or more) on success and for codes 0 and 10;
// -12 for code 3, codes above 10 and TIFF G4 of a colour image (nothing written);
// -3 when the file can't be written completely (no partial file is left), when
// the path does not fit `pathSize` (`path` is then left empty), the pattern is
// not a safe name format, the side is not 0 or 1, or the image is empty.
// Reentrant; files are opened and closed within the call.
int SaveImageFile(char* path, size_t pathSize, const Params& settings, int counter, int side,
                  int imageType, int w, int h, const uint8_t* image);

// The body of kxSaveFormat: SaveImageFile on a private copy of GBL_params with
// `format` in the side's format slot, `subformat` (when above 0, low 8 bits) in
// its sub-format slot and `pattern` (when not null) in its name slot.
// Returns as SaveImageFile, or -100 for a null path or a path that does not fit
// its `pathSize` bytes (nothing written, `path` left empty), -103 for a pattern
// that is not a safe name format or longer than 79 characters, -105 for a side
// other than 0 and 1. The export hands in KXLIB_SAVE_PATH_SIZE.
int SaveFormat(char* path, size_t pathSize, int format, int subformat, const char* pattern,
               int counter, int side, int imageType, int w, int h, const uint8_t* image);

}  // namespace kx72
