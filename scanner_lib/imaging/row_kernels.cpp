/*
 * Reorders rows and tiles of 8-bit grey or three-byte colour pixels: mirroring, doubling, joining
 * planes, reversing, quarter turns and expanding pixels into pairs. The row functions let a vector
 * kernel do as many whole blocks as fit, take back the number of pixels it finished and carry on
 * from there with plain code; ExpandColourPairs instead hands that number to its caller. Kernels
 * beyond the x86-64 baseline are chosen at run time through cpu::Use with the kRows group, the one
 * setting the functions share. The shuffle masks are built at compile time from the same index
 * formulas that the plain loops follow, so each path has to give the same bytes.
 */
#include "scanner_lib/imaging/row_kernels.h"

#include <algorithm>
#include <cstring>

#include "scanner_lib/frame/cpu_features.h"
#include "scanner_lib/imaging/imaging_testing.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// SSE2 belongs to every x86-64 processor, so code under this macro may use it without asking.
// Anything newer needs a target attribute on the function and a run-time check before the call.
#define KX72_HAVE_X86_ROWS 1
#endif

namespace kx72 {
namespace {

#ifdef KX72_HAVE_X86_ROWS
// Must be true before a function with the ssse3 target is called; on a processor without these
// instructions it would stop with an illegal instruction.
bool HasSsse3() {
    return cpu::Use(cpu::Kernels::kRows, cpu::kSsse3);
}

// Both features are asked for because the kernels behind this check are compiled for both: the
// byte permutes are VBMI, the 64-bit byte masks belong to BW.
bool HasAvx512Vbmi() {
    return cpu::Use(cpu::Kernels::kRows, cpu::kAvx512Bw | cpu::kAvx512Vbmi);
}

// The zero-masked forms with every byte kept: the plain ones start from an
// "undefined" vector that g++ 12 warns about.
__attribute__((target("avx512bw,avx512vbmi"))) inline __m512i Permute(__m512i order, __m512i v) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, v);
}

// Grey: 64 bytes at a time, reversed by one permute; returns the bytes done.
__attribute__((target("avx512bw,avx512vbmi"))) size_t MirrorVbmi(uint8_t* dst, const uint8_t* src,
                                                                 size_t w) {
    // Output byte k takes input byte order[k], so 63 - k reverses the vector. The aligned load
    // below needs the alignas(64).
    alignas(64) uint8_t order[64];
    for (int k = 0; k < 64; ++k) order[k] = static_cast<uint8_t>(63 - k);
    const __m512i reverse = _mm512_load_si512(order);
    size_t x = 0;
    for (; x + 64 <= w; x += 64) {
        // Blocks are read from the end of the row while the output grows from the start. With w =
        // 150 the turns read source bytes 86 to 149, then 22 to 85; 128 is returned and source
        // bytes 0 to 21 are left to the caller.
        _mm512_storeu_si512(dst + x, Permute(reverse, _mm512_loadu_si512(src + w - x - 64)));
    }
    return x;
}

// Colour: 64 pixels (192 bytes) at a time. Output byte k of the block comes from
// input byte 3 (63 - k / 3) + k % 3. The output's first and last 64 bytes each
// draw on two of the input's aligned 64-byte parts; the middle one on bytes 63 to
// 128, read as the 128 bytes from 63 on. One two-register permute per output vector.
struct ReverseBlock {
    // Positions within the 128-byte window, so each value must stay in 0..127: the permute uses
    // seven bits, bit 6 choosing the second register.
    uint8_t index[3][64];
    int base[3];  // where each output vector's 128-byte window starts in the block
};
constexpr ReverseBlock MakeReverseBlock() {
    ReverseBlock r{};
    // Output vector 0 needs input bytes 126 to 191, vector 1 needs 63 to 128 and vector 2 needs 0
    // to 65. With these bases all three windows stay inside the 192-byte block, so no load reaches
    // beyond it.
    r.base[0] = 64, r.base[1] = 63, r.base[2] = 0;
    for (int v = 0; v < 3; ++v) {
        for (int t = 0; t < 64; ++t) {
            const int k = 64 * v + t;
            // For k = 0 this is 3 * 63 - 64 = 125, which is byte 189 of the block: the first byte
            // of its last pixel. Adding k % 3 keeps the bytes within a pixel in their order.
            r.index[v][t] = static_cast<uint8_t>(3 * (63 - k / 3) + k % 3 - r.base[v]);
        }
    }
    return r;
}
constexpr ReverseBlock kReverseBlock = MakeReverseBlock();

