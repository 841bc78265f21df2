// Library-wide session state shared by the exports, the device link and the scan
// engine. One instance per process.
#pragma once

#include <atomic>
#include <cstddef>

namespace kx72 {

// 1 when the transport is initialised and device commands may be issued; 0 at load and
// while a scan runs (every device export then refuses with -99). The link sets it to 1
// in KXLIB_Close; the scan calls set it to 0 for their run. Who may go on is decided by
// the device claim below, not by this word alone.
extern std::atomic<int> isCmdExecutable;
// 1 between a successful kxInit and kxClose.
extern std::atomic<int> initted;
// Set by kxStop; the scan loop reads it before each further document and clears it when
// a scan call starts.
extern std::atomic<int> StopThreadScan;

// kxStop: sets StopThreadScan in a session (KX_OK), or refuses outside one
// (KX_ERR_NOT_INITTED). Async-signal-safe: it only stores lock-free atomics. Its trace
// lines ("kxStop IN", then the result or the refusal) are written with the next trace
// line of any thread, at once by the scan loop that sees the request.
int RequestStop();
// Writes the trace lines of the last stop request not traced yet (the trace writers call
// it before each line).
void TraceStopRequest();

inline constexpr size_t kIniPathSize = 512;
// The default configuration file: the library's folder followed by "kx72lib.ini".
// Written once at load, read-only afterwards.
extern char GBL_file_ini[kIniPathSize];

// Gate checks of the exports, each with its level 3 refusal line. True when the export
// may go on. `export_name` forms "<name> not executable: check SetupApi.dll".
// For exports that only look: passes when isCmdExecutable is 1 and no call holds the
// device claim.
bool PassExecutableGate(const char* export_name);

// The device claim: one export call at a time owns the device and the session state, from
// its gate check to its very end. A scan call holds it for the whole scan, until its
// document thread is stopped and the link closed; the other device exports and the
// calls that change the session (kxInit, kxClose, kxSetParam) hold it for their run.
// It is taken with one compare-exchange, so two callers never both pass: the one that
// finds it held is refused with -99. Only its holder gives it back, as the last step.
class DeviceClaim {
  public:
    DeviceClaim() = default;
    ~DeviceClaim();  // gives the claim back when this object holds it
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;

    // The "not executable" gate of an export that uses the device: takes the claim when
    // isCmdExecutable is 1 and no other call holds it; otherwise writes the refusal line
    // and returns false.
    bool PassGate(const char* export_name);
    // Takes the claim without looking at isCmdExecutable (kxInit, which sets that word);
    // false, with nothing written, when another call holds it.
    bool Take();

  private:
    bool held_ = false;
};
// "kx72Lib not initted: call kxInit" when `initted` is 0.
bool PassInittedGate();

// Event types a callback may be registered for; only the codeline event (0) is raised.
inline constexpr int EVENT_CODELINE = 0;
// A host's event callback (kxEventCallback): (arg1, arg2, data).
using EventCallback = void (*)(int arg1, int arg2, const void* data);
// Slot index of an event type (0, 5, 6, 7, 8), or -1 for any other type.
int EventSlot(int event_type);
// Stores (or with null clears) the callback of an accepted type: false for other types.
bool SetEventCallback(int event_type, EventCallback callback);
// The callback registered for an event type, or null.
EventCallback GetEventCallback(int event_type);
// Raises the codeline event on the calling thread: (font, 0, codeline text).
void RaiseCodelineEvent(int font, const char* codeline);

}  // namespace kx72
