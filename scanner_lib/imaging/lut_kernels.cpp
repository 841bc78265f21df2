#include "lut_kernels.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX72_HAVE_AVX512_LUT 1
#endif

namespace kx72 {
namespace {

bool g_vector_allowed = true;

// Eight look-ups are loaded before any is stored, so that a store never has
// to be ordered against the next look-up's load.
void LutGreyPortable(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* t) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t a = t[src[i]], b = t[src[i + 1]], c = t[src[i + 2]], d = t[src[i + 3]];
        const uint8_t e = t[src[i + 4]], f = t[src[i + 5]], g = t[src[i + 6]], h = t[src[i + 7]];
        dst[i] = a, dst[i + 1] = b, dst[i + 2] = c, dst[i + 3] = d;
        dst[i + 4] = e, dst[i + 5] = f, dst[i + 6] = g, dst[i + 7] = h;
    }
    for (; i < count; ++i) dst[i] = t[src[i]];
}

void LutRgbPortable(uint8_t* p, size_t pixels, const uint8_t* r, const uint8_t* g,
                    const uint8_t* b) {
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4, p += 12) {
        const uint8_t r0 = r[p[0]], g0 = g[p[1]], b0 = b[p[2]];
        const uint8_t r1 = r[p[3]], g1 = g[p[4]], b1 = b[p[5]];
        const uint8_t r2 = r[p[6]], g2 = g[p[7]], b2 = b[p[8]];
        const uint8_t r3 = r[p[9]], g3 = g[p[10]], b3 = b[p[11]];
        p[0] = r0, p[1] = g0, p[2] = b0, p[3] = r1, p[4] = g1, p[5] = b1;
        p[6] = r2, p[7] = g2, p[8] = b2, p[9] = r3, p[10] = g3, p[11] = b3;
    }
    for (; i < pixels; ++i, p += 3) {
        p[0] = r[p[0]];
        p[1] = g[p[1]];
        p[2] = b[p[2]];
    }
}

#ifdef KX72_HAVE_AVX512_LUT
// 64 values at a time: the table as sixteen 16-byte pieces, one in-lane byte
// shuffle per piece. Subtracting 16k and adding 0x70 with saturation leaves
// bit 7 clear only for the values of piece k, and the shuffle gives 0 for
// every index with bit 7 set.
__attribute__((target("avx512bw"))) void LutGreyAvx512(uint8_t* dst, const uint8_t* src,
                                                       size_t count, const uint8_t* t) {
    __m512i piece[16];
    for (int k = 0; k < 16; ++k) {
        uint8_t lanes[64];
        for (int lane = 0; lane < 4; ++lane) std::memcpy(lanes + 16 * lane, t + 16 * k, 16);
        piece[k] = _mm512_loadu_si512(lanes);
    }
    const __m512i bias = _mm512_set1_epi8(0x70);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i v = _mm512_loadu_si512(src + i);
        __m512i r = _mm512_setzero_si512();
        for (int k = 0; k < 16; ++k) {
            const __m512i idx = _mm512_adds_epu8(
                _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(16 * k))), bias);
            r = _mm512_or_si512(r, _mm512_shuffle_epi8(piece[k], idx));
        }
        _mm512_storeu_si512(dst + i, r);
    }
    LutGreyPortable(dst + i, src + i, count - i, t);
}

bool HasAvx512Bw() {
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has;
}
#endif

}  // namespace

void SetVectorLutAllowed(bool allowed) {
    g_vector_allowed = allowed;
}

void LutGrey(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* table) {
#ifdef KX72_HAVE_AVX512_LUT
    if (g_vector_allowed && count >= 64 && HasAvx512Bw()) {
        LutGreyAvx512(dst, src, count, table);
        return;
    }
#endif
    LutGreyPortable(dst, src, count, table);
}

void LutRgb(uint8_t* p, size_t pixels, const uint8_t* red, const uint8_t* green,
            const uint8_t* blue) {
    LutRgbPortable(p, pixels, red, green, blue);
}

}  // namespace kx72
