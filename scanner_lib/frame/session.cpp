/*
 * Keeps the process-wide state words and the gates that read them. PassExecutableGate only looks
 * at the device claim, while DeviceClaim::PassGate also takes it and the object's destructor gives
 * it back. Stop requests go another way: RequestStop only loads and stores atomics, and
 * TraceStopRequest later turns the stored result into trace lines. Event callbacks sit in an array
 * of atomics reached through EventSlot.
 */
#include "scanner_lib/frame/session.h"

#include <iterator>

#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {

std::atomic<int> isCmdExecutable{0};
std::atomic<int> initted{0};
std::atomic<int> StopThreadScan{0};
char GBL_file_ini[kIniPathSize] = "./kx72lib.ini";

namespace {
constexpr int kEventTypes[] = {0, 5, 6, 7, 8};
std::atomic<EventCallback> event_callbacks[std::size(kEventTypes)];

// 1 while an export call holds the device claim.
std::atomic<int> device_claim{0};

void RefuseNotExecutable(const char* export_name) {
    TraceStr(TL_SESSION, export_name, " not executable: check SetupApi.dll");
}
}  // namespace

bool PassExecutableGate(const char* export_name) {
    if (isCmdExecutable.load() == 1 && device_claim.load() == 0) return true;
    RefuseNotExecutable(export_name);
    return false;
}

DeviceClaim::~DeviceClaim() {
    if (held_) device_claim.store(0);
}

bool DeviceClaim::Take() {
    if (held_) return true;
    int free_claim = 0;
    // On failure the exchange overwrites its expected value, so free_claim is a fresh local set to
    // 0 for each try.
    held_ = device_claim.compare_exchange_strong(free_claim, 1);
    return held_;
}

bool DeviceClaim::PassGate(const char* export_name) {
    // The word is tested before Take, because a claim taken first would stay with this object
    // until its destructor even though the gate refused.
    if (isCmdExecutable.load() == 1 && Take()) return true;
    RefuseNotExecutable(export_name);
    return false;
}

namespace {
// The result of the last kxStop whose trace lines are still to be written; 0: none.
std::atomic<int> untraced_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "kxStop runs in signal handlers");
}  // namespace

int RequestStop() {
    const int result = initted.load() == 1 ? KX_OK : KX_ERR_NOT_INITTED;
    if (result == KX_OK) StopThreadScan.store(1);
    // Both codes must be non-zero, since 0 means nothing to trace. Of two stops before the next
    // trace line, only the later result is kept.
    untraced_stop.store(result);
    return result;
}

void TraceStopRequest() {
    if (untraced_stop.load(std::memory_order_relaxed) == 0) return;
    // The exchange hands the result to one thread only. It also clears the word before the writers
    // below run: they call this function again, and that inner call must find 0 and return.
    const int result = untraced_stop.exchange(0);
    if (result == 0) return;
    TraceText(TL_CALL, "kxStop IN");
    if (result == KX_OK) {
        TraceInt(TL_CALL, "kxStop: ", result);
    } else {
        TraceText(TL_SESSION, "kx72Lib not initted: call kxInit");
    }
}

bool PassInittedGate() {
    if (initted.load() == 1) return true;
    TraceText(TL_SESSION, "kx72Lib not initted: call kxInit");
    return false;
}

int EventSlot(int event_type) {
    for (size_t i = 0; i < std::size(kEventTypes); ++i) {
        if (kEventTypes[i] == event_type) return static_cast<int>(i);
    }
    return -1;
}

bool SetEventCallback(int event_type, EventCallback callback) {
    const int slot = EventSlot(event_type);
    if (slot < 0) return false;
    event_callbacks[slot].store(callback);
    return true;
}

EventCallback GetEventCallback(int event_type) {
    const int slot = EventSlot(event_type);
    return slot < 0 ? nullptr : event_callbacks[slot].load();
}

void RaiseCodelineEvent(int font, const char* codeline) {
    // The pointer is loaded once and the copy is both tested and called, so clearing the callback
    // in between cannot lead to a null call.
    if (EventCallback callback = GetEventCallback(EVENT_CODELINE)) callback(font, 0, codeline);
}

}  // namespace kx72
