// RotateImage, the turns, and FixWidth.
#include "scanner_lib/imaging/rotate.h"
#include "scanner_lib/imaging/row_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/imaging/imaging_testing.h"
#include "tests/scanner_lib/imaging/test_util.h"

namespace kx72 {
namespace {

using test::Bytes;

// A std::malloc copy, as RotateImage and FixWidth expect.
uint8_t* MallocCopy(const Bytes& b) {
    // The caller owns the copy and must release it with std::free, through the pointer variable it
    // passed on, because that variable may point to a different block afterwards.
    auto* p = static_cast<uint8_t*>(std::malloc(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

// Both limits are in millimetres, and 0 switches a limit off. The other parameters keep their
// defaults.
Params RotationSettings(int rotation, int wmin, int hmin) {
    Params p;
    p.ROTATION = rotation;
    p.WMIN_MM = wmin;
    p.HMIN_MM = hmin;
    return p;
}

// Despite their names, WMIN_MM and HMIN_MM are the largest width and height that are still turned.
// A picture above a limit, or an angle such as 45, is left as it is, and the call still returns
// KXLIB_OK.
TEST(RotateImage, LimitsAreUpperBounds) {
    struct Case {
        const char* what;
        int rotation, wmin, hmin;
        int32_t width, lines;
        int dpi;
        bool turned;
    };
    // Sizes follow from pixels * 25.4 / dpi: 591 pixels at 100 dpi are about 150 mm, so a limit of
    // 100 blocks the turn and 200 allows it. A size equal to the limit still turns, as the pair
    // with WMIN 99 and 98 shows.
    const Case cases[] = {
        {"150 mm wide, WMIN 100", 90, 100, 0, 591, 100, 100, false},
        {"150 mm wide, no limit", 90, 0, 0, 591, 100, 100, true},
        {"150 mm wide, WMIN 200", 270, 200, 0, 591, 100, 100, true},
        {"25 mm high, HMIN 10", 90, 0, 10, 100, 100, 100, false},
        {"25 mm high, HMIN 30", 180, 0, 30, 100, 100, 100, true},
        // 1,000 pixels at 254 dpi measure 99 mm with the single-precision 25.4.
        {"99 mm, WMIN 99", 90, 99, 0, 1000, 8, 254, true},
        {"99 mm, WMIN 98", 90, 98, 0, 1000, 8, 254, false},
        {"no rotation", 0, 0, 0, 10, 10, 100, false},
        {"45 degrees", 45, 0, 0, 10, 10, 100, false},
    };
    for (const Case& c : cases) {
        for (int type : {int(IMAGE_GREY_RED), int(IMAGE_COLOUR)}) {
            const Bytes original = test::RandomBytes(ImageBytes(c.width, c.lines, type), 1);
            uint8_t* image = MallocCopy(original);
            int32_t width = c.width, lines = c.lines;
            const Params settings = RotationSettings(c.rotation, c.wmin, c.hmin);
            ASSERT_EQ(RotateImage(0, settings, type, width, lines, c.dpi, image), KXLIB_OK)
                << c.what;
            if (!c.turned) {
                EXPECT_EQ(width, c.width) << c.what;
                EXPECT_EQ(lines, c.lines) << c.what;
                EXPECT_EQ(0, std::memcmp(image, original.data(), original.size())) << c.what;
            } else if (c.rotation == 180) {
                EXPECT_EQ(width, c.width) << c.what;
                // Random pixels practically never equal their own reversal, so any difference
                // proves that a turn took place. The exact order is checked in
                // HalfTurnReversesThePixels.
                EXPECT_NE(0, std::memcmp(image, original.data(), original.size())) << c.what;
            } else {
                // A quarter turn swaps the sides. The old line count becomes the width, including
                // any padding, and the old width becomes the line count without padding.
                EXPECT_EQ(width, QuarterTurnWidth(c.lines)) << c.what;
                EXPECT_EQ(lines, c.width) << c.what;
            }
            std::free(image);
        }
    }
}

// Pixel values that name their own position.
Bytes Numbered(int32_t w, int32_t n, int bpp) {
    Bytes b(size_t(w) * n * bpp);
    // Starting at 1 keeps 0 free for the black padding. The largest use, 5 x 6 in colour, has 90
    // bytes with the values 1 to 90, so they stay distinct; beyond 255 bytes they would wrap
    // around to 0 and repeat.
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(k + 1);
    return b;
}

TEST(RotateImage, QuarterTurnOf5x6) {
    for (int type : {int(IMAGE_GREY_GREEN), int(IMAGE_COLOUR)}) {
        for (bool clockwise : {false, true}) {
            const int bpp = BytesPerPixel(type);
            const int32_t w = 5, n = 6, new_w = 8;
            const Bytes src = Numbered(w, n, bpp);
            // The 0xEE fill shows whether TurnQuarter writes the padding itself, because columns
            // it skipped would keep 0xEE instead of 0.
            Bytes dst(size_t(new_w) * w * bpp, 0xEE);
            TurnQuarter(dst.data(), src.data(), w, n, type, clockwise);
            for (int32_t i = 0; i < n; ++i) {
                for (int32_t j = 0; j < w; ++j) {
                    // The forward rule, with row 0 at the bottom: source pixel (0, 0), the
                    // bottom-left corner, goes to row 4, column 0 when turned clockwise and to row
                    // 0, column 5 when turned the other way.
                    const int32_t row = clockwise ? w - 1 - j : j;
                    const int32_t col = clockwise ? i : n - 1 - i;
                    for (int c = 0; c < bpp; ++c) {
                        EXPECT_EQ(dst[(size_t(row) * new_w + col) * bpp + c],
                                  src[(size_t(i) * w + j) * bpp + c])
                            << "type " << type << " cw " << clockwise << " i " << i << " j " << j;
                    }
                }
            }
            for (int32_t row = 0; row < w; ++row) {
                // Six source lines fill columns 0 to 5 of the 8 wide output, so columns 6 and 7
                // must be black.
                for (int32_t col = 6; col < 8; ++col) {
                    for (int c = 0; c < bpp; ++c) {
                        EXPECT_EQ(dst[(size_t(row) * new_w + col) * bpp + c], 0) << "black column";
                    }
                }
            }
        }
    }
}

// Sizes around the block and tile edges, checked pixel by pixel.
TEST(RotateImage, QuarterTurnsFollowTheRuleAtEverySize) {
    struct Size {
        int32_t w, n;
    };
    const Size sizes[] = {{8, 8}, {9, 17}, {37, 29}, {64, 64}, {70, 131}, {131, 70}, {6, 4}};
    for (int type : {int(IMAGE_GREY_RED), int(IMAGE_COLOUR)}) {
        for (bool clockwise : {false, true}) {
            for (const Size& s : sizes) {
                const int bpp = BytesPerPixel(type);
                const int32_t new_w = QuarterTurnWidth(s.n);
                const Bytes src = test::RandomBytes(ImageBytes(s.w, s.n, type), s.w * s.n);
                Bytes dst(ImageBytes(new_w, s.w, type), 0xEE);
                TurnQuarter(dst.data(), src.data(), s.w, s.n, type, clockwise);
                // Walking over the output rather than the source covers every written pixel,
                // padding included, in one pass.
                for (int32_t row = 0; row < s.w; ++row) {
                    for (int32_t col = 0; col < new_w; ++col) {
                        // Where the output pixel comes from, by the inverse of the rule.
                        const int32_t i = clockwise ? col : s.n - 1 - col;
                        const int32_t j = clockwise ? s.w - 1 - row : row;
                        for (int c = 0; c < bpp; ++c) {
                            // In the padding columns i lies outside the source, for example n - 1
                            // - col is negative in a counter-clockwise turn, so the column has to
                            // be checked before src is read.
                            const uint8_t want =
                                col < s.n ? src[(size_t(i) * s.w + j) * bpp + c] : 0;
                            ASSERT_EQ(dst[(size_t(row) * new_w + col) * bpp + c], want)
                                << "type " << type << " cw " << clockwise << " " << s.w << "x"
                                << s.n << " at " << row << "," << col;
                        }
                    }
                }
            }
        }
    }
}

// The same angle turns front and rear sides in opposite directions, while a half turn is alike for
// both. One bright pixel on black is enough to tell the directions apart.
TEST(RotateImage, TurnDirectionBySide) {
    // A marked top-left pixel (buffer row lines - 1, column 0).
    struct Case {
        int side, rotation;
        const char* corner;  // where the top-left corner ends up
    };
    const Case cases[] = {
        {0, 90, "bottom-left"},   // front 90: counter-clockwise
        {0, 270, "top-right"},    // front 270: clockwise
        {1, 90, "top-right"},     // rear 90: clockwise
        {1, 270, "bottom-left"},  // rear 270: counter-clockwise
        {0, 180, "bottom-right"}, {1, 180, "bottom-right"},
    };
    const int32_t w = 7, n = 5;
    for (const Case& c : cases) {
        Bytes original(w * n, 0);
        // With 7 x 5 pixels this is index 28, the start of the last stored row. A
        // counter-clockwise turn takes it to row 0, column 0, and a clockwise one to row 6, column
        // 4.
        original[(n - 1) * w + 0] = 255;
        uint8_t* image = MallocCopy(original);
        int32_t width = w, lines = n;
        ASSERT_EQ(RotateImage(c.side, RotationSettings(c.rotation, 0, 0), IMAGE_GREY_RED, width,
                              lines, 100, image),
                  KXLIB_OK);
        const std::string corner = c.corner;
        // Rows are bottom-up: row 0 is the bottom edge. Quarter turns add
        // black columns on the right, so "right" is the last column of the
        // picture (lines - 1 before the turn).
        const int32_t last_col = c.rotation == 180 ? width - 1 : n - 1;
        // rfind with position 0 tests for the prefix "bottom". lines already holds the count after
        // the turn, so lines - 1 is the top row of the turned picture.
        const int32_t row = corner.rfind("bottom", 0) == 0 ? 0 : lines - 1;
        const int32_t col = corner.find("left") != std::string::npos ? 0 : last_col;
        EXPECT_EQ(image[size_t(row) * width + col], 255)
            << "side " << c.side << " rotation " << c.rotation;
        std::free(image);
    }
}

// The row kernels chosen at run time and the plain ones give the same turns,
// over sizes around every vector step and odd widths.
TEST(RotateImage, VectorAndPlainRowKernelsTurnAlike) {
    for (int type : {int(IMAGE_GREY_RED), int(IMAGE_COLOUR)}) {
        const int bpp = BytesPerPixel(type);
        for (int32_t w : {1, 7, 15, 16, 17, 63, 64, 65, 127, 129, 201, 1001}) {
            for (int32_t n : {1, 2, 3, 9}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " " << w << " x " << n);
                const Bytes src = test::RandomBytes(size_t(w) * n * bpp, uint32_t(w * 31 + n));
                const size_t turned = size_t(QuarterTurnWidth(n)) * w * bpp;
                // [plain, vector]: the half turn, the quarter turns clockwise and not;
                // each buffer one byte longer than the image, to catch a write past it.
                Bytes half[2], clockwise[2], counter[2];
                for (int vector = 0; vector < 2; ++vector) {
                    // The switch is global and selects the kernels for the turns that follow, so
                    // it has to be set before all three of them.
                    imaging::testing::SetVectorRowsAllowed(vector == 1);
                    half[vector].assign(src.size() + 1, 0x5A);
                    TurnHalf(half[vector].data(), src.data(), w, n, type);
                    clockwise[vector].assign(turned + 1, 0x5A);
                    TurnQuarter(clockwise[vector].data(), src.data(), w, n, type, true);
                    counter[vector].assign(turned + 1, 0x5A);
                    TurnQuarter(counter[vector].data(), src.data(), w, n, type, false);
                }
                // Vector rows are allowed again here, ahead of the checks, so that a failing
                // ASSERT cannot leave later tests on the plain kernels.
                imaging::testing::SetVectorRowsAllowed(true);
                EXPECT_EQ(half[0], half[1]);
                EXPECT_EQ(clockwise[0], clockwise[1]);
                EXPECT_EQ(counter[0], counter[1]);
                // Equal buffers would not reveal an overrun that both kernels share, so the guard
                // byte is also compared with its fill value.
                EXPECT_EQ(half[1].back(), 0x5A) << "wrote past the image";
                const size_t pixels = size_t(w) * n;
                // Agreement between the kernels does not prove the result right, so the half turn
                // is also compared with the source: for 7 x 2 pixels, output pixel 0 must be
                // source pixel 13.
                for (size_t k = 0; k < pixels; ++k)
                    for (int c = 0; c < bpp; ++c)
                        ASSERT_EQ(half[1][k * bpp + c], src[(pixels - 1 - k) * bpp + c]) << k;
            }
        }
    }
}

// Reversing the whole pixel sequence turns rows and columns at once, while the bytes inside a
// colour pixel keep their order. With 3 x 3 pixels, output 0 comes from source 8 and the middle
// pixel 4 stays in place.
TEST(RotateImage, HalfTurnReversesThePixels) {
    for (int type : {int(IMAGE_GREY_RED), int(IMAGE_COLOUR)}) {
        for (int32_t w : {1, 3, 9, 17}) {
            const int bpp = BytesPerPixel(type);
            const int32_t n = 3;
            const Bytes src = test::RandomBytes(size_t(w) * n * bpp, w);
            Bytes dst(src.size());
            TurnHalf(dst.data(), src.data(), w, n, type);
            const size_t pixels = size_t(w) * n;
            for (size_t k = 0; k < pixels; ++k) {
                for (int c = 0; c < bpp; ++c) {
                    ASSERT_EQ(dst[k * bpp + c], src[(pixels - 1 - k) * bpp + c])
                        << type << " " << w;
                }
            }
        }
    }
}

TEST(FixWidth, PadsRowsWithBlack) {
    struct Case {
        int type;
        int32_t width, lines, want_width;
    };
    // Widths are in pixels and go up to the next multiple of 4. Colour width 5 becomes 8, which
    // adds three pixels or 9 bytes to each row.
    const Case cases[] = {{IMAGE_GREY_RED, 1001, 3, 1004},
                          {IMAGE_COLOUR, 5, 4, 8},
                          {IMAGE_GREY_BLUE, 1000, 3, 1000},
                          {IMAGE_COLOUR, 7, 1, 8}};
    for (const Case& c : cases) {
        const int bpp = BytesPerPixel(c.type);
        const Bytes original = test::RandomBytes(ImageBytes(c.width, c.lines, c.type), 2);
        uint8_t* image = MallocCopy(original);
        // Kept to tell whether FixWidth replaced the block. It is compared only where the width
        // needs no padding, and the block is freed through image, never through this pointer.
        uint8_t* const before = image;
        int32_t width = c.width;
        FixWidth(image, width, c.lines, c.type);
        ASSERT_EQ(width, c.want_width);
        if (c.want_width == c.width) {
            EXPECT_EQ(image, before) << "a multiple of 4 is kept as it is";
        }
        for (int32_t r = 0; r < c.lines; ++r) {
            // The two sides use different row lengths, the new width for the padded image and the
            // old one for the original. Only the old row length is compared.
            EXPECT_EQ(
                0, std::memcmp(image + size_t(r) * width * bpp,
                               original.data() + size_t(r) * c.width * bpp, size_t(c.width) * bpp));
            // x counts bytes, not pixels: a colour row going from 5 to 8 pixels must be zero from
            // byte 15 to byte 23.
            for (int32_t x = c.width * bpp; x < width * bpp; ++x) {
                EXPECT_EQ(image[size_t(r) * width * bpp + x], 0) << "row " << r;
            }
        }
        std::free(image);
    }
}

}  // namespace
}  // namespace kx72
