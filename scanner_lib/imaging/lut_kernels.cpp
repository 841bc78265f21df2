#include "scanner_lib/imaging/lut_kernels.h"

#include "scanner_lib/frame/cpu_features.h"
#include "scanner_lib/imaging/imaging_testing.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX72_HAVE_AVX512_LUT 1
#endif

namespace kx72 {
namespace {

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
// The zero-masked forms with all lanes kept: the plain ones start from an
// "undefined" vector that g++ 12 warns about.
constexpr __mmask16 kAll16 = 0xFFFF;
constexpr __mmask8 kAll4 = 0xF;

// The table as sixteen 16-byte pieces, each repeated in the four lanes.
__attribute__((target("avx512bw"))) inline void LoadPieces(__m512i piece[16], const uint8_t* t) {
    for (int k = 0; k < 16; ++k) {
        piece[k] = _mm512_maskz_broadcast_i32x4(
            kAll16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16 * k)));
    }
}

// 64 values at a time: one in-lane byte shuffle per piece. Subtracting 16k
// and adding 0x70 with saturation leaves bit 7 clear only for the values of
// piece k, and the shuffle gives 0 for every index with bit 7 set.
__attribute__((target("avx512bw"))) inline __m512i LookUp64(__m512i v, const __m512i piece[16]) {
    const __m512i bias = _mm512_set1_epi8(0x70);
    __m512i r = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        const __m512i idx =
            _mm512_adds_epu8(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(16 * k))), bias);
        r = _mm512_or_si512(r, _mm512_shuffle_epi8(piece[k], idx));
    }
    return r;
}

__attribute__((target("avx512bw"))) void LutGreyAvx512(uint8_t* dst, const uint8_t* src,
                                                       size_t count, const uint8_t* t) {
    __m512i piece[16];
    LoadPieces(piece, t);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        _mm512_storeu_si512(dst + i, LookUp64(_mm512_loadu_si512(src + i), piece));
    }
    LutGreyPortable(dst + i, src + i, count - i, t);
}

// Byte shuffles that take 16 RGB pixels (48 bytes, held as three 16-byte
// lanes) apart into one 16-byte lane per colour and put them back together;
// 0x80 gives a 0 byte, so the three shuffles of a result combine with OR.
struct RgbShuffles {
    uint8_t split[3][3][16];  // [colour][source lane][byte]
    uint8_t join[3][3][16];   // [result lane][colour][byte]
};
constexpr RgbShuffles MakeRgbShuffles() {
    RgbShuffles s{};
    for (int c = 0; c < 3; ++c) {
        for (int lane = 0; lane < 3; ++lane) {
            for (int k = 0; k < 16; ++k) {
                const int pos = 3 * k + c;
                s.split[c][lane][k] = static_cast<uint8_t>(pos / 16 == lane ? pos % 16 : 0x80);
                const int out = 16 * lane + k;
                s.join[lane][c][k] = static_cast<uint8_t>(out % 3 == c ? out / 3 : 0x80);
            }
        }
    }
    return s;
}
constexpr RgbShuffles kRgbShuffles = MakeRgbShuffles();

// The four 16-byte pieces at p, p + 48, p + 96 and p + 144 as the lanes of
// one vector, and back.
__attribute__((target("avx512bw"))) inline __m512i LoadLanes48(const uint8_t* p) {
    auto at = [p](int l) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48 * l)); };
    __m512i v = _mm512_maskz_broadcast_i32x4(kAll16, at(0));  // lanes 1 to 3 are replaced
    v = _mm512_inserti32x4(v, at(1), 1);
    v = _mm512_inserti32x4(v, at(2), 2);
    return _mm512_inserti32x4(v, at(3), 3);
}
__attribute__((target("avx512bw"))) inline void StoreLanes48(uint8_t* p, __m512i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_maskz_extracti32x4_epi32(kAll4, v, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48),
                     _mm512_maskz_extracti32x4_epi32(kAll4, v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 96),
                     _mm512_maskz_extracti32x4_epi32(kAll4, v, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 144),
                     _mm512_maskz_extracti32x4_epi32(kAll4, v, 3));
}

__attribute__((target("avx512bw"))) inline __m512i Combine3(const __m512i v[3],
                                                            const uint8_t (*control)[16]) {
    __m512i r = _mm512_setzero_si512();
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const __m512i c = _mm512_maskz_broadcast_i32x4(
            kAll16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(control[k])));
        r = _mm512_or_si512(r, _mm512_shuffle_epi8(v[k], c));
    }
    return r;
}

