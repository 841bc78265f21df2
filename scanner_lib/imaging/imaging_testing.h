// Test-only hooks of the image steps. Product code never calls these; they let tests
// reach every kernel on one machine. Same scheme as link/link_testing.h.
#pragma once

#include "scanner_lib/imaging/lut_kernels.h"

namespace kx72::imaging::testing {

// The best kernels the look-ups may use (kAvx512Vbmi by default), so that every
// kernel is tested on the same machine. Not thread-safe.
void LimitLutKernels(LutKernels best);
// The same as LimitLutKernels(allowed ? kAvx512Vbmi : kPortable).
void SetVectorLutAllowed(bool allowed);
// False forces the plain kernels of MirrorRow, InterleaveRow, ReversePixels3 and
// ExpandColourPairs even where the processor has vector ones chosen at run time (so
// both are tested on the same machine). Not thread-safe.
void SetVectorRowsAllowed(bool allowed);

}  // namespace kx72::imaging::testing