// Returns the number of pixels done, a multiple of 64; the pixels not done are the first ones of
// the source, which belong at the end of the output.
__attribute__((target("avx512bw,avx512vbmi"))) size_t ReversePixels3Vbmi(uint8_t* dst,
                                                                         const uint8_t* src,
                                                                         size_t pixels) {
    __m512i index[3];
    for (int v = 0; v < 3; ++v) index[v] = _mm512_loadu_si512(kReverseBlock.index[v]);
    size_t k = 0;
    for (; k + 64 <= pixels; k += 64) {
        // With 100 pixels the single turn reads pixels 36 to 99 and writes output pixels 0 to 63.
        const uint8_t* in = src + 3 * (pixels - k - 64);
        uint8_t* out = dst + 3 * k;
        for (int v = 0; v < 3; ++v) {
            const uint8_t* window = in + kReverseBlock.base[v];
            _mm512_storeu_si512(out + 64 * v,
                                _mm512_permutex2var_epi8(_mm512_loadu_si512(window), index[v],
                                                         _mm512_loadu_si512(window + 64)));
        }
    }
    return k;
}

// Shuffle masks that spread 16 pixels of three planes into 48 RGB bytes:
// mask[v][c] picks, for output vector v, the bytes of plane c (0x80 = none).
struct InterleaveMasks {
    uint8_t m[3][3][16];
};
// Output byte k belongs to pixel k / 3 and plane k % 3. For v = 1, t = 0, k is 16: pixel 5 of
// plane 1, so that mask holds 5, or 10 when mirrored, and the other two planes hold 0x80. The
// shuffle turns 0x80 into a 0 byte, which lets the three results be joined with OR.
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

// Returns the number of pixels done. A row shorter than 16 pixels passes through with 0, so the
// caller needs no length check.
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
        // Mirroring takes two parts: the blocks are fetched from the end here, and the mirrored
        // masks reverse the pixels inside each block. With w = 40 the turns read pixels 24 to 39
        // and 8 to 23, leaving 0 to 7.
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
// Output byte 0 comes from input byte 45, which is byte 13 of input vector 2; output byte 16 comes
// from byte 31, byte 15 of input vector 1. Exactly one of the three input vectors supplies each
// output byte.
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

// The 16-pixel counterpart of ReversePixels3Vbmi, with the same way of counting and the same
// leftover at the start of the source.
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
            // All three inputs are needed: the middle output vector draws on input bytes 15 to 32,
            // which touch each of them.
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

namespace imaging::testing {
// DoubleRow and the grey path of TurnTile don't ask cpu::Use, so they keep their SSE2 code
// whatever is set here.
void SetVectorRowsAllowed(bool allowed) {
    cpu::testing::AllowFeatures(cpu::Kernels::kRows, allowed ? cpu::kAllFeatures : 0);
}
}  // namespace imaging::testing

// dst[x] = src[w - 1 - x]. The two must not overlap, since the output would overwrite source bytes
// that are still to be read. A width of 0 writes nothing.
void MirrorRow(uint8_t* dst, const uint8_t* src, size_t w) {
    size_t x = 0;
#ifdef KX72_HAVE_X86_ROWS
    // Short rows skip the feature check and the set-up, as the kernel could not do a single block
    // of them.
    if (w >= 64 && HasAvx512Vbmi()) x = MirrorVbmi(dst, src, w);
#endif
    for (; x + 8 <= w; x += 8) {
        uint64_t v;
        // memcpy because neither address need be aligned. Swapping the bytes of the loaded word
        // reverses them in memory.
        std::memcpy(&v, src + w - x - 8, 8);
        v = __builtin_bswap64(v);
        std::memcpy(dst + x, &v, 8);
    }
    for (; x < w; ++x) dst[x] = src[w - 1 - x];
}

