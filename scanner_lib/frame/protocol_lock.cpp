#include "scanner_lib/frame/protocol_lock.h"

#include <mutex>

#include "common/platform/machine_lock.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {
namespace {

std::mutex handle_mutex;
// The process's handle on the lock, opened on first use and kept until the library
// unloads (ReleaseProtocolLock).
platform::MachineLock* protocol_lock = nullptr;

platform::MachineLock* OpenHandle() {
    std::lock_guard<std::mutex> guard(handle_mutex);
    if (protocol_lock != nullptr) return protocol_lock;
    auto* lock = new platform::MachineLock(kProtocolLockName);
    TraceText(TL_SEMAPHORE, "OpenSema ...");
    if (!lock->open(false)) {
        TraceText(TL_SEMAPHORE, "CreateSema ...");
        if (!lock->open(true)) {
            delete lock;
            return nullptr;
        }
    }
    protocol_lock = lock;
    return protocol_lock;
}

}  // namespace

void ReleaseProtocolLock() {
    std::lock_guard<std::mutex> guard(handle_mutex);
    delete protocol_lock;
    protocol_lock = nullptr;
}

int USBLockProt() {
    TraceText(TL_SEMAPHORE, "USBLockProt ...");
    platform::MachineLock* lock = OpenHandle();
    if (lock == nullptr) {
        TraceText(TL_SEMAPHORE, "USBLockProt returns 0!");
        return 0;
    }
    if (!lock->lock(kProtocolLockWaitMs)) {
        TraceText(TL_SEMAPHORE, "USBLockProt returns 0. WaitForSema!");
        return 0;
    }
    return 1;
}

int USBUnlockProt() {
    std::lock_guard<std::mutex> guard(handle_mutex);
    if (protocol_lock != nullptr) protocol_lock->unlock();  // only acts when held
    return 1;
}

}  // namespace kx72
