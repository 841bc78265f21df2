// Drives a VirtualScanner the way the host does: frames out, replies in.
#pragma once

#include <cstdint>
#include <vector>

#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72::test {

using Bytes = std::vector<uint8_t>;

inline const Bytes kStatusFrame = {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x3F, 0x03};
inline const Bytes kInquiryFrame = {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x3F, 0x12};
inline const Bytes kResetFrame = {0x14, 0x14, 0x1B, 0x14, 0x07, 0x00, 0x3F,
                                  0x24, 0x01, 0x00, 0x00, 0x00, 0x00};
inline const Bytes kEjectFrame = {0x14, 0x14, 0x1B, 0x19, 0x08};
inline const Bytes kMicrReadFrame = {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x35, 0x52};

inline Bytes ImageFrame(int side) {
    return {0x14, 0x14, 0x1B, 0x14, 0x03, 0x00, 0x3F, 0x28, uint8_t(side == 0 ? 1 : 2)};
}

// A scan frame: colours byte, side flags, resolution codes.
inline Bytes ScanFrame(uint8_t colours, uint8_t sides, uint8_t hcode, uint8_t vcode,
                       uint8_t extra_flags = 0) {
    // block: 0, colours, flags, byte 3, bytes 4-5, window (6-9), brightness, resolution codes
    return {0x14,
            0x14,
            0x1B,
            0x14,
            0x0F,
            0x00,
            0x3F,
            0x24,
            0,
            colours,
            uint8_t(0x80 | sides | extra_flags),
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            128,
            hcode,
            vcode};
}

inline Bytes MicrSettings(uint8_t font, uint8_t spaces, uint8_t retries) {
    return {0x14, 0x14, 0x1B, 0x14, 0x02,   0x00, 0x33, font, 0x14, 0x14,    0x1B,
            0x14, 0x02, 0x00, 0x31, spaces, 0x14, 0x14, 0x1B, 0x14, 0x02,    0x00,
            0x32, 0x00, 0x14, 0x14, 0x1B,   0x14, 0x03, 0x00, 0x30, retries, 0x00};
}

inline void Send(virt::VirtualScanner& s, const Bytes& frame) {
    s.Write(frame.data(), frame.size());
}

// Reads what pipe `pipe` holds now (up to `max`); empty when nothing is ready.
inline Bytes Take(virt::VirtualScanner& s, int pipe, uint32_t max = 1u << 24) {
    Bytes out;
    virt::VirtualScanner::Clock::time_point retry;
    if (!s.Read(pipe, max, &out, virt::VirtualScanner::Clock::now(), &retry)) out.clear();
    return out;
}

inline Bytes Command(virt::VirtualScanner& s, const Bytes& frame, uint32_t reply_size = 16) {
    Send(s, frame);
    return Take(s, 1, reply_size);
}

inline uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Fetches every chunk of the scanned document; returns the raw data per side and
// the status replies of the image commands.
struct Download {
    Bytes side[2];
    std::vector<Bytes> replies;
};

inline Download DownloadAll(virt::VirtualScanner& s) {
    Download d;
    for (int round = 0; round < 10000; ++round) {
        const Bytes status = d.replies.empty() ? Command(s, kStatusFrame) : d.replies.back();
        if (status.size() < 16 || (status[1] != 2 && !(status[7] & 3))) break;
        bool any = false;
        for (int side = 0; side < 2; ++side) {
            if (!(status[7] & (1 << side))) continue;
            any = true;
            const Bytes reply = Command(s, ImageFrame(side));
            d.replies.push_back(reply);
            const uint32_t n = Le32(reply, side == 0 ? 8 : 12);
            const Bytes data = Take(s, side + 2, n);
            d.side[side].insert(d.side[side].end(), data.begin(), data.end());
        }
        if (!any) d.replies.push_back(Command(s, kStatusFrame));
    }
    return d;
}

}  // namespace kx72::test
