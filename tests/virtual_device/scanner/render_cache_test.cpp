// Kept sides: drawn once per picture, document size and camera setup; the same
// bytes as a fresh render; bounded in size.
#include "virtual_device/scanner/render_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace kx72::virt {
namespace {

// A page that counts how often it is sampled and names itself as told.
class CountingPage : public SidePicture {
  public:
    explicit CountingPage(std::string identity) : identity_(std::move(identity)) {}
    Rgb At(double x, double y) const override {
        ++samples;
        return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7};
    }
    std::string Identity() const override { return identity_; }
    mutable long samples = 0;

  private:
    std::string identity_;
};

constexpr double kWidthMm = 60, kHeightMm = 30;

TEST(RenderCache, ASideIsDrawnOncePerPictureSizeAndSetupAndMatchesAFreshRender) {
    RenderCache cache;
    const CountingPage page("page");
    CameraSetup grey, colour, mirrored, brighter;
    colour.colour = true;
    mirrored.mirrored = true;
    brighter.brightness = 150;
    for (const CameraSetup& setup : {grey, colour, mirrored, brighter}) {
        const auto first = cache.Side(page, kWidthMm, kHeightMm, setup);
        const long sampled = page.samples;
        EXPECT_GT(sampled, 0);
        const auto again = cache.Side(page, kWidthMm, kHeightMm, setup);
        EXPECT_EQ(again, first) << "the kept side itself";
        EXPECT_EQ(page.samples, sampled) << "not sampled again";
        const RawSide fresh = RenderSide(page, kWidthMm, kHeightMm, setup);
        EXPECT_EQ(first->data, fresh.data);
        EXPECT_EQ(first->unit_bytes, fresh.unit_bytes);
        EXPECT_EQ(first->pixels_per_line, fresh.pixels_per_line);
    }
    EXPECT_EQ(cache.renders(), 4u);
    // Another size, or another picture under another name, is drawn anew.
    cache.Side(page, kWidthMm, kHeightMm + 1, grey);
    cache.Side(CountingPage("other"), kWidthMm, kHeightMm, grey);
    EXPECT_EQ(cache.renders(), 6u);
}

TEST(RenderCache, PicturesWithoutANameAreDrawnEveryTimeAndNothingIsKept) {
    RenderCache cache;
    const CountingPage page("");
    const auto first = cache.Side(page, kWidthMm, kHeightMm, {});
    const auto second = cache.Side(page, kWidthMm, kHeightMm, {});
    EXPECT_NE(first, second);
    EXPECT_EQ(first->data, second->data);
    EXPECT_EQ(cache.renders(), 2u);
    EXPECT_EQ(cache.kept_bytes(), 0u);
}

TEST(RenderCache, KeptBytesStayWithinTheLimitDroppingTheLeastRecentlyUsed) {
    const std::size_t side_bytes =
        RenderSide(CountingPage("x"), kWidthMm, kHeightMm, {}).data.size();
    RenderCache cache(2 * side_bytes);  // room for two sides
    const CountingPage a("a"), b("b"), c("c");
    cache.Side(a, kWidthMm, kHeightMm, {});
    cache.Side(b, kWidthMm, kHeightMm, {});
    cache.Side(a, kWidthMm, kHeightMm, {});  // a used last: b goes first
    cache.Side(c, kWidthMm, kHeightMm, {});
    EXPECT_EQ(cache.kept_bytes(), 2 * side_bytes);
    EXPECT_EQ(cache.renders(), 3u);
    cache.Side(a, kWidthMm, kHeightMm, {});
    cache.Side(c, kWidthMm, kHeightMm, {});
    EXPECT_EQ(cache.renders(), 3u) << "a and c kept";
    cache.Side(b, kWidthMm, kHeightMm, {});
    EXPECT_EQ(cache.renders(), 4u) << "b was dropped";
    // A side larger than the whole limit is handed out but never kept.
    RenderCache tiny(side_bytes - 1);
    EXPECT_EQ(tiny.Side(a, kWidthMm, kHeightMm, {})->data.size(), side_bytes);
    EXPECT_EQ(tiny.kept_bytes(), 0u);
}

}  // namespace
}  // namespace kx72::virt
