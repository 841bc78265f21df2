// The backend's debug output, as every SANE backend has it: with SANE_DEBUG_KX72=N in
// the environment, messages of level N and below go to standard error, one line each,
// beginning "[kx72] ". Levels, as SANE's backends use them:
//   1  errors: why no device is listed or opened, why a scan failed
//   2  warnings: a configuration line skipped, a document filed apart
//   3  what the backend does: configuration read, device found, each document
//   4  the settings handed to the scanner library
//   7  each SANE entry point as it is called
// Never called from sane_cancel (a signal handler may call that).
#pragma once

namespace kx72::sane {

// Reads the level from `level_text` (SANE_DEBUG_KX72; none or not a number: 0).
void SetDebugLevel(const char* level_text);
bool DebugOn(int level);
void Debug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kx72::sane