// Writes 2 * w bytes: each source byte twice, taken from the end of the row when mirrored.
void DoubleRow(uint8_t* dst, const uint8_t* src, size_t w, bool mirror) {
    size_t x = 0;
#ifdef KX72_HAVE_X86_ROWS
    // Eight source bytes (byte-reversed when mirrored) unpacked with themselves.
    for (; x + 8 <= w; x += 8) {
        uint64_t v;
        // For a mirrored row with w = 10 this reads source bytes 2 to 9, and the loop at the end
        // adds bytes 1 and 0.
        std::memcpy(&v, mirror ? src + w - x - 8 : src + x, 8);
        if (mirror) v = __builtin_bswap64(v);
        const __m128i m = _mm_cvtsi64_si128(static_cast<long long>(v));
        // Unpacking a vector with itself turns a, b, c into a, a, b, b, c, c, so eight source
        // bytes fill the sixteen stored here.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(m, m));
    }
#endif
    for (; x < w; ++x) {
        const uint8_t v = mirror ? src[w - 1 - x] : src[x];
        dst[2 * x] = v;
        dst[2 * x + 1] = v;
    }
}

// Writes 3 * w bytes from three planes of w bytes each. Mirroring reverses the pixels but leaves
// the order r, g, b within each.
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

// Reverses the order of the pixels, not of the bytes within one. The steps run from widest to
// narrowest, each adding to k. For 100 pixels on a processor with both vector kernels, the first
// does 64, the second 32 and the plain loop the last 4.
void ReversePixels3(uint8_t* dst, const uint8_t* src, size_t pixels) {
    size_t k = 0;
#ifdef KX72_HAVE_X86_ROWS
    if (pixels >= 64 && HasAvx512Vbmi()) k = ReversePixels3Vbmi(dst, src, pixels);
    if (HasSsse3()) {
        // Only the output pointer moves on. What remains is the start of the source, so the same
        // src with a smaller count is the right input.
        k += ReversePixels3Ssse3(dst + 3 * k, src, pixels - k);
    }
#endif
    for (; k < pixels; ++k) {
        const uint8_t* s = src + 3 * (pixels - 1 - k);
        dst[3 * k] = s[0];
        dst[3 * k + 1] = s[1];
        dst[3 * k + 2] = s[2];
    }
}

namespace {

// Pixels one by one (the edges of a tile, or every pixel without vectors).
template <int B, bool Clockwise>
inline void TurnPixels(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride,
                       size_t w, size_t n, size_t i_begin, size_t i_end, size_t j_begin,
                       size_t j_end) {
    // The ranges may cover just a part of the tile, but w and n are always those of the whole
    // tile, because the output position is counted from its far edge. Strides are in bytes.
    for (size_t i = i_begin; i < i_end; ++i) {
        for (size_t j = j_begin; j < j_end; ++j) {
            // In a tile 3 pixels wide and 2 rows high, the pixel in row 0, column 2 goes to row 2,
            // column 1 counter-clockwise and to row 0, column 0 clockwise.
            const size_t row = Clockwise ? w - 1 - j : j;
            const size_t col = Clockwise ? i : n - 1 - i;
            const uint8_t* p = src + i * src_stride + j * B;
            uint8_t* o = dst + row * dst_stride + col * B;
            for (int c = 0; c < B; ++c) o[c] = p[c];
        }
    }
}

// Walks a tile in K x K blocks: whole blocks go to `block` (source block,
// destination corner), partial ones pixel by pixel.
template <int B, bool Clockwise, size_t K, typename Block>
inline void TurnBlocks(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride,
                       size_t w, size_t n, size_t readable, Block block) {
    for (size_t bi = 0; bi < n; bi += K) {
        for (size_t bj = 0; bj < w; bj += K) {
            // `readable` counts the pixels of a source row that may be read from the tile's first
            // column on. It can exceed w, as the image often continues to the right of the tile. A
            // 16-byte load at a colour pixel touches six pixels, hence bj + 6; grey blocks load no
            // more than they use.
            const bool whole = bi + K <= n && bj + K <= w && (B == 1 || bj + 6 <= readable);
            if (whole) {
                // The block's top-left corner in the turned tile.
                const size_t row = Clockwise ? w - K - bj : bj;
                const size_t col = Clockwise ? bi : n - K - bi;
                block(dst + row * dst_stride + col * B, src + bi * src_stride + bj * B);
            } else {
                // The limits are clipped to the tile, so narrow remains at the right and bottom
                // edges are covered too.
                TurnPixels<B, Clockwise>(dst, dst_stride, src, src_stride, w, n, bi,
                                         std::min(bi + K, n), bj, std::min(bj + K, w));
            }
        }
    }
}

#ifdef KX72_HAVE_X86_ROWS
// 8 x 8 bytes: source (k, t) goes to (7 - t, k) clockwise, else to (t, 7 - k).
template <bool Clockwise>
inline void TurnBlockGrey(uint8_t* out, size_t out_stride, const uint8_t* in, size_t in_stride) {
    // An 8 x 8 transpose by interleaving: pairs of rows by bytes, then by 16-bit and by 32-bit
    // units, after which each 8-byte half holds one source column. The direction comes only from
    // the order in which rows are loaded and columns stored.
    __m128i r[8];
#pragma GCC unroll 8
    for (size_t k = 0; k < 8; ++k) {
        // Counter-clockwise the rows are taken last first, so that the output
        // columns run left to right.
        const size_t row = Clockwise ? k : 7 - k;
        r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + row * in_stride));
    }
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    // Source columns 0-1, 2-3, 4-5, 6-7, eight bytes each.
    const __m128i cols[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                             _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
#pragma GCC unroll 8
    for (size_t t = 0; t < 8; ++t) {
        const __m128i pair = cols[t / 2];
        // Clockwise, the last source column becomes the top output row. Even columns sit in the
        // low half of their register; odd ones are moved down from the high half first.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (Clockwise ? 7 - t : t) * out_stride),
                         t % 2 == 0 ? pair : _mm_unpackhi_epi64(pair, pair));
    }
}

