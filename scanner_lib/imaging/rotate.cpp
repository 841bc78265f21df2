#include "scanner_lib/imaging/rotate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/imaging/row_kernels.h"

namespace kx72 {
namespace {

// The millimetre constant as the device software has always used it: 25.4 as
// a single-precision value, widened (1,000 pixels at 254 dpi give 99 mm).
constexpr double kMmPerInch = static_cast<double>(25.4f);

// Tiles are tall: every output row a tile writes (a source column) costs a
// page look-up, so each gets a long run of bytes; the source rows stay cached
// across the tiles of a band.
constexpr size_t kTileRows = 256;
constexpr size_t kTileColumns = 32;

// The image is turned tile by tile into a small buffer that stays in the
// first-level cache; each of its rows then goes out as one run of bytes, so
// the scattered writes of a transpose never wait on memory.
void QuarterTurn(uint8_t* dst, const uint8_t* src, size_t w, size_t n, size_t new_w, int B,
                 bool clockwise, uint8_t* tile) {
    const size_t kColumns = B == 1 ? kTileColumns : kTileColumns / 2;
    for (size_t i0 = 0; i0 < n; i0 += kTileRows) {
        const size_t tn = std::min(n - i0, kTileRows);
        for (size_t j0 = 0; j0 < w; j0 += kColumns) {
            const size_t tw = std::min(w - j0, kColumns);
            TurnTile(tile, tn * B, src + (i0 * w + j0) * B, w * B, tw, tn, w - j0, B, clockwise);
            const size_t first_row = clockwise ? w - j0 - tw : j0;
            const size_t first_col = clockwise ? i0 : n - i0 - tn;
            for (size_t r = 0; r < tw; ++r) {
                std::memcpy(dst + ((first_row + r) * new_w + first_col) * B, tile + r * tn * B,
                            tn * B);
            }
        }
    }
    if (new_w > n) {
        for (size_t r = 0; r < w; ++r) {
            std::memset(dst + (r * new_w + n) * B, 0, (new_w - n) * B);
        }
    }
}

}  // namespace

void TurnHalf(uint8_t* dst, const uint8_t* src, int32_t width, int32_t lines, int image_type) {
    if (width <= 0 || lines <= 0) return;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(lines);
    // The whole buffer read backwards, pixel by pixel.
    if (image_type == IMAGE_COLOUR) {
        ReversePixels3(dst, src, pixels);
    } else {
        MirrorRow(dst, src, pixels);
    }
}

void TurnQuarter(uint8_t* dst, const uint8_t* src, int32_t width, int32_t lines, int image_type,
                 bool clockwise) {
    if (width <= 0 || lines <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const size_t n = static_cast<size_t>(lines);
    const size_t new_w = static_cast<size_t>(QuarterTurnWidth(lines));
    uint8_t tile[kTileRows * kTileColumns * 3 / 2];
    QuarterTurn(dst, src, w, n, new_w, BytesPerPixel(image_type), clockwise, tile);
}

int RotateImage(int side, const Params& settings, int image_type, int32_t& width, int32_t& lines,
                int dpi, uint8_t*& image) {
    TraceText(TL_STEP, "RotateImage IN");
    if (dpi <= 0 || width < 0 || lines < 0 || image == nullptr) {
        // No size can be known: the limits can't be checked, so no turn.
        TraceText(TL_STEP, "RotateImage OUT");
        return KX_OK;
    }
    const int width_mm = static_cast<int>(width * kMmPerInch / dpi);
    const int height_mm = static_cast<int>(lines * kMmPerInch / dpi);
    TraceInt(TL_ROTATION, "width  mm=", width_mm);
    TraceInt(TL_ROTATION, "height mm=", height_mm);
    // The limits are upper bounds: a larger document stays as it is.
    const bool wanted = settings.ROTATION != 0 &&
                        (settings.WMIN_MM == 0 || width_mm <= settings.WMIN_MM) &&
                        (settings.HMIN_MM == 0 || height_mm <= settings.HMIN_MM);
    if (!wanted) {
        TraceText(TL_STEP, "RotateImage OUT");
        return KX_OK;
    }
    TraceInt(TL_ROTATION, "rotation=", settings.ROTATION);
    const bool half = settings.ROTATION == 180;
    const bool quarter = settings.ROTATION == 90 || settings.ROTATION == 270;
    if (!half && !quarter) {
        TraceText(TL_STEP, "RotateImage OUT");
        return KX_OK;
    }
    const size_t bpp = static_cast<size_t>(BytesPerPixel(image_type));
    const size_t w = static_cast<size_t>(width);
    const size_t n = static_cast<size_t>(lines);
    const size_t bytes = (n * (w + 4) + w * 4) * bpp;
    auto* turned = static_cast<uint8_t*>(std::malloc(bytes));
    if (turned == nullptr) return KX_ERR_MEMORY;
    if (half) {
        TurnHalf(turned, image, width, lines, image_type);
    } else {
        // Front: 90 counter-clockwise, 270 clockwise; the rear the other way round.
        const bool clockwise = (settings.ROTATION == 270) == (side == 0);
        TurnQuarter(turned, image, width, lines, image_type, clockwise);
        const int32_t new_width = QuarterTurnWidth(lines);
        lines = width;
        width = new_width;
    }
    std::free(image);
    image = turned;
    TraceText(TL_STEP, "RotateImage OUT");
    return KX_OK;
}

void FixWidth(uint8_t*& image, int32_t& width, int32_t lines, int image_type) {
    TraceText(TL_STEP, "FixWidth IN");
    if (width > 0 && width % 4 != 0 && image != nullptr) {
        const int32_t new_width = (width + 3) / 4 * 4;
        const size_t bpp = static_cast<size_t>(BytesPerPixel(image_type));
        const size_t old_row = static_cast<size_t>(width) * bpp;
        const size_t new_row = static_cast<size_t>(new_width) * bpp;
        const size_t n = static_cast<size_t>(std::max(lines, 0));
        auto* padded = static_cast<uint8_t*>(std::malloc(std::max<size_t>(new_row * n, 1)));
        if (padded == nullptr) {
            TraceText(TL_STEP, "FixWidth NOT ENOUGH MEMORY!");
        } else {
            for (size_t r = 0; r < n; ++r) {
                std::memcpy(padded + r * new_row, image + r * old_row, old_row);
                std::memset(padded + r * new_row + old_row, 0, new_row - old_row);
            }
            std::free(image);
            image = padded;
            width = new_width;
        }
    }
    TraceText(TL_STEP, "FixWidth OUT");
}

}  // namespace kx72
