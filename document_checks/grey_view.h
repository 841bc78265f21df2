// A side image read as grey levels, whatever its layout: one byte a pixel, or red,
// green and blue (read as (r + 2g + b) / 4, the eye's weighting without a division).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72::checks {

struct GreyView {
    const uint8_t* pixels = nullptr;  // top row
    int width = 0, height = 0;
    std::ptrdiff_t stride = 0;  // bytes from a row to the one below (negative: bottom-up)
    int channels = 1;
    int dpi_x = 200, dpi_y = 200;

    int At(int x, int y) const {
        const uint8_t* p = pixels + y * stride + static_cast<std::ptrdiff_t>(x) * channels;
        return channels == 1 ? p[0] : (p[0] + 2 * p[1] + p[2]) >> 2;
    }
    double MmX(double px) const { return px * 25.4 / dpi_x; }
    double MmY(double px) const { return px * 25.4 / dpi_y; }
    int PxX(double mm) const { return static_cast<int>(mm * dpi_x / 25.4 + 0.5); }
    int PxY(double mm) const { return static_cast<int>(mm * dpi_y / 25.4 + 0.5); }
};

}  // namespace kx72::checks