template <bool Clockwise>
void TurnTileGrey(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride, size_t w,
                  size_t n) {
    // The second w fills the `readable` parameter, which one-byte pixels don't use.
    TurnBlocks<1, Clockwise, 8>(dst, dst_stride, src, src_stride, w, n, w,
                                [=](uint8_t* out, const uint8_t* in) {
                                    TurnBlockGrey<Clockwise>(out, dst_stride, in, src_stride);
                                });
}

// 4 x 4 three-byte pixels, widened to 4-byte lanes for the transpose. Each
// source row is read 16 bytes at a time.
template <bool Clockwise>
__attribute__((target("ssse3"))) void TurnTileColour(uint8_t* dst, size_t dst_stride,
                                                     const uint8_t* src, size_t src_stride,
                                                     size_t w, size_t n, size_t readable) {
    // Of the 16 bytes loaded, the 12 of the block's four pixels are kept, each pixel in a 32-bit
    // lane with a 0 as its fourth byte. `narrow` drops these fillers again.
    const __m128i widen =
        _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m128i narrow =
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    // The block walk of TurnBlocks, written out so that the vector code stays
    // inside this function.
    for (size_t bi = 0; bi < n; bi += 4) {
        for (size_t bj = 0; bj < w; bj += 4) {
            // In a tile 16 pixels wide with readable = 16, the block at bj = 12 would need 18 and
            // is done pixel by pixel; with readable = 32 it takes the vector path. Without the
            // last test the loads could run past the end of the image buffer.
            if (bi + 4 > n || bj + 4 > w || bj + 6 > readable) {
                TurnPixels<3, Clockwise>(dst, dst_stride, src, src_stride, w, n, bi,
                                         std::min(bi + 4, n), bj, std::min(bj + 4, w));
                continue;
            }
            const uint8_t* in = src + bi * src_stride + bj * 3;
            // The corner of the turned block: clockwise, source blocks further right land higher
            // up; counter-clockwise, blocks further down land further left.
            uint8_t* out = dst + (Clockwise ? w - 4 - bj : bj) * dst_stride +
                           (Clockwise ? bi : n - 4 - bi) * 3;
            __m128i r[4];
#pragma GCC unroll 4
            for (size_t k = 0; k < 4; ++k) {
                const size_t row = Clockwise ? k : 3 - k;
                r[k] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + row * src_stride)),
                    widen);
            }
            // Two rounds of interleaving, by 32 and then by 64 bits, leave the four pixels of one
            // source column in each register.
            const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
            const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
            const __m128i cols[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                     _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
#pragma GCC unroll 4
            for (size_t t = 0; t < 4; ++t) {
                uint8_t* o = out + (Clockwise ? 3 - t : t) * dst_stride;
                const __m128i packed = _mm_shuffle_epi8(cols[t], narrow);
                // Exactly 12 bytes are written, as 8 and 4. A full 16-byte store would spill onto
                // the bytes to the right, which counter-clockwise belong to a block already
                // finished, or beyond the end of the tile.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
                const uint32_t tail =
                    static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
                std::memcpy(o + 8, &tail, 4);
            }
        }
    }
}
#endif

}  // namespace

