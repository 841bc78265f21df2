#include "row_kernels.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX72_HAVE_X86_ROWS 1
#endif

namespace kx72 {
namespace {

#ifdef KX72_HAVE_X86_ROWS
bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Shuffle masks that spread 16 pixels of three planes into 48 RGB bytes:
// mask[v][c] picks, for output vector v, the bytes of plane c (0x80 = none).
struct InterleaveMasks {
    uint8_t m[3][3][16];
};
constexpr InterleaveMasks MakeInterleaveMasks(bool mirror) {
    InterleaveMasks masks{};
    for (int v = 0; v < 3; ++v) {
        for (int c = 0; c < 3; ++c) {
            for (int t = 0; t < 16; ++t) {
                const int k = 16 * v + t;
                const int pixel = k / 3;
                masks.m[v][c][t] =
                    static_cast<uint8_t>(k % 3 == c ? (mirror ? 15 - pixel : pixel) : 0x80);
            }
        }
    }
    return masks;
}
constexpr InterleaveMasks kInterleave = MakeInterleaveMasks(false);
constexpr InterleaveMasks kInterleaveMirrored = MakeInterleaveMasks(true);

__attribute__((target("ssse3"))) size_t InterleaveSsse3(uint8_t* dst, const uint8_t* r,
                                                        const uint8_t* g, const uint8_t* b,
                                                        size_t w, bool mirror) {
    const InterleaveMasks& masks = mirror ? kInterleaveMirrored : kInterleave;
    __m128i m[3][3];
    for (int v = 0; v < 3; ++v) {
        for (int c = 0; c < 3; ++c) {
            m[v][c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks.m[v][c]));
        }
    }
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const size_t s = mirror ? w - x - 16 : x;
        const __m128i pr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + s));
        const __m128i pg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + s));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + s));
        for (int v = 0; v < 3; ++v) {
            const __m128i o = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(pr, m[v][0]), _mm_shuffle_epi8(pg, m[v][1])),
                _mm_shuffle_epi8(pb, m[v][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x + 16 * v), o);
        }
    }
    return x;
}

// Masks that reverse the order of 16 three-byte pixels held in 48 bytes:
// output vector v takes its bytes from input vectors (counted from the end).
struct ReverseMasks {
    uint8_t m[3][3][16];  // [output vector][input vector][byte]
};
constexpr ReverseMasks MakeReverseMasks() {
    ReverseMasks masks{};
    for (int v = 0; v < 3; ++v) {
        for (int in = 0; in < 3; ++in) {
            for (int t = 0; t < 16; ++t) {
                const int k = 16 * v + t;                  // output byte
                const int src = 3 * (15 - k / 3) + k % 3;  // input byte
                masks.m[v][in][t] = static_cast<uint8_t>(src / 16 == in ? src % 16 : 0x80);
            }
        }
    }
    return masks;
}
constexpr ReverseMasks kReverse = MakeReverseMasks();

__attribute__((target("ssse3"))) size_t ReversePixels3Ssse3(uint8_t* dst, const uint8_t* src,
                                                            size_t pixels) {
    __m128i m[3][3];
    for (int v = 0; v < 3; ++v) {
        for (int in = 0; in < 3; ++in) {
            m[v][in] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kReverse.m[v][in]));
        }
    }
    size_t k = 0;
    for (; k + 16 <= pixels; k += 16) {
        const uint8_t* s = src + 3 * (pixels - k - 16);
        const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        for (int v = 0; v < 3; ++v) {
            const __m128i o = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(in0, m[v][0]), _mm_shuffle_epi8(in1, m[v][1])),
                _mm_shuffle_epi8(in2, m[v][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * k + 16 * v), o);
        }
    }
    return k;
}
#endif

}  // namespace

void MirrorRow(uint8_t* dst, const uint8_t* src, size_t w) {
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        uint64_t v;
        std::memcpy(&v, src + w - x - 8, 8);
        v = __builtin_bswap64(v);
        std::memcpy(dst + x, &v, 8);
    }
    for (; x < w; ++x) dst[x] = src[w - 1 - x];
}

void DoubleRow(uint8_t* dst, const uint8_t* src, size_t w, bool mirror) {
    size_t x = 0;
#ifdef KX72_HAVE_X86_ROWS
    // Eight source bytes (byte-reversed when mirrored) unpacked with themselves.
    for (; x + 8 <= w; x += 8) {
        uint64_t v;
        std::memcpy(&v, mirror ? src + w - x - 8 : src + x, 8);
        if (mirror) v = __builtin_bswap64(v);
        const __m128i m = _mm_cvtsi64_si128(static_cast<long long>(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(m, m));
    }
#endif
    for (; x < w; ++x) {
        const uint8_t v = mirror ? src[w - 1 - x] : src[x];
        dst[2 * x] = v;
        dst[2 * x + 1] = v;
    }
}

void InterleaveRow(uint8_t* dst, const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t w,
                   bool mirror) {
    size_t x = 0;
#ifdef KX72_HAVE_X86_ROWS
    if (HasSsse3()) x = InterleaveSsse3(dst, r, g, b, w, mirror);
#endif
    for (; x < w; ++x) {
        const size_t s = mirror ? w - 1 - x : x;
        dst[3 * x] = r[s];
        dst[3 * x + 1] = g[s];
        dst[3 * x + 2] = b[s];
    }
}

void ReversePixels3(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t k = 0;
#ifdef KX72_HAVE_X86_ROWS
    if (HasSsse3()) k = ReversePixels3Ssse3(dst, src, pixels);
#endif
    for (; k < pixels; ++k) {
        const uint8_t* s = src + 3 * (pixels - 1 - k);
        dst[3 * k] = s[0];
        dst[3 * k + 1] = s[1];
        dst[3 * k + 2] = s[2];
    }
}

}  // namespace kx72
