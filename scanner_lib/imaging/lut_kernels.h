// Byte look-up kernels behind the tone tables (internal to the imaging module).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72 {

// dst[i] = table[src[i]] for i < count; dst may be src (in place), else the
// two must not overlap.
void LutGrey(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* table);

// Three-byte pixels in place: byte 0 through red, 1 through green, 2 through blue.
void LutRgb(uint8_t* p, size_t pixels, const uint8_t* red, const uint8_t* green,
            const uint8_t* blue);

// Test hook: false forces the portable kernels even where the processor has
// the vector ones (so both are tested on the same machine).
void SetVectorLutAllowed(bool allowed);

}  // namespace kx72
