/*
 * Finds the edges of a document by counting bright samples, then packs the rectangle between those
 * edges to the front of the same buffer. The searches only read the image and share one sampling
 * setup and one rule for what counts as document, while CropXY is the sole writer. Since CropXY
 * changes the row stride, searches meant for the uncropped image have to run before it, with the
 * old width and line count.
 */
#include "scanner_lib/imaging/crop.h"

#include <algorithm>
#include <cstring>

#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {
namespace {

// Where and how a search reads its samples.
struct Sampler {
    const uint8_t* base;  // first sampled byte of buffer row 0
    size_t row_bytes;
    size_t pixel_bytes;
    int threshold;
};

// Moving the base pointer by the component lets the searches step by whole pixels and still land
// on the chosen colour byte. Grey images get offset 0.
Sampler MakeSampler(int image_type, const uint8_t* image, int32_t width, int threshold,
                    int colour_component) {
    const int bpp = BytesPerPixel(image_type);
    const int component =
        image_type == IMAGE_COLOUR && colour_component >= 0 && colour_component <= 2
            ? colour_component
            : 0;
    return Sampler{image + component, static_cast<size_t>(width) * bpp, static_cast<size_t>(bpp),
                   threshold};
}

// The division truncates, so 10.9 percent still fails. Of 20 samples, 2 bright ones give 10 and
// fail, 3 give 15 and pass.
bool CountsAsDocument(int64_t bright, int64_t samples) {
    return samples > 0 && (bright * 100) / samples > 10;
}

// Bright counts of the columns [first, first + count) over rows 0, 5, 10, ...
void CountColumns(const Sampler& s, int32_t lines, int32_t first, int32_t count, int32_t* bright) {
    // The caller reuses one array for every block, so old counts must go first.
    std::fill(bright, bright + count, 0);
    for (int32_t row = 0; row < lines; row += 5) {
        const uint8_t* p = s.base + row * s.row_bytes + first * s.pixel_bytes;
        for (int32_t c = 0; c < count; ++c) {
            bright[c] += p[c * s.pixel_bytes] > s.threshold ? 1 : 0;
        }
    }
}

// Columns are counted in blocks so that the rows are read along their length.
constexpr int32_t kColumnBlock = 256;

}  // namespace

int32_t FindX2(int direction, int image_type, const uint8_t* image, int32_t lines, int32_t width,
               int threshold, int /*step_y_mm*/, int /*dpi*/, int colour_component) {
    TraceText(TL_STEP, "FindX2 IN");
    const bool right = direction == EDGE_RIGHT;
    if (!IsHandledImageType(image_type) || image == nullptr || width <= 0) {
        return right ? std::max(width, 0) : 0;
    }
    const int32_t not_found = right ? width - 1 : 0;
    if (lines <= 0) return not_found;
    const Sampler s = MakeSampler(image_type, image, width, threshold, colour_component);
    // Rounded up to match the rows CountColumns visits: 11 lines give rows 0, 5 and 10, and (11 +
    // 4) / 5 = 3.
    const int64_t samples = (lines + 4) / 5;
    int32_t bright[kColumnBlock];

    if (right) {
        const int32_t lowest = width / 4 + 1;
        // Blocks run inwards from the right edge, and the last one is shortened at `lowest`. With
        // width 1000 they are 744..999, 488..743 and 251..487.
        for (int32_t top = width - 1; top >= lowest; top -= kColumnBlock) {
            const int32_t first = std::max(lowest, top - kColumnBlock + 1);
            CountColumns(s, lines, first, top - first + 1, bright);
            for (int32_t x = top; x >= first; --x) {
                if (CountsAsDocument(bright[x - first], samples)) return std::min(x + 1, width - 1);
            }
        }
    } else {
        // Below width 4 this is 0, so no column is tested and the result is 0.
        const int32_t end = 3 * (width / 4);
        for (int32_t first = 0; first < end; first += kColumnBlock) {
            const int32_t count = std::min(kColumnBlock, end - first);
            CountColumns(s, lines, first, count, bright);
            for (int32_t x = first; x < first + count; ++x) {
                if (CountsAsDocument(bright[x - first], samples)) return std::max(x - 1, 0);
            }
        }
    }
    return not_found;
}

