// The USB operation set of the wrapper: the printer list, the door table, opening and
// closing devices with the per-printer idle timer, transfers with time limits and the
// printer-class device controls. Door values are passed as the application holds them.
#pragma once

#include <cstdint>

#include "include/kx72/kx72wrap.h"

namespace kx72::wrap {

// Combined with a door slot (0..15) by exclusive-or to make the door value.
inline constexpr uint32_t kDoorMask = 0x4B583700u;
inline constexpr int32_t kNoDoor = KX72WRAP_NO_DOOR;
inline constexpr int kMaxPrinters = KX72WRAP_MAX_PRINTERS;
inline constexpr int kPathSize = 256;
inline constexpr int kIdleCloseMs = 2000;
inline constexpr int kTimedReadStepMs = 100;
inline constexpr int kDefaultChunkSize = 512;
inline constexpr int32_t kWaitForever = KX72WRAP_WAIT_FOREVER;

int32_t usb_initialize();
int32_t usb_uninitialize();
int32_t usb_open(int32_t printer);
int32_t usb_close(int32_t door);
int32_t usb_read(int32_t door, void* buffer, int32_t length, uint32_t* count, int32_t timeout);
int32_t usb_write(int32_t door, const void* buffer, int32_t length, uint32_t* count,
                  int32_t timeout);
int32_t usb_ioctl(int32_t door, int32_t code, int32_t value, void* output);
int32_t usb_list(int32_t* count, char** paths);
int32_t usb_refreshlist();
int32_t usb_last_error();
// Stores a number as the last error (and marks the list when automatic refresh is on).
void usb_set_last_error(int32_t number);

// True when the path is one of the family's printers (or every printer is accepted).
bool printer_matches(const char* path);

}  // namespace kx72::wrap
