// How one USB bulk transfer travels over a Unix stream socket of a virtual device
// (the PIPE00..PIPE03 entries of a device folder, or the in-process socket pairs).
//
// The bytes a transfer carries are the device's own; the framing around them only
// stands in for what the USB host controller does (transfer lengths, short transfers):
//   OUT (PIPE00):  host -> device  u32 length, then `length` bytes
//                  device -> host  u32 count accepted
//   IN  (PIPE01..03): host -> device  u32 maximum length
//                  device -> host  u32 count n (n <= maximum), then n bytes
// A device that has nothing to send keeps an IN request pending (as a device that
// NAKs); the host gives up after its time-out and drops the connection, so a late
// answer can never be mistaken for the answer to a later request.
// All u32 are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72::wire {

inline constexpr std::size_t kHeaderBytes = 4;
// Largest single transfer either side accepts (bigger requests are a protocol error).
inline constexpr uint32_t kMaxTransfer = 16u * 1024u * 1024u;

inline constexpr char kPipeNames[4][7] = {"PIPE00", "PIPE01", "PIPE02", "PIPE03"};

inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace kx72::wire