int32_t FindY2(int image_type, const uint8_t* image, int32_t lines, int32_t width, int threshold,
               int step_y_mm, int dpi, int colour_component) {
    TraceText(TL_STEP, "FindY2 IN");
    if (!IsHandledImageType(image_type) || image == nullptr || width <= 0 || lines <= 0) return 0;
    // Half a millimetre of rows; at least one so the walk always advances.
    const int32_t g = std::max(static_cast<int32_t>(dpi / 25.4) / 2, 1);
    // The minimum of 1 keeps the pixel loop advancing and the division below valid. At 300 DPI, 5
    // mm gives 59 pixels.
    const int32_t step = std::max(static_cast<int32_t>(step_y_mm * dpi / 25.4), 1);
    const Sampler s = MakeSampler(image_type, image, width, threshold, colour_component);
    const int64_t samples = (width + step - 1) / step;
    for (int32_t row = 0; row < lines / 4; row += g) {
        const uint8_t* p = s.base + row * s.row_bytes;
        int64_t bright = 0;
        for (int32_t x = 0; x < width; x += step) bright += p[x * s.pixel_bytes] > threshold;
        // Going back one stride keeps the rows skipped since the previous test, where the document
        // may already begin.
        if (CountsAsDocument(bright, samples)) return std::max(row - g, 0);
    }
    return 0;
}

int32_t FindY1(int image_type, const uint8_t* image, int32_t lines, int32_t width, int threshold,
               int /*step_y_mm*/, int /*dpi*/, int colour_component) {
    TraceText(TL_STEP, "FindY1 IN");
    if (!IsHandledImageType(image_type) || image == nullptr || width <= 0 || lines <= 0) return 0;
    if (lines / 8 >= lines - 1) return 0;
    const Sampler s = MakeSampler(image_type, image, width, threshold, colour_component);
    for (int32_t row = lines - 1; row > lines / 8; --row) {
        const uint8_t* p = s.base + row * s.row_bytes;
        int64_t bright = 0;
        for (int32_t x = 0; x < width; ++x) bright += p[x * s.pixel_bytes] > threshold;
        // Counts the rows after the hit, which itself stays: with 100 lines and a hit at row 89,
        // 10 are dropped.
        if (CountsAsDocument(bright, width)) return lines - (row + 1);
    }
    return 0;
}

int CropXY(int image_type, uint8_t* image, int32_t& width, int32_t lines, int32_t& cut_start,
           int32_t x_start, int32_t x_end, int32_t& cut_end) {
    TraceText(TL_STEP, "CropXY IN");
    if (!IsHandledImageType(image_type) || image == nullptr || width <= 0 || lines < 0) {
        TraceText(TL_STEP, "CropXY OUT");
        return KX_OK;
    }
    const int32_t w = width;
    const int32_t n = lines;
    // Keep at least one row: the cuts never together reach the line count.
    cut_start = std::clamp(cut_start, 0, std::max(n - 1, 0));
    // Limited after cut_start, which therefore wins: 10 lines with cuts 8 and 5 become 8 and 1,
    // leaving one row.
    cut_end = std::clamp(cut_end, 0, std::max(n - 1 - cut_start, 0));
    const int32_t kept = n - cut_start - cut_end;

    // Keep the columns inside the image and at least 4 wide (or all of them).
    x_start = std::clamp(x_start, 0, w - 1);
    x_end = std::clamp(x_end, 0, w);
    // Rounding drops columns on the right: 10..25 spans 15, so 12 are kept, from column 10 to 21.
    int32_t cw4 = ((x_end - x_start) / 4) * 4;
    if (x_end - x_start < 4) {
        cw4 = std::min(4, w);
        // Near the right edge the start moves left to fit: width 100 and start 99 give 96.
        x_start = std::min(x_start, w - cw4);
    }

    const size_t bpp = static_cast<size_t>(BytesPerPixel(image_type));
    const size_t old_row = static_cast<size_t>(w) * bpp;
    const size_t new_row = static_cast<size_t>(cw4) * bpp;
    // Rows must go in ascending order, so that a write never reaches a source row still to be
    // read. memmove is needed because a row can overlap its own destination.
    for (int32_t r = 0; r < kept; ++r) {
        // Each destination row lies at or before its source row.
        std::memmove(image + r * new_row,
                     image + (cut_start + r) * old_row + static_cast<size_t>(x_start) * bpp,
                     new_row);
    }
    const size_t used = static_cast<size_t>(kept) * new_row;
    // Cannot underflow, since kept <= n and cw4 <= w.
    std::memset(image + used, 0, static_cast<size_t>(n) * old_row - used);
    width = cw4;
    TraceText(TL_STEP, "CropXY OUT");
    return KX_OK;
}

}  // namespace kx72
