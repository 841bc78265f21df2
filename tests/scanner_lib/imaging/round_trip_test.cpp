// Round trip: a synthetic document on a dark background is encoded the way
// the camera delivers it, for every resolution, colour mode, REALVERTICALDPI
// and orientation; conversion and cropping must give it back upright,
// unmirrored and at its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/imaging/convert.h"
#include "scanner_lib/imaging/crop.h"
#include "tests/scanner_lib/imaging/test_util.h"

namespace kx72 {
namespace {

using test::Bytes;

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kBackground{12, 12, 12};
constexpr Rgb kPaper{225, 215, 205};
constexpr Rgb kMark{200, 40, 90};  // three different bytes: a swapped channel shows
constexpr uint8_t kGreyBackground = 12, kGreyPaper = 220, kGreyMark = 40;

// Millimetres, from the top-left corner of the camera's field as the document
// is seen. The mark sits in the document's top-left part, so a mirror or a
// flip moves it far away.
constexpr double kFieldW = 60, kFieldH = 40;
constexpr double kDocX = 8, kDocY = 4, kDocW = 42, kDocH = 30;
constexpr double kMarkX0 = 4, kMarkX1 = 13, kMarkY0 = 3,
                 kMarkY1 = 10;  // from the document's corner

enum class Area { kBackground, kPaper, kMark };

Area AreaAt(double x, double y) {
    const double dx = x - kDocX, dy = y - kDocY;
    if (dx < 0 || dy < 0 || dx >= kDocW || dy >= kDocH) return Area::kBackground;
    if (dx >= kMarkX0 && dx < kMarkX1 && dy >= kMarkY0 && dy < kMarkY1) return Area::kMark;
    return Area::kPaper;
}

Rgb ColourAt(double x, double y) {
    switch (AreaAt(x, y)) {
        case Area::kMark:
            return kMark;
        case Area::kPaper:
            return kPaper;
        default:
            return kBackground;
    }
}

uint8_t GreyAt(double x, double y) {
    switch (AreaAt(x, y)) {
        case Area::kMark:
            return kGreyMark;
        case Area::kPaper:
            return kGreyPaper;
        default:
            return kGreyBackground;
    }
}

struct Raw {
    Bytes data;
    int32_t device_width;
    double line_pitch_mm;  // distance of two picture lines in the raw data
};

// Camera data: first scanned line = top of the document; orientation 0
// mirrors every line.
Raw Encode(ScanResolution res, bool colour, int orientation) {
    const double px = 25.4 / res.horizontal;
    const int32_t w = static_cast<int32_t>(kFieldW / px);
    auto column_mm = [&](int32_t x) {
        const int32_t seen = orientation == ORIENT_HALF_TURN ? w - 1 - x : x;
        return (seen + 0.5) * px;
    };
    Raw raw{{}, w, 0};
    if (!colour) {
        raw.line_pitch_mm = 25.4 / res.vertical;
        const int32_t n = static_cast<int32_t>(kFieldH / raw.line_pitch_mm);
        raw.data.resize(size_t(w) * n);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t x = 0; x < w; ++x) {
                raw.data[size_t(i) * w + x] = GreyAt(column_mm(x), (i + 0.5) * raw.line_pitch_mm);
            }
        }
        return raw;
    }
    raw.line_pitch_mm = 25.4 / (res.vertical / 2);
    const int32_t records = static_cast<int32_t>(kFieldH / raw.line_pitch_mm) / 2;
    raw.data.resize(size_t(w) * 4 * records);
    for (int32_t j = 0; j < records; ++j) {
        uint8_t* rec = raw.data.data() + size_t(j) * 4 * w;
        const double y_even = (2 * j + 0.5) * raw.line_pitch_mm;
        const double y_odd = (2 * j + 1.5) * raw.line_pitch_mm;
        for (int32_t x = 0; x < w; ++x) {
            const Rgb even = ColourAt(column_mm(x), y_even);
            rec[x] = even.r;
            rec[w + x] = even.g;
            rec[2 * w + x] = even.b;
            rec[3 * w + x] = ColourAt(column_mm(x), y_odd).g;
        }
    }
    return raw;
}

// Output pixels that a conversion path may lose or gain against the exact
// scale, one per resampling step; the 5/6 reduction drops a partial group of
// up to five.
int StepSlack(int dpi, bool colour, bool flag) {
    switch (dpi) {
        case 100:
        case 400:
            return 1;
        case 500:
            return colour && flag ? 1 : (colour ? 6 : 5);
        case 600:
            return colour ? 1 : 0;
        default:
            return 0;
    }
}

bool IsMark(const uint8_t* p, bool colour) {
    if (!colour) return p[0] >= 25 && p[0] <= 60;
    return p[0] > 150 && p[1] < 80 && p[2] >= 60 && p[2] <= 120;
}

using Combination = std::tuple<int, bool, bool, int>;  // dpi, colour, flag, orientation

class RoundTrip : public ::testing::TestWithParam<Combination> {};

