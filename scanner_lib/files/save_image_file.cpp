/*
 * Saves one scanned image in the format configured for its side of the sheet and reports how long
 * that took. Both entry points end in SaveSide, which checks side and format, has BuildPath
 * compose the file name in the caller's buffer, then hands that path to the writer WriteFormat
 * picks. SaveImageFile uses the settings it is given, while SaveFormat works on a copy of the
 * global ones with format, subformat and name pattern replaced for one side.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/platform/ticks.h"
#include "scanner_lib/files/image_files.h"
#include "scanner_lib/files/image_writers.h"
#include "scanner_lib/frame/name_format.h"
#include "scanner_lib/frame/result_codes.h"

namespace kx72 {
namespace {

constexpr size_t kNameSize = 64;  // file names are cut to 63 characters

const char* ExtensionOf(int format) {
    switch (format) {
        case FMT_RAW:
            return "raw";
        case FMT_BMP:
        case FMT_BMP16:
            return "bmp";
        case FMT_JPEG:
            return "jpg";
        default:
            return "tif";  // 4, 7, 8, 9
    }
}

// Copies a fixed-size text field that may lack its NUL.
template <size_t N>
void CopyField(char (&out)[N], const char* field, size_t fieldSize) {
    // Stopping at N - 1 leaves room for the NUL, so a field filled to its last byte loses that
    // byte when `out` is the same size.
    const size_t length = strnlen(field, std::min(fieldSize, N - 1));
    std::memcpy(out, field, length);
    out[length] = '\0';
}

// The two failures stay apart because SaveSide reports a bad pattern as a write error, but a long
// path with the code its caller chose.
enum class PathBuilt { kOk, kBadPattern, kTooLong };

// "<folder>/<pattern formatted with counter>.<ext>" into `path`, only when it fits
// `pathSize` with its NUL; a path that does not fit leaves `path` empty.
PathBuilt BuildPath(char* path, size_t pathSize, const Params& settings, int side, int counter,
                    const char* extension) {
    char pattern[sizeof settings.FORMATNAME[0]];
    CopyField(pattern, settings.FORMATNAME[side], sizeof settings.FORMATNAME[side]);
    if (!IsSafeNameFormat(pattern)) return PathBuilt::kBadPattern;
    char name[kNameSize];
    std::snprintf(name, sizeof name, pattern, counter);  // checked above: one int conversion
    char folder[sizeof settings.DIRECTORY];
    CopyField(folder, settings.DIRECTORY, sizeof settings.DIRECTORY);
    if (folder[0] == '\0') std::strcpy(folder, ".");  // no folder: the current one, not "/"
    // Tested only after the pattern, so a bad pattern is reported first and leaves `path`
    // untouched.
    if (path == nullptr || pathSize == 0) return PathBuilt::kTooLong;
    char whole[kImagePathSize];
    const int length = std::snprintf(whole, sizeof whole, "%s/%s.%s", folder, name, extension);
    // snprintf returns the length without the NUL, hence >=: a path of 20 characters needs a
    // `pathSize` of at least 21.
    if (length < 0 || size_t(length) >= pathSize || size_t(length) >= sizeof whole) {
        path[0] = '\0';
        return PathBuilt::kTooLong;
    }
    std::memcpy(path, whole, size_t(length) + 1);
    return PathBuilt::kOk;
}

// Runs the writer of `format`; 1 written, 0 failed.
int WriteFormat(int format, const Params& settings, int side, const char* path, int imageType,
                int w, int h, const uint8_t* image) {
    const bool colour = IsColourImage(imageType);
    const int sub = settings.SUBFORMAT[side];
    const int dpi = settings.DPI;
    switch (format) {
        case FMT_RAW:
            return saveRaw(path, w, h, colour, image);
        case FMT_BMP:
        case FMT_BMP16:
            // Colour is decided first: both BMP codes then share one writer, and the 8 or 16
            // choice matters for grey images only.
            if (colour) return saveColorBitmap(path, w, h, image, dpi);
            return format == FMT_BMP ? saveBitmap(path, w, h, image, dpi)
                                     : saveBitmap16(path, w, h, image, dpi);
        case FMT_TIFF_G4:
            // `sub` is the black and white threshold here but the quality for TIFF JPEG below.
            // This writer opens its file for appending, so saving again under the same name adds a
            // page.
            return saveTiffG4(path, w, h, sub, image, dpi);
        case FMT_JPEG:
            return SaveJpegFile(
                imageType, path, w, h, sub, image, dpi,
                settings.JPEGOPTIMIZE == 1 ? HuffmanTables::kOptimised : HuffmanTables::kStandard);
        case FMT_TIFF:
        case FMT_TIFF16:
            if (colour) return saveColorTiff(path, w, h, image, dpi);
            return format == FMT_TIFF ? saveTiff8(path, w, h, image, dpi)
                                      : saveTiff16(path, w, h, image, dpi);
        case FMT_TIFF_JPEG:
            // TIFFPHOTOMETRIC also picks append or new file: 0 to 3 become kinds 6 to 9, so 2
            // appends with RGB and 3 starts a new RGB file. Other values match no kind and the
            // save fails.
            return saveTiffJpeg(imageType, path, w, h, sub, image, settings.TIFFPHOTOMETRIC, dpi);
        default:
            return 0;
    }
}

}  // namespace

namespace {

// SaveImageFile with the result of a path that does not fit the caller's buffer.
int SaveSide(char* path, size_t pathSize, const Params& settings, int counter, int side,
             int imageType, int w, int h, const uint8_t* image, int pathTooLong) {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from
    // 0xFFFFFFF0 to 0x10 gives 32 ms.
    const uint32_t start = platform::TickMs();
    if (side != FRONTIMAGE && side != REARIMAGE) return KX_ERR_FILE_WRITE;
    const int format = settings.Cameras[side];
    // Nothing to write counts as success, and `path` is not touched.
    if (format == FMT_NONE || format == FMT_NO_FILE)
        return static_cast<int>(platform::TickMs() - start);
    if (format == 3 || format > FMT_NO_FILE) return KX_ERR_NOT_SUPPORTED;
    // The scan engine refuses colour for Group 4; a caller of kxSaveFormat gets the same.
    if (format == FMT_TIFF_G4 && IsColourImage(imageType)) return KX_ERR_NOT_SUPPORTED;
    switch (BuildPath(path, pathSize, settings, side, counter, ExtensionOf(format))) {
        case PathBuilt::kOk:
            break;
        case PathBuilt::kBadPattern:
            return KX_ERR_FILE_WRITE;
        case PathBuilt::kTooLong:
            return pathTooLong;
    }
    // When the writer fails, `path` still holds the name that was tried.
    if (WriteFormat(format, settings, side, path, imageType, w, h, image) != 1)
        return KX_ERR_FILE_WRITE;
    // Success is a duration in milliseconds, so 0 is a valid result and not a failure.
    return static_cast<int>(platform::TickMs() - start);
}

}  // namespace

int SaveImageFile(char* path, size_t pathSize, const Params& settings, int counter, int side,
                  int imageType, int w, int h, const uint8_t* image) {
    return SaveSide(path, pathSize, settings, counter, side, imageType, w, h, image,
                    KX_ERR_FILE_WRITE);
}

int SaveFormat(char* path, size_t pathSize, int format, int subformat, const char* pattern,
               int counter, int side, int imageType, int w, int h, const uint8_t* image) {
    if (path == nullptr) return KX_ERR_ARG1;
    // Checked here as well as in SaveSide, because `side` indexes the settings arrays before
    // SaveSide runs.
    if (side != FRONTIMAGE && side != REARIMAGE) return KX_ERR_ARG6;
    // Codes outside the byte of the format slot would wrap onto another code.
    if (format < 0 || format > FMT_NO_FILE) return KX_ERR_NOT_SUPPORTED;
    Params settings = GBL_params;  // the configuration itself stays unchanged
    settings.Cameras[side] = static_cast<uint8_t>(format);
    // Zero or a negative subformat keeps the configured one, just as a null pattern keeps the
    // configured name.
    if (subformat > 0) settings.SUBFORMAT[side] = static_cast<uint8_t>(subformat);
    if (pattern != nullptr) {
        const size_t length = strnlen(pattern, sizeof settings.FORMATNAME[side]);
        // A length equal to the field size means no NUL was found within it; refusing that lets
        // the copy below include the NUL and still fit.
        if (length >= sizeof settings.FORMATNAME[side] || !IsSafeNameFormat(pattern))
            return KX_ERR_ARG4;
        std::memcpy(settings.FORMATNAME[side], pattern, length + 1);
    }
    return SaveSide(path, pathSize, settings, counter, side, imageType, w, h, image, KX_ERR_ARG1);
}

}  // namespace kx72
