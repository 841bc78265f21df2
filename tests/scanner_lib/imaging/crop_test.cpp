// Edge searches and CropXY.
#include "scanner_lib/imaging/crop.h"

#include <gtest/gtest.h>

#include <string>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/result_codes.h"
#include "tests/scanner_lib/imaging/test_util.h"

namespace kx72 {
namespace {

using test::Bytes;

constexpr uint8_t kDark = 10;
constexpr uint8_t kBright = 200;
constexpr int kThreshold = 40;

struct Image {
    int32_t w, n;
    int type;
    Bytes px;
    Image(int32_t w_, int32_t n_, int type_)
        : w(w_), n(n_), type(type_), px(ImageBytes(w_, n_, type_), kDark) {}
    // Sets byte `component` (all bytes when -1) of the pixels in the rows and
    // columns given (inclusive) to `value`.
    void Paint(int r0, int r1, int c0, int c1, uint8_t value = kBright, int component = -1) {
        const int bpp = BytesPerPixel(type);
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                for (int b = 0; b < bpp; ++b) {
                    if (component < 0 || component == b) px[(size_t(r) * w + c) * bpp + b] = value;
                }
            }
        }
    }
};

int32_t Right(const Image& im, int component = 0) {
    return FindX2(EDGE_RIGHT, im.type, im.px.data(), im.n, im.w, kThreshold, 20, 300, component);
}
int32_t Left(const Image& im, int component = 0) {
    return FindX2(EDGE_LEFT, im.type, im.px.data(), im.n, im.w, kThreshold, 20, 300, component);
}
int32_t Bottom(const Image& im, int dpi = 300, int component = 0) {
    return FindY2(im.type, im.px.data(), im.n, im.w, kThreshold, 20, dpi, component);
}
int32_t Top(const Image& im, int component = 0) {
    return FindY1(im.type, im.px.data(), im.n, im.w, kThreshold, 20, 300, component);
}

TEST(EdgeSearch, SideEdges) {
    Image wide(2000, 50, IMAGE_GREY_RED);
    wide.Paint(0, 49, 300, 1700);
    EXPECT_EQ(Right(wide), 1701);
    EXPECT_EQ(Left(wide), 299);

    Image dark(1003, 20, IMAGE_GREY_GREEN);
    EXPECT_EQ(Right(dark), 1002) << "nothing found: width - 1";
    EXPECT_EQ(Left(dark), 0);

    Image full(400, 20, IMAGE_GREY_BLUE);
    full.Paint(0, 19, 0, 399);
    EXPECT_EQ(Right(full), 399) << "never more than width - 1";
    EXPECT_EQ(Left(full), 0) << "bright from column 0 gives 0, not -1";

    // The searches cover three quarters of the width each.
    Image left_only(400, 20, IMAGE_GREY_RED);
    left_only.Paint(0, 19, 0, 100);  // right search stops at column 101
    EXPECT_EQ(Right(left_only), 399);
    Image right_only(400, 20, IMAGE_GREY_RED);
    right_only.Paint(0, 19, 300, 399);  // left search stops before column 300
    EXPECT_EQ(Left(right_only), 0);
}

// A column counts when more than 10 % of its samples (every fifth row) are bright.
TEST(EdgeSearch, TenPercentDoesNotCountElevenDoes) {
    for (int bright_samples : {10, 11}) {
        Image im(100, 500, IMAGE_GREY_RED);  // 100 samples per column
        for (int k = 0; k < bright_samples; ++k) im.Paint(k * 5, k * 5, 50, 50);
        // Rows between the samples are never read.
        im.Paint(1, 4, 50, 50);
        const bool counts = bright_samples == 11;
        EXPECT_EQ(Right(im), counts ? 51 : 99) << bright_samples;
        EXPECT_EQ(Left(im), counts ? 49 : 0) << bright_samples;
    }
}

TEST(EdgeSearch, ColourSamplesTheChosenComponent) {
    Image im(600, 400, IMAGE_COLOUR);
    im.Paint(40, 379, 200, 480, kBright, 1);  // the document: green bright only
    im.Paint(0, 39, 0, 599, kBright, 0);      // red bright below it: 10 % of the samples
    EXPECT_EQ(Right(im, 1), 481);
    EXPECT_EQ(Left(im, 1), 199);
    EXPECT_EQ(Bottom(im, 300, 1), 35);
    EXPECT_EQ(Top(im, 1), 20);
    EXPECT_EQ(Right(im, 0), 599) << "red does not show the document";
    EXPECT_EQ(Left(im, 0), 0);
    EXPECT_EQ(Right(im, 2), 599) << "blue is dark everywhere";
    EXPECT_EQ(Right(im, 7), 599) << "an out-of-range component samples red";
}

TEST(EdgeSearch, BottomEdge) {
    struct Case {
        int dpi, first_bright_row, want;
    };
    const Case cases[] = {
        {300, 40, 35},  // rows step 5 at 300 dpi; backs off one step
        {300, 42, 40},  // first sampled bright row is 45
        {300, 0, 0},    // never below 0
        {300, 100, 0},  // only the first quarter of the rows is searched
        {600, 44, 33},  // step 11 at 600 dpi: rows 0, 11, 22, 33, 44
        {100, 7, 6},    // step 1 at 100 dpi
    };
    for (const Case& c : cases) {
        Image im(500, 400, IMAGE_GREY_RED);
        im.Paint(c.first_bright_row, 399, 0, 499);
        EXPECT_EQ(Bottom(im, c.dpi), c.want) << c.dpi << " " << c.first_bright_row;
    }
    // Samples every CUTSTEPY millimetres: 236 pixels at 20 mm and 300 dpi, so
    // a row bright only between the sampled columns does not count.
    Image gap(500, 400, IMAGE_GREY_RED);
    gap.Paint(0, 399, 1, 235);
    gap.Paint(0, 399, 237, 471);
    EXPECT_EQ(Bottom(gap), 0);
    gap.Paint(50, 399, 236, 236);
    EXPECT_EQ(Bottom(gap), 45) << "one of three samples bright counts";
}

