// Test-only hooks of the scan engine. Product code never calls these; they let tests
// put a scripted scanner in place of the device link and shorten the download's stall
// limit (never the product constant itself). Same scheme as link/link_testing.h.
#pragma once

namespace kx72 {
class ScannerPort;
}

namespace kx72::engine::testing {

// Installs `port` as the scanner the scan loop talks to (nullptr: back to the device
// link). Not while a scan runs.
void UseScannerPort(ScannerPort* port);
// Replaces the download's stall limit by `ms` (0 restores DOWNLOAD_STALL_LIMIT_MS).
void SetDownloadStallLimit(int ms);

}  // namespace kx72::engine::testing
