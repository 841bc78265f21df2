#include "scanner_lib/engine/engine_events.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace kx72 {
namespace {

struct Changes {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;
};
// Never destroyed: a document thread left to finish its document at process exit may
// still notify after static destructors have run.
alignas(Changes) unsigned char changes_storage[sizeof(Changes)];
Changes& changes = *new (changes_storage) Changes;

}  // namespace

void NotifyEngineChange() {
    {
        std::lock_guard<std::mutex> guard(changes.lock);
        ++changes.count;
    }
    changes.changed.notify_all();
}

uint64_t EngineChangeCount() {
    std::lock_guard<std::mutex> guard(changes.lock);
    return changes.count;
}

void WaitEngineChange(uint64_t seen, EngineClock::time_point deadline) {
    std::unique_lock<std::mutex> guard(changes.lock);
    changes.changed.wait_until(guard, deadline, [seen] { return changes.count != seen; });
}

}  // namespace kx72
