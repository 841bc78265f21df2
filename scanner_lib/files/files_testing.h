// Test-only hooks of the image file writers. Product code never calls these; they let
// tests reach every kernel on one machine. Same scheme as link/link_testing.h.
#pragma once

namespace kx72::files::testing {

// False forces the plain binarisation kernel of BinariseRow even where the processor
// has the vector ones (so both are tested on the same machine); true gives the choice
// back to the processor. Not thread-safe: set it before writing.
void SetVectorBinariseAllowed(bool allowed);

}  // namespace kx72::files::testing
