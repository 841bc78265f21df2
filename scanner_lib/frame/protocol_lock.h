// The machine-wide protocol lock "KX72LIBSEMAPROTOCOL": held while the device link is
// being opened, so that processes open the scanner one at a time. Taken before the
// USB lock where both are held.
#pragma once

namespace kx72 {

inline constexpr const char* kProtocolLockName = "KX72LIBSEMAPROTOCOL";
inline constexpr int kProtocolLockWaitMs = 5000;

// Takes the lock, waiting at most 5000 ms: 1 taken, 0 not (timeout or no lock file).
// Traces its steps at level 9, and the lock folder chosen (or why none is usable) the
// first time. `process_only`: the device lives inside this process (the builtin
// virtual device), so only this process's threads are kept apart and no lock file
// is used.
int USBLockProt(bool process_only = false);
// Gives the lock back when this process holds it. Always 1.
int USBUnlockProt();

// Closes the process's handle on the lock; for the unload step only, when no call runs.
void ReleaseProtocolLock();

}  // namespace kx72
