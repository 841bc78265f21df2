// Binarisation of grey rows for the bilevel (CCITT Group 4) writers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72 {

// One bilevel row of `bytes` bytes (at least (w + 7) / 8) from `w` grey pixels,
// most significant bit first: grey above `threshold` (0..255) is white (0 bit),
// anything else black (1 bit); the bits past w, up to the end of the row's
// last byte, are black too. The processor's vector instructions are used where
// it has them (chosen at run time); the result is the same either way.
void BinariseRow(const uint8_t* grey, int w, int threshold, uint8_t* bits, size_t bytes);

}  // namespace kx72
