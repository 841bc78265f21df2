// Test-only hooks of the device link. Product code never calls these; they let
// tests shorten the device waits (never the product constants themselves) and
// reach the in-process virtual scanner.
#pragma once

#include <memory>
#include <string>

#include "scanner_lib/link/transport_backend.h"

namespace kx72::virt {
class VirtualScanner;
}

namespace kx72::link::testing {

// Replaces the 15,000 ms transfer wait by `ms` (0 restores it); extra waits shrink in
// the same proportion. The 5,000 ms USB lock wait is replaced by `lock_ms` (0 restores).
void SetWaits(int transfer_ms, int lock_ms);
// The full reply wait (15,000 ms + extra, before any shortening) of the last reply read.
int LastReplyWaitMs();
// The virtual scanner of the builtin backend while it is loaded, else null.
virt::VirtualScanner* BuiltinScanner();
// Puts `backend` in place of the configured one (every cached handle is closed
// first) and loads it. It stays in place until LoadSetupApi(-1) or another UseBackend:
// a LoadSetupApi(0) after its Load failed asks it to load again (never the configured
// backend). Null goes back to the configured backend at the next LoadSetupApi(0).
void UseBackend(std::unique_ptr<Backend> backend);
// Name of the backend in use ("libusb", "folder", "builtin"), or "" before LoadSetupApi.
const char* BackendName();
// Interface path of the device opened last (its device lock is named after it), or "".
std::string OpenedDevicePath();

}  // namespace kx72::link::testing
