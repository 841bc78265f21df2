// Hooks of the exports module for the wrapper's own tests.
#pragma once

namespace kx72::wrap::testhooks {
// Runs the unload step and then the load step again, so a test can change the
// environment read at load (KX72WRAP_MODE, CHUNK_SIZE, ALL_PRINTERS_GOOD, the device).
void reload();
}  // namespace kx72::wrap::testhooks
