#include "scanner_lib/files/bilevel_row.h"

#include "scanner_lib/files/files_testing.h"
#include "scanner_lib/frame/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX72_HAVE_X86_BILEVEL 1
#endif

namespace kx72 {
namespace {

// Eight pixels to a byte, without branches; returns the bytes written.
size_t BinarisePlain(const uint8_t* grey, size_t full_bytes, unsigned threshold, uint8_t* bits) {
    for (size_t j = 0; j < full_bytes; ++j) {
        const uint8_t* p = grey + 8 * j;
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) byte = byte << 1 | unsigned(p[k] <= threshold);
        bits[j] = static_cast<uint8_t>(byte);
    }
    return full_bytes;
}

#ifdef KX72_HAVE_X86_BILEVEL
// A byte compare gives one mask bit per pixel, pixel 0 in the lowest bit; the
// row wants pixel 0 in the highest bit of its byte. Reversing every group of
// eight pixels before the compare puts each one where its bit belongs.
#define KX72_REVERSE_EIGHTS 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8

__attribute__((target("avx512bw"))) size_t BinariseAvx512(const uint8_t* grey, size_t full_bytes,
                                                          unsigned threshold, uint8_t* bits) {
    // The zero-masked form: the plain one starts from an "undefined" vector that
    // g++ 12 warns about.
    const __m512i reverse =
        _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(KX72_REVERSE_EIGHTS));
    const __m512i limit = _mm512_set1_epi8(static_cast<char>(threshold));
    size_t j = 0;
    for (; j + 8 <= full_bytes; j += 8) {
        const __m512i p = _mm512_shuffle_epi8(_mm512_loadu_si512(grey + 8 * j), reverse);
        const uint64_t mask = _mm512_cmple_epu8_mask(p, limit);
        __builtin_memcpy(bits + j, &mask, 8);  // little-endian: byte k = pixels 8k..8k+7
    }
    return j;
}

__attribute__((target("avx2"))) size_t BinariseAvx2(const uint8_t* grey, size_t full_bytes,
                                                    unsigned threshold, uint8_t* bits) {
    const __m256i reverse = _mm256_setr_epi8(KX72_REVERSE_EIGHTS, KX72_REVERSE_EIGHTS);
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
    size_t j = 0;
    for (; j + 4 <= full_bytes; j += 4) {
        const __m256i p = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grey + 8 * j)), reverse);
        // p <= limit exactly where min(p, limit) == p (unsigned bytes)
        const __m256i dark = _mm256_cmpeq_epi8(_mm256_min_epu8(p, limit), p);
        const uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(dark));
        __builtin_memcpy(bits + j, &mask, 4);
    }
    return j;
}

#endif

}  // namespace

namespace files::testing {
void SetVectorBinariseAllowed(bool allowed) {
    cpu::testing::AllowFeatures(cpu::Kernels::kBinarise, allowed ? cpu::kAllFeatures : 0);
}
}  // namespace files::testing

void BinariseRow(const uint8_t* grey, int w, int threshold, uint8_t* bits, size_t bytes) {
    if (w <= 0) {
        for (size_t j = 0; j < bytes; ++j) bits[j] = 0xFF;
        return;
    }
    const unsigned limit = static_cast<unsigned>(threshold);
    const size_t full = size_t(w) / 8;
    size_t done = 0;
#ifdef KX72_HAVE_X86_BILEVEL
    if (cpu::Use(cpu::Kernels::kBinarise, cpu::kAvx512Bw)) {
        done = BinariseAvx512(grey, full, limit, bits);
    } else if (cpu::Use(cpu::Kernels::kBinarise, cpu::kAvx2)) {
        done = BinariseAvx2(grey, full, limit, bits);
    }
#endif
    done += BinarisePlain(grey + 8 * done, full - done, limit, bits + done);
    if (full < bytes) {  // the last pixels, then black padding
        unsigned byte = 0xFF;
        for (size_t x = 8 * full; x < size_t(w); ++x)
            if (grey[x] > limit) byte &= ~(0x80u >> (x & 7));
        bits[full] = static_cast<uint8_t>(byte);
        for (size_t j = full + 1; j < bytes; ++j) bits[j] = 0xFF;
    }
}

}  // namespace kx72
