// The words every module of the scanner library uses for images: image types and
// their pixel sizes, file format codes, and the scan resolutions behind each
// requested resolution. This is their only home; the link, the engine, the imaging
// steps, the file writers and the tests all read them from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner_lib/frame/params.h"

namespace kx72 {

// ---- Image types ----------------------------------------------------------------

// Image types recorded by the scan engine with each document.
enum ImageType : int32_t {
    IMAGE_GREY_RED = 0,    // 8-bit grey, white or red light
    IMAGE_GREY_GREEN = 1,  // 8-bit grey, green light
    IMAGE_GREY_BLUE = 2,   // 8-bit grey, blue light
    IMAGE_COLOUR = 4,      // 24-bit colour: 3 bytes red, green, blue
};

// True for the image types the imaging steps work on (0, 1, 2, 4).
constexpr bool IsHandledImageType(int type) {
    return type == IMAGE_GREY_RED || type == IMAGE_GREY_GREEN || type == IMAGE_GREY_BLUE ||
           type == IMAGE_COLOUR;
}

// True for the 24-bit colour type; every other type is written as 8-bit grey.
constexpr bool IsColourImage(int type) {
    return type == IMAGE_COLOUR;
}

// Bytes per pixel of an image type: 3 for colour, 1 for the grey types.
constexpr int BytesPerPixel(int type) {
    return IsColourImage(type) ? 3 : 1;
}

// Bytes of a width x lines image of the given type; 0 for sizes of 0 or less.
constexpr std::size_t ImageBytes(int32_t width, int32_t lines, int type) {
    if (width <= 0 || lines <= 0) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(lines) *
           static_cast<std::size_t>(BytesPerPixel(type));
}

// A colour scan is any COLOURS value other than 0, 1, 2, 3 and 5.
constexpr bool IsColourScan(int colours) {
    return !IsGreyColours(colours);
}

// Image type recorded with a document scanned with the COLOURS setting `colours`:
// 0 for 0, 1, 5; 1 for 2; 2 for 3; 4 for colour.
constexpr int ImageTypeFor(int colours) {
    switch (colours) {
        case 0:
        case 1:
        case 5:
            return IMAGE_GREY_RED;
        case 2:
            return IMAGE_GREY_GREEN;
        case 3:
            return IMAGE_GREY_BLUE;
        default:
            return IMAGE_COLOUR;
    }
}

// ---- File format codes ------------------------------------------------------------

// File format codes (the FRONT and REAR settings, kxSaveFormat's format).
enum ImageFormat : int {
    FMT_NONE = 0,       // nothing written
    FMT_RAW = 1,        // ".raw"
    FMT_BMP = 2,        // ".bmp", 8-bit grey or 24-bit colour
    FMT_TIFF_G4 = 4,    // ".tif", bilevel, CCITT Group 4 (grey images only)
    FMT_JPEG = 5,       // ".jpg"
    FMT_BMP16 = 6,      // ".bmp", 4-bit grey (16 greys) or 24-bit colour
    FMT_TIFF = 7,       // ".tif", uncompressed 8-bit grey or 24-bit colour
    FMT_TIFF16 = 8,     // ".tif", uncompressed 4-bit grey or 24-bit colour
    FMT_TIFF_JPEG = 9,  // ".tif", JPEG-compressed
    FMT_NO_FILE = 10,   // nothing written
};

// ---- Resolutions ------------------------------------------------------------------

// Horizontal (G) and vertical (H) scan resolutions, dots per inch.
struct ScanResolution {
    int horizontal;
    int vertical;
};

// The scan resolution the device is asked for at each requested DPI (flag = the
// REALVERTICALDPI setting):
//
//   DPI  grey, flag 0  grey, flag 1  colour, flag 0  colour, flag 1
//   100  200 x 200     200 x 200     200 x 400       200 x 400
//   200  200 x 200     200 x 200     200 x 400       200 x 400
//   300  300 x 300     300 x 300     300 x 600       300 x 600
//   400  200 x 200     300 x 400     200 x 400       300 x 800
//   500  300 x 600     300 x 600     300 x 600       300 x 1000
//   600  300 x 600     300 x 600     300 x 600       300 x 1200
//
// Any other DPI is asked for as 300.
constexpr ScanResolution ScanResolutionFor(int dpi, bool colour, bool real_vertical_dpi) {
    switch (dpi) {
        case 100:
        case 200:
            return {200, colour ? 400 : 200};
        case 300:
            return {300, colour ? 600 : 300};
        case 400:
            if (colour)
                return real_vertical_dpi ? ScanResolution{300, 800} : ScanResolution{200, 400};
            return real_vertical_dpi ? ScanResolution{300, 400} : ScanResolution{200, 200};
        case 500:
            return {300, colour && real_vertical_dpi ? 1000 : 600};
        case 600:
            return {300, colour && real_vertical_dpi ? 1200 : 600};
        default:
            return {300, colour ? 600 : 300};
    }
}

// The requested resolutions the conversion produces: 100 to 600 in steps of 100.
constexpr bool IsConversionDpi(int dpi) {
    return dpi >= 100 && dpi <= 600 && dpi % 100 == 0;
}

}  // namespace kx72
