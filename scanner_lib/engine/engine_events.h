// Change notices between the engine's threads: a document queued or finished, the
// document thread running, asked to stop or ended. A wait for one of these ends the
// moment the change is made, within the same upper bound the engine would have
// polled for, instead of at the next poll.
#pragma once

#include <cstdint>

#include "scanner_lib/engine/engine_clock.h"

namespace kx72 {

// Tells every waiting thread that the engine's state changed.
void NotifyEngineChange();
// A running count of the changes notified so far.
uint64_t EngineChangeCount();
// Sleeps until a change after `seen` (a count read before looking at the state) is
// notified, or until `deadline`.
void WaitEngineChange(uint64_t seen, EngineClock::time_point deadline);

// Waits at most `bound_ms` for `ready()` to hold; true when it does. `ready` is looked
// at first and again after every change.
template <typename Ready>
bool WaitForEngineState(Ready ready, int bound_ms) {
    const auto deadline = EngineClock::now() + std::chrono::milliseconds(bound_ms);
    for (;;) {
        const uint64_t seen = EngineChangeCount();
        if (ready()) return true;
        if (EngineClock::now() >= deadline) return false;
        WaitEngineChange(seen, deadline);
    }
}

}  // namespace kx72