// Turns w columns by n rows into w rows of n pixels. Strides are in bytes, while `readable` is in
// pixels. A pixel size other than 3 is handled as one byte.
void TurnTile(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride, size_t w,
              size_t n, size_t readable, int bytes_per_pixel, bool clockwise) {
    const bool colour = bytes_per_pixel == 3;
#ifdef KX72_HAVE_X86_ROWS
    // No feature check here: the grey code needs nothing beyond SSE2.
    if (!colour) {
        if (clockwise) {
            TurnTileGrey<true>(dst, dst_stride, src, src_stride, w, n);
        } else {
            TurnTileGrey<false>(dst, dst_stride, src, src_stride, w, n);
        }
        return;
    }
    if (HasSsse3()) {
        if (clockwise) {
            TurnTileColour<true>(dst, dst_stride, src, src_stride, w, n, readable);
        } else {
            TurnTileColour<false>(dst, dst_stride, src, src_stride, w, n, readable);
        }
        return;
    }
#endif
    (void)readable;
    // Size and direction are passed as template arguments, so that the pixel loop has them as
    // constants.
    if (colour && clockwise)
        TurnPixels<3, true>(dst, dst_stride, src, src_stride, w, n, 0, n, 0, w);
    if (colour && !clockwise)
        TurnPixels<3, false>(dst, dst_stride, src, src_stride, w, n, 0, n, 0, w);
    if (!colour && clockwise)
        TurnPixels<1, true>(dst, dst_stride, src, src_stride, w, n, 0, n, 0, w);
    if (!colour && !clockwise)
        TurnPixels<1, false>(dst, dst_stride, src, src_stride, w, n, 0, n, 0, w);
}

#ifdef KX72_HAVE_X86_ROWS
namespace {

// Masks that lay 8 pixels of two 3-byte streams P and Q (24 bytes each, held
// as bytes 0-15 and 8-23) out as P0 Q0 P1 Q1 ... in 48 bytes.
struct PairMasks {
    uint8_t m[3][4][16];  // [output vector][P low, P high, Q low, Q high][byte]
};
// Every group of six output bytes is one pixel of P followed by one of Q. Output byte 34 is in
// group 5, second byte of Q's pixel, so s = 16. That lies beyond the low register and is taken
// from the high one, which starts at stream byte 8, as its byte 8. Bytes 8 to 15 are in both
// registers and come from the low one.
constexpr PairMasks MakePairMasks() {
    PairMasks masks{};
    for (int v = 0; v < 3; ++v) {
        for (int src = 0; src < 4; ++src) {
            for (int t = 0; t < 16; ++t) masks.m[v][src][t] = 0x80;
        }
        for (int t = 0; t < 16; ++t) {
            const int k = 16 * v + t;
            const int within = k % 6;
            const int s = 3 * (k / 6) + within % 3;  // byte in its stream
            const int stream = within < 3 ? 0 : 2;
            if (s < 16) {
                masks.m[v][stream][t] = static_cast<uint8_t>(s);
            } else {
                masks.m[v][stream + 1][t] = static_cast<uint8_t>(s - 8);
            }
        }
    }
    return masks;
}
constexpr PairMasks kPairMasks = MakePairMasks();

// Average rounded down, without widening: a + b equals 2 * (a & b) + (a ^ b). For 5 and 8 that is
// 0 + 13 / 2 = 6. The shift works on 16-bit units, so the mask removes the bit that comes in from
// the neighbouring byte.
inline __m128i Avg2Trunc(__m128i a, __m128i b) {
    const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), _mm_set1_epi8(0x7F));
    return _mm_add_epi8(_mm_and_si128(a, b), half);
}

// Sums in 16 bits, where four bytes reach at most 1020, and rounds down once. Averaging two
// averages would lose more: 1, 2, 2, 3 give 2 here, but 1 and 2 and then 1 that way.
inline __m128i Avg4Trunc(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo =
        _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                      _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
    const __m128i hi =
        _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                      _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
    return _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2));
}

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Writes 48 bytes, eight pairs of pixels. p0 and p1 are bytes 0 to 15 and 8 to 23 of the first
// stream, q0 and q1 the same of the second.
__attribute__((target("ssse3"))) void StorePairs(uint8_t* out, const __m128i m[3][4], __m128i p0,
                                                 __m128i p1, __m128i q0, __m128i q1) {
    for (int v = 0; v < 3; ++v) {
        const __m128i o = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(p0, m[v][0]), _mm_shuffle_epi8(p1, m[v][1])),
            _mm_or_si128(_mm_shuffle_epi8(q0, m[v][2]), _mm_shuffle_epi8(q1, m[v][3])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), o);
    }
}

