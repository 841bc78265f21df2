// Library-wide session state shared by the exports, the device link and the scan
// engine. One instance per process.
#pragma once

#include <atomic>
#include <cstddef>

#include "kx72lib.h"

namespace kx72 {

// 1 when the transport is initialised and device commands may be issued; 0 at load and
// while a scan runs (every device export then refuses with -99). The link sets it to 1
// in KXLIB_Close; the scan calls set it to 0 for their run.
extern std::atomic<int> isCmdExecutable;
// 1 between a successful kxInit and kxClose.
extern std::atomic<int> initted;
// Set by kxStop; the scan loop reads it before each further document and clears it when
// a scan call starts.
extern std::atomic<int> StopThreadScan;

inline constexpr size_t kIniPathSize = 512;
// The default configuration file: the library's folder followed by "kx72lib.ini".
// Written once at load, read-only afterwards.
extern char GBL_file_ini[kIniPathSize];

// Gate checks of the exports, each with its level 3 refusal line. True when the export
// may go on. `export_name` forms "<name> not executable: check SetupApi.dll".
bool PassExecutableGate(const char* export_name);
// "kx72Lib not initted: call kxInit" when `initted` is 0.
bool PassInittedGate();

// Event types a callback may be registered for; only the codeline event (0) is raised.
inline constexpr int EVENT_CODELINE = 0;
// Slot index of an event type (0, 5, 6, 7, 8), or -1 for any other type.
int EventSlot(int event_type);
// Stores (or with null clears) the callback of an accepted type: false for other types.
bool SetEventCallback(int event_type, kxEventCallback callback);
// The callback registered for an event type, or null.
kxEventCallback GetEventCallback(int event_type);
// Raises the codeline event on the calling thread: (font, 0, codeline text).
void RaiseCodelineEvent(int font, const char* codeline);

}  // namespace kx72
