// Test-only hooks of the scan engine. Product code never calls these; they shorten
// the download's stall limit (never the product constant itself). Same scheme as
// link/link_testing.h.
#pragma once

namespace kx72::engine::testing {

// Replaces the download's stall limit by `ms` (0 restores DOWNLOAD_STALL_LIMIT_MS).
void SetDownloadStallLimit(int ms);

}  // namespace kx72::engine::testing
