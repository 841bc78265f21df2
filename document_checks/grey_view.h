// A side image read as grey levels, whatever its layout: one byte a pixel, or red,
// green and blue (read as (r + 2g + b) / 4, the eye's weighting without a division).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kx72::checks {

struct GreyView {
    const uint8_t* pixels = nullptr;  // top row
    int width = 0, height = 0;
    std::ptrdiff_t stride = 0;  // bytes from a row to the one below (negative: bottom-up)
    int channels = 1;
    int dpi_x = 200, dpi_y = 200;

    int At(int x, int y) const {
        const uint8_t* p = Row(y) + static_cast<std::ptrdiff_t>(x) * channels;
        return channels == 1 ? p[0] : Level<3>(p);
    }
    // At() with the layout known where it is read, for the loops over every pixel.
    template <int kChannels>
    int At(int x, int y) const {
        return Level<kChannels>(Row(y) + static_cast<std::ptrdiff_t>(x) * kChannels);
    }
    const uint8_t* Row(int y) const { return pixels + y * stride; }
    // The level of the pixel at `p` in a layout known where it is read.
    template <int kChannels>
    static int Level(const uint8_t* p) {
        if constexpr (kChannels == 1) return p[0];
        return (p[0] + 2 * p[1] + p[2]) >> 2;
    }
    double MmX(double px) const { return px * 25.4 / dpi_x; }
    double MmY(double px) const { return px * 25.4 / dpi_y; }
    int PxX(double mm) const { return static_cast<int>(mm * dpi_x / 25.4 + 0.5); }
    int PxY(double mm) const { return static_cast<int>(mm * dpi_y / 25.4 + 0.5); }
};

// A histogram of grey levels. Samples are counted into four tables in turn: on paper,
// where most samples share one level, a single table would make each count wait for the
// one before it.
class LevelHistogram {
  public:
    void Add(int level) { ++parts_[samples_++ & 3][level]; }
    long samples() const { return samples_; }
    std::array<long, 256> Counts() const {
        std::array<long, 256> counts{};
        for (const auto& part : parts_)
            for (int level = 0; level < 256; ++level) counts[level] += part[level];
        return counts;
    }

  private:
    std::array<std::array<uint32_t, 256>, 4> parts_{};
    long samples_ = 0;
};

// Runs `f(layout)` with the side's bytes a pixel as a constant (layout::value, 1 or 3), so
// that the loops over a grey side read its bytes without testing the layout each time.
template <typename F>
decltype(auto) WithLayout(const GreyView& g, F&& f) {
    if (g.channels == 1) return f(std::integral_constant<int, 1>{});
    return f(std::integral_constant<int, 3>{});
}

}  // namespace kx72::checks