// For each pixel of row `a`, o0 gets the pixel and its average with the right neighbour. When `b`
// is given, o1 gets the average of a and b and that of the four surrounding pixels. The last pixel
// of a row has no neighbour, so it is never among those counted in the result.
__attribute__((target("ssse3"))) size_t ExpandColourPairsSsse3(uint8_t* o0, uint8_t* o1,
                                                               const uint8_t* a, const uint8_t* b,
                                                               size_t w) {
    __m128i m[3][4];
    for (int v = 0; v < 3; ++v) {
        for (int src = 0; src < 4; ++src) m[v][src] = Load(kPairMasks.m[v][src]);
    }
    size_t x = 0;
    // Eight pixels a turn; the loads reach byte 2 of pixel x + 8.
    for (; x + 9 <= w; x += 8) {
        const uint8_t* pa = a + 3 * x;
        // n0 and n1 are the same loads moved on by one pixel, which lines each pixel up with its
        // right neighbour. The furthest load ends at byte 27, exactly nine pixels, which is why
        // the loop asks for x + 9.
        const __m128i a0 = Load(pa), a1 = Load(pa + 8), n0 = Load(pa + 3), n1 = Load(pa + 11);
        StorePairs(o0 + 6 * x, m, a0, a1, Avg2Trunc(a0, n0), Avg2Trunc(a1, n1));
        // Without a second row o1 is left untouched.
        if (b == nullptr) continue;
        const uint8_t* pb = b + 3 * x;
        const __m128i b0 = Load(pb), b1 = Load(pb + 8), bn0 = Load(pb + 3), bn1 = Load(pb + 11);
        StorePairs(o1 + 6 * x, m, Avg2Trunc(a0, b0), Avg2Trunc(a1, b1), Avg4Trunc(a0, n0, b0, bn0),
                   Avg4Trunc(a1, n1, b1, bn1));
    }
    return x;
}

// The same 32 pixels a turn: lane l of every vector holds what the 16-byte
// version holds for pixels x + 8l .. x + 8l + 7, and writes 48 bytes l * 48
// further on. Zero-masked forms throughout: the plain ones start from an
// "undefined" vector that g++ 12 warns about.
__attribute__((target("avx512bw"))) inline __m512i Load4(const uint8_t* p) {
    // Lanes start 24 bytes, or eight pixels, apart while each holds 16 bytes; the load at pa + 8
    // supplies the rest of each group.
    auto at = [p](int l) { return Load(p + 24 * l); };
    __m512i v = _mm512_maskz_broadcast_i32x4(0xFFFF, at(0));  // lanes 1 to 3 are replaced
    v = _mm512_inserti32x4(v, at(1), 1);
    v = _mm512_inserti32x4(v, at(2), 2);
    return _mm512_inserti32x4(v, at(3), 3);
}

// The built-in average rounds up, so 1 is taken off where the lowest bits differ, meaning the sum
// is odd: 5 and 8 give 7 - 1 = 6. The result must equal that of Avg2Trunc, as both kernels can
// work on the same row.
__attribute__((target("avx512bw"))) inline __m512i Avg2Trunc4(__m512i a, __m512i b) {
    return _mm512_sub_epi8(_mm512_avg_epu8(a, b),
                           _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi8(1)));
}

// Unpacking and packing both work within 16-byte lanes, so the pack puts the bytes back in their
// original order.
__attribute__((target("avx512bw"))) inline __m512i Avg4Trunc4(__m512i a, __m512i b, __m512i c,
                                                              __m512i d) {
    const __m512i z = _mm512_setzero_si512();
    const __m512i lo =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_unpacklo_epi8(a, z), _mm512_unpacklo_epi8(b, z)),
                         _mm512_add_epi16(_mm512_unpacklo_epi8(c, z), _mm512_unpacklo_epi8(d, z)));
    const __m512i hi =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_unpackhi_epi8(a, z), _mm512_unpackhi_epi8(b, z)),
                         _mm512_add_epi16(_mm512_unpackhi_epi8(c, z), _mm512_unpackhi_epi8(d, z)));
    return _mm512_packus_epi16(_mm512_srli_epi16(lo, 2), _mm512_srli_epi16(hi, 2));
}

