#include "lut_kernels.h"

#include <cstring>

namespace kx72 {
namespace {

bool g_vector_allowed = true;

void LutGreyPortable(uint8_t* p, size_t count, const uint8_t* t) {
    size_t i = 0;
    // Eight values per 64-bit word: one load and one store per eight bytes.
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        uint64_t r = 0;
        for (int b = 0; b < 8; ++b) r |= static_cast<uint64_t>(t[(v >> (8 * b)) & 0xFF]) << (8 * b);
        std::memcpy(p + i, &r, 8);
    }
    for (; i < count; ++i) p[i] = t[p[i]];
}

void LutRgbPortable(uint8_t* p, size_t pixels, const uint8_t* r, const uint8_t* g,
                    const uint8_t* b) {
    for (size_t i = 0; i < pixels; ++i, p += 3) {
        p[0] = r[p[0]];
        p[1] = g[p[1]];
        p[2] = b[p[2]];
    }
}

}  // namespace

void SetVectorLutAllowed(bool allowed) {
    g_vector_allowed = allowed;
}

void LutGrey(uint8_t* p, size_t count, const uint8_t* table) {
    LutGreyPortable(p, count, table);
}

void LutRgb(uint8_t* p, size_t pixels, const uint8_t* red, const uint8_t* green,
            const uint8_t* blue) {
    LutRgbPortable(p, pixels, red, green, blue);
}

}  // namespace kx72
