// Test-only hook of the printer flows. Product code never calls it: it lets tests make
// the 100 ms pauses and sleeps of the flows shorter or observable. The number of pauses
// and sleeps stays what each flow makes. Same scheme as scanner_lib/link/link_testing.h.
#pragma once

#include <functional>

namespace kx72::printer::testing {

// Replaces the sleep of every pause and plain sleep of the flows by `hook` (called with
// the milliseconds the flow asked for, on the flow's thread); an empty hook restores the
// real sleep.
void SetPauseHook(std::function<void(int ms)> hook);

}  // namespace kx72::printer::testing
