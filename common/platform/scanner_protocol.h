// The scanner's command language on PIPE00, as both ends of the cable speak it: the
// library's command builders (scanner_lib/link/scanner_commands.cpp) and the virtual
// scanner (virtual_device/scanner/virtual_scanner.cpp) read these names.
//
// A frame is the head 0x14 0x14 0x1B, a class byte, then
//   class 0x14 (command): a two-byte little-endian count and `count` payload bytes,
//                         payload byte 0 the opcode; the fast codeline read carries
//                         five pattern bytes beyond its count.
//   class 0x19 (eject):   one byte, 0x08.
#pragma once

#include <cstdint>

namespace kx72::scanner_protocol {

inline constexpr uint8_t kHead1 = 0x14;
inline constexpr uint8_t kHead2 = 0x14;
inline constexpr uint8_t kHead3 = 0x1B;
inline constexpr uint8_t kClassCommand = 0x14;
inline constexpr uint8_t kClassEject = 0x19;
inline constexpr uint8_t kEjectByte = 0x08;  // the one byte of an eject frame

// Opcodes: payload byte 0 of a command frame.
inline constexpr uint8_t kOpDevice = 0x3F;        // a device command follows (below)
inline constexpr uint8_t kOpPocket = 0x07;        // pocket of the next eject: 1, else 0
inline constexpr uint8_t kOpMicrRetries = 0x30;   // codeline read retries, 0..9
inline constexpr uint8_t kOpMicrSpaces = 0x31;    // 1 keeps blanks in the codeline
inline constexpr uint8_t kOpMicrSetting = 0x32;   // reader setting, sent as 0
inline constexpr uint8_t kOpMicrFont = 0x33;      // 1 E13B, 0 CMC7
inline constexpr uint8_t kOpMicrRead = 0x35;      // standard codeline read
inline constexpr uint8_t kOpMicrFastRead = 0x50;  // fast read, with a five-byte pattern
inline constexpr uint8_t kMicrReadArgument = 0x52;

// Device commands: payload byte 1 after kOpDevice; replies echo them in byte 0.
inline constexpr uint8_t kDeviceStatus = 0x03;
inline constexpr uint8_t kDeviceInquiry = 0x12;
inline constexpr uint8_t kDeviceScan = 0x24;   // with the 13-byte block; shorter: reset
inline constexpr uint8_t kDeviceImage = 0x28;  // argument 1 front, 2 rear

}  // namespace kx72::scanner_protocol