TEST(EdgeSearch, TopEdge) {
    Image im(50, 100, IMAGE_GREY_RED);
    im.Paint(0, 89, 0, 49);
    EXPECT_EQ(Top(im), 10);
    Image dark(50, 100, IMAGE_GREY_RED);
    EXPECT_EQ(Top(dark), 0);
    Image low(50, 100, IMAGE_GREY_RED);
    low.Paint(0, 12, 0, 49);  // rows up to n / 8 = 12 are not searched
    EXPECT_EQ(Top(low), 0);
    Image single(50, 1, IMAGE_GREY_RED);
    single.Paint(0, 0, 0, 49);
    EXPECT_EQ(Top(single), 0);
}

TEST(EdgeSearch, TypesLeftAloneGiveTheUnsearchedValues) {
    Image im(64, 64, 3);
    EXPECT_EQ(FindX2(EDGE_RIGHT, 3, im.px.data(), 64, 64, kThreshold, 20, 300, 0), 64);
    EXPECT_EQ(FindX2(EDGE_LEFT, 5, im.px.data(), 64, 64, kThreshold, 20, 300, 0), 0);
    EXPECT_EQ(FindY2(3, im.px.data(), 64, 64, kThreshold, 20, 300, 0), 0);
    EXPECT_EQ(FindY1(3, im.px.data(), 64, 64, kThreshold, 20, 300, 0), 0);
}

// ---- CropXY ----------------------------------------------------------------------

struct CropCase {
    const char* what;
    int type;
    int32_t w, n;
    int32_t cut_start, x_start, x_end, cut_end;
    // What is kept: the first row, the first column, and the size.
    int32_t want_row0, want_col0, want_w, want_n;
};

TEST(CropXY, CutsToTheRectangle) {
    const int C = IMAGE_COLOUR;
    const CropCase cases[] = {
        {"only the width to a multiple of 4", 0, 1001, 7, 0, 0, 1001, 0, 0, 0, 1000, 7},
        {"nothing found on the sides", 0, 1003, 5, 0, 0, 1002, 0, 0, 0, 1000, 5},
        {"all four edges", 0, 100, 40, 3, 10, 91, 5, 3, 10, 80, 32},
        {"colour", C, 37, 12, 2, 5, 30, 1, 2, 5, 24, 9},
        // Cuts that together reach the rows keep one row.
        {"cuts overlap", 0, 16, 10, 6, 0, 16, 7, 6, 0, 16, 1},
        {"bottom cut past the end", C, 16, 10, 12, 0, 16, 0, 9, 0, 16, 1},
        {"negative cuts", 0, 16, 10, -3, 0, 16, -1, 0, 0, 16, 10},
        // x_end at or before x_start still keeps 4 columns.
        {"x_end before x_start", 0, 100, 4, 0, 50, 40, 0, 0, 50, 4, 4},
        {"x_end equals x_start", C, 100, 4, 0, 60, 60, 0, 0, 60, 4, 4},
        {"too close to the right", 0, 100, 4, 0, 98, 99, 0, 0, 96, 4, 4},
        {"edges outside the image", 0, 100, 4, 0, -5, 140, 0, 0, 0, 100, 4},
        {"narrower than 4", 0, 3, 4, 0, 1, 1, 0, 0, 0, 3, 4},
    };
    for (const CropCase& c : cases) {
        const int bpp = BytesPerPixel(c.type);
        const Bytes original = test::RandomBytes(ImageBytes(c.w, c.n, c.type), c.w + c.n);
        Bytes img = original;
        int32_t width = c.w, cut_start = c.cut_start, cut_end = c.cut_end;
        ASSERT_EQ(CropXY(c.type, img.data(), width, c.n, cut_start, c.x_start, c.x_end, cut_end),
                  KXLIB_OK)
            << c.what;
        const int32_t kept = c.n - cut_start - cut_end;
        EXPECT_EQ(width, c.want_w) << c.what;
        EXPECT_EQ(kept, c.want_n) << c.what;
        EXPECT_EQ(cut_start, c.want_row0) << c.what;
        for (int32_t r = 0; r < kept; ++r) {
            for (int32_t x = 0; x < width * bpp; ++x) {
                ASSERT_EQ(img[r * width * bpp + x],
                          original[(size_t(c.want_row0 + r) * c.w + c.want_col0) * bpp + x])
                    << c.what << " row " << r << " byte " << x;
            }
        }
        for (size_t k = size_t(kept) * width * bpp; k < img.size(); ++k) {
            ASSERT_EQ(img[k], 0) << c.what << ": the rest of the old area is cleared";
        }
    }
}

TEST(CropXY, LeavesOtherTypesAlone) {
    const Bytes original = test::RandomBytes(64, 4);
    Bytes img = original;
    int32_t width = 8, cut_start = 1, cut_end = 1;
    EXPECT_EQ(CropXY(3, img.data(), width, 8, cut_start, 1, 6, cut_end), KXLIB_OK);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(img, original);
}

}  // namespace
}  // namespace kx72
