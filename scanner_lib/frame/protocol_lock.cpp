#include "scanner_lib/frame/protocol_lock.h"

#include <cstring>
#include <mutex>
#include <string>

#include "common/platform/machine_lock.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {
namespace {

std::mutex handle_mutex;
// The process's handles on the lock, opened on first use and kept until the library
// unloads (ReleaseProtocolLock): the machine-wide one, and the one that keeps the
// threads of this process apart when the device lives inside it.
platform::MachineLock* protocol_lock = nullptr;
platform::MachineLock* process_lock = nullptr;
platform::MachineLock* held_lock = nullptr;  // the one USBLockProt took last

// Says which lock folder was chosen and why places were passed over, so that a device
// that "disappears" for want of a usable lock folder can be explained from the trace.
void TraceLockFolder() {
    std::string why;
    const std::string folder = platform::LockFolder(&why);
    if (folder.empty()) {
        TraceStr(TL_ERROR, "No usable lock folder; passed over: ", why.c_str());
        return;
    }
    TraceStr(TL_SEMAPHORE, "Lock folder: ", folder.c_str());
    if (!why.empty()) TraceStr(TL_SEMAPHORE, "Lock folders passed over: ", why.c_str());
}

platform::MachineLock* OpenHandle(bool process_only) {
    std::lock_guard<std::mutex> guard(handle_mutex);
    if (process_only) {
        if (process_lock == nullptr)
            process_lock =
                new platform::MachineLock(kProtocolLockName, platform::LockScope::kProcess);
        return process_lock;
    }
    if (protocol_lock != nullptr) return protocol_lock;
    TraceLockFolder();
    auto* lock = new platform::MachineLock(kProtocolLockName);
    kxTrace(TL_SEMAPHORE, "OpenSema ...");
    if (!lock->open(false)) {
        kxTrace(TL_SEMAPHORE, "CreateSema ...");
        if (!lock->open(true)) {
            TraceStr(TL_ERROR, "Cannot open the lock file: ",
                     (lock->path() + ": " + std::strerror(lock->open_error())).c_str());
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
    delete process_lock;
    process_lock = nullptr;
    held_lock = nullptr;
}

int USBLockProt(bool process_only) {
    kxTrace(TL_SEMAPHORE, "USBLockProt ...");
    platform::MachineLock* lock = OpenHandle(process_only);
    if (lock == nullptr) {
        kxTrace(TL_SEMAPHORE, "USBLockProt returns 0!");
        return 0;
    }
    if (!lock->lock(kProtocolLockWaitMs)) {
        kxTrace(TL_SEMAPHORE, "USBLockProt returns 0. WaitForSema!");
        return 0;
    }
    std::lock_guard<std::mutex> guard(handle_mutex);
    held_lock = lock;
    return 1;
}

int USBUnlockProt() {
    std::lock_guard<std::mutex> guard(handle_mutex);
    if (held_lock != nullptr) held_lock->unlock();  // only acts when held
    return 1;
}

}  // namespace kx72