TEST_P(RoundTrip, DocumentComesBackUprightAndUnmirrored) {
    const auto [dpi, colour, flag, orientation] = GetParam();
    test::UseIdentityTones();
    const int type = colour ? IMAGE_COLOUR : IMAGE_GREY_RED;
    const int bpp = BytesPerPixel(type);
    const ScanResolution res = ScanResolutionFor(dpi, colour, flag);
    const Raw raw = Encode(res, colour, orientation);
    const double mm_per_px = 25.4 / dpi;

    ConversionPlan plan;
    ASSERT_EQ(
        PlanConversion(res.horizontal, dpi, int64_t(raw.data.size()), type, raw.device_width, flag, plan),
        KXLIB_OK);
    Bytes image(plan.output_bytes);  // exactly what the plan asks for
    int32_t width = raw.device_width, lines = 0;
    ASSERT_EQ(ManageImg(orientation, SIDE_FRONT, res.horizontal, res.vertical, dpi, int64_t(raw.data.size()),
                        raw.data.data(), image.data(), image.size(), type, width, lines, flag),
              KXLIB_OK);

    // The field at the requested resolution: a raw pixel (or line) of
    // rounding, plus the slack of the resampling steps.
    const int slack = StepSlack(dpi, colour, flag);
    const double raw_px_x = double(dpi) / res.horizontal;
    const double raw_px_y =
        colour ? 2 * dpi * raw.line_pitch_mm / 25.4 : dpi * raw.line_pitch_mm / 25.4;
    EXPECT_NEAR(width, kFieldW / mm_per_px, std::ceil(raw_px_x) + slack);
    EXPECT_NEAR(lines, kFieldH / mm_per_px, std::ceil(raw_px_y) + slack);

    // Find the edges as the document thread does and crop.
    const int32_t x_end = FindX2(EDGE_RIGHT, type, image.data(), lines, width, 40, 20, dpi, 0);
    const int32_t x_start = FindX2(EDGE_LEFT, type, image.data(), lines, width, 40, 20, dpi, 0);
    int32_t cut_start = FindY2(type, image.data(), lines, width, 40, 20, dpi, 0);
    int32_t cut_end = FindY1(type, image.data(), lines, width, 40, 20, dpi, 0);
    ASSERT_EQ(CropXY(type, image.data(), width, lines, cut_start, x_start, x_end, cut_end),
              KXLIB_OK);
    lines -= cut_start + cut_end;

    // The edge searches keep up to a pixel on each side and about a millimetre
    // below the document; the width is rounded down to a multiple of 4.
    EXPECT_EQ(width % 4, 0);
    EXPECT_NEAR(width * mm_per_px, kDocW, 1.2 + (std::ceil(raw_px_x) + 4) * mm_per_px);
    EXPECT_NEAR(lines * mm_per_px, kDocH, 1.2 + std::ceil(raw_px_y) * mm_per_px);

    // The mark: its box, measured from the top-left corner of the picture.
    int32_t left = width, right = -1, top = lines, bottom = -1;
    for (int32_t row = 0; row < lines; ++row) {
        const int32_t from_top = lines - 1 - row;  // rows are stored bottom-up
        for (int32_t x = 0; x < width; ++x) {
            if (!IsMark(&image[(size_t(row) * width + x) * bpp], colour)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, from_top);
            bottom = std::max(bottom, from_top);
        }
    }
    ASSERT_GE(right, 0) << "mark not found";
    const double tolerance = 1.5;
    EXPECT_NEAR((left + right + 1) / 2.0 * mm_per_px, (kMarkX0 + kMarkX1) / 2, tolerance)
        << "mirrored?";
    EXPECT_NEAR((top + bottom + 1) / 2.0 * mm_per_px, (kMarkY0 + kMarkY1) / 2, tolerance)
        << "upside down?";
    EXPECT_NEAR((right - left + 1) * mm_per_px, kMarkX1 - kMarkX0, 1.0);
    EXPECT_NEAR((bottom - top + 1) * mm_per_px, kMarkY1 - kMarkY0, 1.0);
    if (colour) {
        const int32_t row = lines - 1 - (top + bottom) / 2;
        const uint8_t* p = &image[(size_t(row) * width + (left + right) / 2) * 3];
        EXPECT_EQ(p[0], kMark.r);
        EXPECT_EQ(p[1], kMark.g);
        EXPECT_EQ(p[2], kMark.b);
    }
}

std::string CombinationName(const ::testing::TestParamInfo<Combination>& info) {
    const auto [dpi, colour, flag, orientation] = info.param;
    return std::to_string(dpi) + (colour ? "_colour" : "_grey") + (flag ? "_realdpi" : "") +
           (orientation == ORIENT_HALF_TURN ? "_mirrored" : "_straight");
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RoundTrip,
                         ::testing::Combine(::testing::Values(100, 200, 300, 400, 500, 600),
                                            ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(ORIENT_HALF_TURN, ORIENT_LINES_ONLY)),
                         CombinationName);

}  // namespace
}  // namespace kx72
