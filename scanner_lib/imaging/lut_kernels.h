// Byte look-up kernels behind the tone tables (internal to the imaging module).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72 {

// dst[i] = table[src[i]] for i < count; dst may be src (in place), else the
// two must not overlap.
void LutGrey(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* table);

// dst[i] = table[src[count - 1 - i]] for i < count (a mirrored row looked up);
// the two must not overlap.
void LutGreyMirrored(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* table);

// Three-byte pixels in place: byte 0 through red, 1 through green, 2 through blue.
void LutRgb(uint8_t* p, size_t pixels, const uint8_t* red, const uint8_t* green,
            const uint8_t* blue);

// The kernels the look-ups may use, best first; each is taken only where the
// processor has its instructions (chosen at run time).
enum class LutKernels {
    kPortable,   // plain C++
    kAvx512Bw,   // 16-byte table pieces and byte shuffles
    kAvx512Vbmi  // two-vector byte permutes: the whole table in four registers
};
// Tests limit the choice through imaging_testing.h.

}  // namespace kx72
