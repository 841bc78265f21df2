// The processor's vector extensions, found once for the whole library (as libjpeg-turbo's
// init_simd): every kernel chooser asks here, and the switch that holds a family of kernels
// to its plain form lives here too, so that tests reach every kernel on one machine.
#pragma once

#include <cstdint>

namespace kx72::cpu {

// Extensions the kernels are written for; a kernel may need several (Has(a | b)).
enum Feature : uint32_t {
    kSsse3 = 1u << 0,
    kAvx2 = 1u << 1,
    kAvx512Bw = 1u << 2,
    kAvx512Vbmi = 1u << 3,
};
inline constexpr uint32_t kAllFeatures = kSsse3 | kAvx2 | kAvx512Bw | kAvx512Vbmi;

// The families of kernels that choose at run time; each can be held to a subset.
enum class Kernels {
    kRows,      // MirrorRow, InterleaveRow, ReversePixels3, ExpandColourPairs
    kLookUps,   // the tone table look-ups
    kBinarise,  // BinariseRow of the bilevel writers
};

// The extensions of the processor (none off x86-64), read on first use.
uint32_t ProcessorFeatures();

// True when the processor has every extension of `features` and `family` may use them.
bool Use(Kernels family, uint32_t features);

}  // namespace kx72::cpu

namespace kx72::cpu::testing {

// The extensions `family` may use (kAllFeatures by default; 0 forces the plain kernels).
// Not thread-safe: set it before the kernels run.
void AllowFeatures(Kernels family, uint32_t features);

}  // namespace kx72::cpu::testing
