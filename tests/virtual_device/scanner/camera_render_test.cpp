// Raw camera data: order of lines, mirroring, colour records, track margins.
#include "virtual_device/scanner/camera_render.h"

#include <gtest/gtest.h>

namespace kx72::virt {
namespace {

// A 100 x 50 mm page whose red channel tells the row (mm from the top) and whose
// green channel tells the column (mm from the left); blue marks the top-left
// 10 x 10 mm square.
class CoordinatePage : public SidePicture {
  public:
    Rgb At(double x, double y) const override {
        return {static_cast<uint8_t>(100 + y), static_cast<uint8_t>(100 + x),
                static_cast<uint8_t>(x < 10 && y < 10 ? 255 : 0)};
    }
};

constexpr double kWidthMm = 100, kHeightMm = 50;

int Px(double mm, int dpi) {
    return static_cast<int>(mm * dpi / 25.4);
}
// The document millimetre a camera line or pixel looks at (its centre).
double Mm(int index, int dpi) {
    return (index + 0.5) * 25.4 / dpi - kTrackMarginMm;
}

TEST(CameraRender, GreyLinesComeTopFirstAndMirrorAsAsked) {
    const CoordinatePage page;
    for (bool mirrored : {false, true}) {
        CameraSetup setup;
        setup.horizontal_dpi = 200;
        setup.vertical_dpi = 200;
        setup.light = 1;  // red light: the grey value is the row marker
        setup.mirrored = mirrored;
        const RawSide raw = RenderSide(page, kWidthMm, kHeightMm, setup);
        const int width = raw.pixels_per_line;
        ASSERT_EQ(width, Px(kWidthMm + 2 * kTrackMarginMm, 200));
        ASSERT_EQ(raw.data.size() % width, 0u);
        const int lines = static_cast<int>(raw.data.size() / width);
        EXPECT_EQ(lines, Px(kHeightMm + 2 * kTrackMarginMm, 200));
        const int column = Px(kTrackMarginMm + 50, 200);
        // First line: track; the document's top row shows row 0 (red 100) and rows grow downwards.
        EXPECT_EQ(raw.data[column], kTrackColour.r);
        const int top = Px(kTrackMarginMm + 1, 200);
        const int lower = Px(kTrackMarginMm + 30, 200);
        EXPECT_EQ(raw.data[static_cast<std::size_t>(top) * width + column],
                  static_cast<uint8_t>(100 + Mm(top, 200)));
        EXPECT_EQ(raw.data[static_cast<std::size_t>(lower) * width + column],
                  static_cast<uint8_t>(100 + Mm(lower, 200)));
        EXPECT_LT(Mm(top, 200), Mm(lower, 200));
        // Green light: the column marker shows where the document's left edge went.
        setup.light = 2;
        const RawSide green = RenderSide(page, kWidthMm, kHeightMm, setup);
        const int left = Px(kTrackMarginMm + 2, 200);
        const uint8_t first_end = green.data[static_cast<std::size_t>(top) * width + left];
        const uint8_t other_end =
            green.data[static_cast<std::size_t>(top) * width + width - 1 - left];
        EXPECT_EQ(first_end < other_end, !mirrored);
    }
}

TEST(CameraRender, ColourRecordsAreRedGreenBlueGreenAtHalfTheVerticalResolution) {
    const CoordinatePage page;
    CameraSetup setup;
    setup.horizontal_dpi = 200;
    setup.vertical_dpi = 400;
    setup.colour = true;
    const RawSide raw = RenderSide(page, kWidthMm, kHeightMm, setup);
    const std::size_t w = raw.pixels_per_line;
    EXPECT_EQ(raw.unit_bytes, 4 * w);
    ASSERT_EQ(raw.data.size() % (4 * w), 0u);
    const int picture_lines = Px(kHeightMm + 2 * kTrackMarginMm, 200);  // colour lines at 400 / 2
    EXPECT_EQ(raw.data.size() / (4 * w), static_cast<std::size_t>((picture_lines + 1) / 2));
    const std::size_t x = static_cast<std::size_t>(Px(kTrackMarginMm + 40, 200));
    // Record 30 holds picture lines 60 (red, first green, blue) and 61 (second green).
    const uint8_t* record = raw.data.data() + 30 * 4 * w;
    EXPECT_EQ(record[x],
              static_cast<uint8_t>(100 + Mm(60, 200)));  // red: the row marker of line 60
    EXPECT_EQ(record[w + x], record[3 * w + x]) << "both greens carry the same column marker";
    EXPECT_EQ(record[w + x], static_cast<uint8_t>(100 + Mm(static_cast<int>(x), 200)));
    // The blue square marks the document's top-left corner, seen unmirrored.
    const std::size_t corner_record = static_cast<std::size_t>(Px(kTrackMarginMm + 5, 200) / 2);
    const std::size_t corner_x = static_cast<std::size_t>(Px(kTrackMarginMm + 5, 200));
    EXPECT_EQ(raw.data[corner_record * 4 * w + 2 * w + corner_x], 255);
    EXPECT_EQ(raw.data[corner_record * 4 * w + 2 * w + w - 1 - corner_x], 0)
        << "the top-right corner is not blue";
}

TEST(CameraRender, BrightnessScalesAndTheTrackIsDark) {
    const CoordinatePage page;
    CameraSetup setup;
    setup.light = 1;
    setup.brightness = 64;  // half
    const RawSide raw = RenderSide(page, kWidthMm, kHeightMm, setup);
    const int width = raw.pixels_per_line;
    const int row = Px(kTrackMarginMm + 20, 200);
    EXPECT_EQ(raw.data[static_cast<std::size_t>(row) * width + Px(kTrackMarginMm + 50, 200)],
              static_cast<int>(100 + Mm(row, 200)) * 64 / 128);
    EXPECT_LT(raw.data[static_cast<std::size_t>(row) * width + 1], 32)
        << "track beside the document";
}

TEST(CameraRender, DocumentsLargerThanTheTrackAreCutToIt) {
    const CoordinatePage page;
    CameraSetup setup;
    const RawSide raw = RenderSide(page, 400, 500, setup);
    EXPECT_EQ(raw.pixels_per_line, Px(kMaxLineMm, 200));
    EXPECT_EQ(raw.data.size() / raw.pixels_per_line,
              static_cast<std::size_t>(Px(kMaxLengthMm, 200)));
}

}  // namespace
}  // namespace kx72::virt
