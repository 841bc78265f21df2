// The scanner transport: the six operations the command set is built on, with the
// handle cache, the Plus flag and the per-device lock `KX72LIBSEMAUSB-<device>`.
//
// Thread rules: every Driver* operation holds the process's transfer lock (at most
// 5,000 ms wait) for its whole run, so the cache, the current handles and the
// staging buffers are only touched by the holder. Between processes, the device lock
// is held from the end of KXLIB_Open to KXLIB_Close: one exported call has the device
// to itself, processes take turns first come first served, and a device that stalls
// holds up only the processes that want that device. It is taken on the device's node
// when it has one (every user who may open the device meets it), else on the lock file
// `KX72LIBSEMAUSB-<device>` (machine_lock.h); for the builtin device, which lives in
// this process, it keeps only this process's threads apart.
// KXLIB_Open holds the protocol lock `KX72LIBSEMAPROTOCOL` (protocol_lock.h) while
// it opens, and gives it back before it waits for the device lock. Commands may come
// from the export thread or the scan thread.
#pragma once

#include <cstdint>
#include <string>

#include "scanner_lib/link/device_link.h"

namespace kx72 {

inline constexpr uint32_t kTransferWaitMs = 15000;
inline constexpr uint32_t kLockWaitMs = 5000;
inline constexpr uint32_t kChunkBytes = 65536;  // image chunk and reply staging size

// Sends one command frame on PIPE00. 1 done, 0 failed.
int KXLIB_Write(const void* bytes, uint32_t length);
// Reads one reply from PIPE01 into `buffer`, which always receives exactly `length`
// bytes (what arrived, then zeros). `length` at most 65,536. The wait is 15,000 ms
// plus `extra_wait_ms`. 1 done (a short reply included), 0 failed.
int KXLIB_Read(void* buffer, uint32_t length, uint32_t extra_wait_ms = 0);
// Zero-fills `length` bytes of `buffer`, then reads that much front (PIPE02) or rear
// (PIPE03) image data in chunks of 65,536 bytes. 1 done (short chunks leave zeros), 0 failed.
int KXLIB_ReadImage(void* buffer, uint32_t length);
int KXLIB_ReadImageRear(void* buffer, uint32_t length);

// 1 after the Plus model was opened, 0 after the base model.
uint8_t PlusFlag();

// Configuration from FindKXDevice (section USB of kx72lib.ini).
void SetProductIds(int base_id, int plus_id);
void SetKeepOpen(bool keep_open);
// Chooses the backend named in the ini file's VIRTUAL key when KX72_VIRTUAL_DEVICE
// is not set ("builtin" or a device folder; empty keeps the current one).
void SelectConfiguredBackend(const std::string& virtual_setting);

}  // namespace kx72