// 64 pixels at a time: each lane of the three vectors holds 16 whole pixels;
// they are split into colours, looked up like grey and joined again.
__attribute__((target("avx512bw"))) void LutRgbAvx512(uint8_t* p, size_t pixels, const uint8_t* r,
                                                      const uint8_t* g, const uint8_t* b) {
    __m512i piece[3][16];
    LoadPieces(piece[0], r);
    LoadPieces(piece[1], g);
    LoadPieces(piece[2], b);
    size_t i = 0;
    for (; i + 64 <= pixels; i += 64, p += 192) {
        const __m512i mixed[3] = {LoadLanes48(p), LoadLanes48(p + 16), LoadLanes48(p + 32)};
        __m512i colour[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            colour[c] = LookUp64(Combine3(mixed, kRgbShuffles.split[c]), piece[c]);
        }
#pragma GCC unroll 3
        for (int lane = 0; lane < 3; ++lane) {
            StoreLanes48(p + 16 * lane, Combine3(colour, kRgbShuffles.join[lane]));
        }
    }
    LutRgbPortable(p, pixels - i, r, g, b);
}

bool HasAvx512Bw() {
    return cpu::Use(cpu::Kernels::kLookUps, cpu::kAvx512Bw);
}

// ---- AVX-512 VBMI: a permute of two registers looks up 128 entries --------------

bool HasAvx512Vbmi() {
    return cpu::Use(cpu::Kernels::kLookUps, cpu::kAvx512Bw | cpu::kAvx512Vbmi);
}

struct Table4 {
    __m512i q[4];  // entries 0-63, 64-127, 128-191, 192-255
};

__attribute__((target("avx512bw,avx512vbmi"))) inline Table4 LoadTable4(const uint8_t* t) {
    Table4 table;
    for (int k = 0; k < 4; ++k) table.q[k] = _mm512_loadu_si512(t + 64 * k);
    return table;
}

// Bit 6 of each value picks the register of the pair and bit 7 the pair.
__attribute__((target("avx512bw,avx512vbmi"))) inline __m512i LookUpVbmi(__m512i v,
                                                                         const Table4& t) {
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], v, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], v, t.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// The first `n` (< 64) bytes.
__attribute__((target("avx512bw"))) inline __mmask64 FirstBytes(size_t n) {
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

__attribute__((target("avx512bw,avx512vbmi"))) void LutGreyVbmi(uint8_t* dst, const uint8_t* src,
                                                                size_t count, const uint8_t* t) {
    const Table4 table = LoadTable4(t);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        _mm512_storeu_si512(dst + i, LookUpVbmi(_mm512_loadu_si512(src + i), table));
    }
    if (i < count) {
        const __mmask64 m = FirstBytes(count - i);
        _mm512_mask_storeu_epi8(dst + i, m,
                                LookUpVbmi(_mm512_maskz_loadu_epi8(m, src + i), table));
    }
}

// The zero-masked form with every byte kept: the plain one starts from an
// "undefined" vector that g++ 12 warns about.
__attribute__((target("avx512bw,avx512vbmi"))) inline __m512i ReverseBytes(__m512i v,
                                                                           __m512i order) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, v);
}

// Each row's bytes taken last first, 64 at a time, and looked up.
__attribute__((target("avx512bw,avx512vbmi"))) void LutGreyMirroredVbmi(uint8_t* dst,
                                                                        const uint8_t* src,
                                                                        size_t count,
                                                                        const uint8_t* t) {
    const Table4 table = LoadTable4(t);
    alignas(64) uint8_t order[64];
    for (int k = 0; k < 64; ++k) order[k] = static_cast<uint8_t>(63 - k);
    const __m512i reverse = _mm512_load_si512(order);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i v = _mm512_loadu_si512(src + count - i - 64);
        _mm512_storeu_si512(dst + i, LookUpVbmi(ReverseBytes(v, reverse), table));
    }
    if (i < count) {
        // The last n bytes of the mirrored row are source bytes n - 1 .. 0: the
        // first n source bytes, loaded at the top of a vector and reversed.
        const size_t n = count - i;
        const __mmask64 top = ~__mmask64{0} << (64 - n);
        const __m512i v = _mm512_maskz_loadu_epi8(top, src + n - 64);
        _mm512_mask_storeu_epi8(dst + i, FirstBytes(n),
                                LookUpVbmi(ReverseBytes(v, reverse), table));
    }
}

