// USB ids of the KX72 family, stated once for the whole kit (udev rule:
// packaging/udev/70-kx72.rules must list the same values).
#pragma once

#include <cstdint>

namespace kx72::usb_ids {

inline constexpr uint16_t kVendor = 0x2f72;

// Scanner side (vendor class interface, four bulk pipes).
inline constexpr uint16_t kScannerBase = 0x0072;  // KX72
inline constexpr uint16_t kScannerPlus = 0x0172;  // KX72 Plus

// The device interface class of the scanner, the suffix of every scanner interface
// path ("...#vid_xxxx&pid_yyyy#...#{class}"); a device folder entry of the virtual
// device is one such interface.
inline constexpr char kScannerClassSuffix[] = "#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}";

// Printer side (USB printer class): the accepted product ids.
inline constexpr uint16_t kPrinterIds[3] = {0x0272, 0x0273, 0x0274};

}  // namespace kx72::usb_ids