__attribute__((target("avx512bw"))) inline void StorePairs4(uint8_t* out, const __m512i m[3][4],
                                                            __m512i p0, __m512i p1, __m512i q0,
                                                            __m512i q1) {
#pragma GCC unroll 3
    // The four lanes of `o` belong to different 48-byte groups of the output, so they are stored
    // one by one rather than as a single 64-byte run.
    for (int v = 0; v < 3; ++v) {
        const __m512i o = _mm512_or_si512(
            _mm512_or_si512(_mm512_shuffle_epi8(p0, m[v][0]), _mm512_shuffle_epi8(p1, m[v][1])),
            _mm512_or_si512(_mm512_shuffle_epi8(q0, m[v][2]), _mm512_shuffle_epi8(q1, m[v][3])));
        // The lane number must be a constant even without optimisation.
        uint8_t* lane = out + 16 * v;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane),
                         _mm512_maskz_extracti32x4_epi32(0xF, o, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane + 48),
                         _mm512_maskz_extracti32x4_epi32(0xF, o, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane + 96),
                         _mm512_maskz_extracti32x4_epi32(0xF, o, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane + 144),
                         _mm512_maskz_extracti32x4_epi32(0xF, o, 3));
    }
}

__attribute__((target("avx512bw"))) size_t ExpandColourPairsAvx512(uint8_t* o0, uint8_t* o1,
                                                                   const uint8_t* a,
                                                                   const uint8_t* b, size_t w) {
    __m512i m[3][4];
    for (int v = 0; v < 3; ++v) {
        for (int src = 0; src < 4; ++src) {
            // The byte shuffle works lane by lane, so the masks of the 16-byte version serve
            // unchanged, repeated in all four lanes.
            m[v][src] = _mm512_maskz_broadcast_i32x4(0xFFFF, Load(kPairMasks.m[v][src]));
        }
    }
    size_t x = 0;
    // The loads reach byte 2 of pixel x + 32.
    for (; x + 33 <= w; x += 32) {
        const uint8_t* pa = a + 3 * x;
        // The furthest load, lane 3 of pa + 11, ends at byte 99, exactly 33 pixels.
        const __m512i a0 = Load4(pa), a1 = Load4(pa + 8), n0 = Load4(pa + 3), n1 = Load4(pa + 11);
        StorePairs4(o0 + 6 * x, m, a0, a1, Avg2Trunc4(a0, n0), Avg2Trunc4(a1, n1));
        if (b == nullptr) continue;
        const uint8_t* pb = b + 3 * x;
        const __m512i b0 = Load4(pb), b1 = Load4(pb + 8), bn0 = Load4(pb + 3), bn1 = Load4(pb + 11);
        StorePairs4(o1 + 6 * x, m, Avg2Trunc4(a0, b0), Avg2Trunc4(a1, b1),
                    Avg4Trunc4(a0, n0, b0, bn0), Avg4Trunc4(a1, n1, b1, bn1));
    }
    return x;
}

bool HasAvx512Bw() {
    return cpu::Use(cpu::Kernels::kRows, cpu::kAvx512Bw);
}

}  // namespace
#endif

// Returns how many source pixels were expanded, each into two output pixels per row. The caller
// has to produce the rest, which includes at least the last pixel of a row that isn't empty, and
// the whole row when 0 is returned.
size_t ExpandColourPairs(uint8_t* o0, uint8_t* o1, const uint8_t* a, const uint8_t* b, size_t w) {
#ifdef KX72_HAVE_X86_ROWS
    if (HasAvx512Bw()) {
        // With w = 50 the wide kernel does 32 pixels and the narrow one 16 of the remaining 18, so
        // 48 is returned. Outputs move on by 6 bytes per source pixel, inputs by 3.
        const size_t x = ExpandColourPairsAvx512(o0, o1, a, b, w);
        // A null `b` is passed on as null instead of being offset, because the kernel recognises a
        // missing second row by that value.
        return x + ExpandColourPairsSsse3(o0 + 6 * x, o1 + 6 * x, a + 3 * x,
                                          b != nullptr ? b + 3 * x : nullptr, w - x);
    }
    if (HasSsse3()) return ExpandColourPairsSsse3(o0, o1, a, b, w);
#endif
    (void)o0, (void)o1, (void)a, (void)b, (void)w;
    return 0;
}

}  // namespace kx72