// red[ph], green[ph]: the bytes of a vector starting at colour ph (0 red) that
// are red, green.
struct ColourBytes {
    uint64_t red[3], green[3];
};
constexpr ColourBytes MakeColourBytes() {
    ColourBytes c{};
    for (int ph = 0; ph < 3; ++ph) {
        for (int j = 0; j < 64; ++j) {
            const int colour = (ph + j) % 3;
            if (colour == 0) c.red[ph] |= uint64_t{1} << j;
            if (colour == 1) c.green[ph] |= uint64_t{1} << j;
        }
    }
    return c;
}
constexpr ColourBytes kColourBytes = MakeColourBytes();

// A vector of interleaved bytes whose first byte has colour `ph`.
__attribute__((target("avx512bw,avx512vbmi"))) inline __m512i LookUpRgbVbmi(
    __m512i v, const Table4& tr, const Table4& tg, const Table4& tb, int ph) {
    const __m512i gb =
        _mm512_mask_blend_epi8(kColourBytes.green[ph], LookUpVbmi(v, tb), LookUpVbmi(v, tg));
    return _mm512_mask_blend_epi8(kColourBytes.red[ph], gb, LookUpVbmi(v, tr));
}

// Three tables over interleaved pixels: each byte takes the table of its colour,
// which repeats every three vectors (64 = 1 mod 3).
__attribute__((target("avx512bw,avx512vbmi"))) void LutRgbVbmi(uint8_t* p, size_t pixels,
                                                               const uint8_t* r, const uint8_t* g,
                                                               const uint8_t* b) {
    const Table4 tr = LoadTable4(r), tg = LoadTable4(g), tb = LoadTable4(b);
    const size_t bytes = 3 * pixels;
    int ph = 0;
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64, ph = ph == 2 ? 0 : ph + 1) {
        _mm512_storeu_si512(p + i, LookUpRgbVbmi(_mm512_loadu_si512(p + i), tr, tg, tb, ph));
    }
    if (i < bytes) {
        const __mmask64 m = FirstBytes(bytes - i);
        _mm512_mask_storeu_epi8(p + i, m,
                                LookUpRgbVbmi(_mm512_maskz_loadu_epi8(m, p + i), tr, tg, tb, ph));
    }
}
#endif

}  // namespace

namespace imaging::testing {
void LimitLutKernels(LutKernels best) {
    constexpr uint32_t kFeatures[] = {0, cpu::kAvx512Bw, cpu::kAvx512Bw | cpu::kAvx512Vbmi};
    cpu::testing::AllowFeatures(cpu::Kernels::kLookUps, kFeatures[static_cast<int>(best)]);
}

void SetVectorLutAllowed(bool allowed) {
    LimitLutKernels(allowed ? LutKernels::kAvx512Vbmi : LutKernels::kPortable);
}
}  // namespace imaging::testing

void LutGrey(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* table) {
#ifdef KX72_HAVE_AVX512_LUT
    if (HasAvx512Vbmi()) {
        LutGreyVbmi(dst, src, count, table);
        return;
    }
    if (count >= 64 && HasAvx512Bw()) {
        LutGreyAvx512(dst, src, count, table);
        return;
    }
#endif
    LutGreyPortable(dst, src, count, table);
}

void LutGreyMirrored(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* table) {
#ifdef KX72_HAVE_AVX512_LUT
    if (HasAvx512Vbmi()) {
        LutGreyMirroredVbmi(dst, src, count, table);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) dst[i] = table[src[count - 1 - i]];
}

void LutRgb(uint8_t* p, size_t pixels, const uint8_t* red, const uint8_t* green,
            const uint8_t* blue) {
#ifdef KX72_HAVE_AVX512_LUT
    if (HasAvx512Vbmi()) {
        LutRgbVbmi(p, pixels, red, green, blue);
        return;
    }
    if (pixels >= 64 && HasAvx512Bw()) {
        LutRgbAvx512(p, pixels, red, green, blue);
        return;
    }
#endif
    LutRgbPortable(p, pixels, red, green, blue);
}

}  // namespace kx72
