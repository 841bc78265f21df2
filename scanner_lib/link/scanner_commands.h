// The scanner's command set beyond what device_link.h declares for the exports:
// the scan and image commands, the codeline read, the status record, the scan
// parameter block and its resolution table, and the camera flags.
//
// Every command writes its frame(s) with KXLIB_Write and reads its reply with
// KXLIB_Read or the image reads; call them between KXLIB_Open and KXLIB_Close, from
// one thread at a time (the export thread or the scan thread). Results: 1, or the
// negative codes of result_codes.h (-108 write failed, -109 read failed, ...).
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner_lib/frame/image_vocabulary.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/link/device_link.h"

namespace kx72 {

inline constexpr std::size_t kStatusBytes = 16;
inline constexpr std::size_t kInquiryBytes = 64;
inline constexpr std::size_t kCodelineReplyBytes = 200;
inline constexpr std::size_t kScanBlockBytes = 13;

// Device states of the status record's byte 1 as the library reads them.
enum DeviceState : uint8_t {
    DS_IDLE = 0,  // idle; with sensor bit 0 a document waits; a good end of a document
    DS_SCAN_STARTED = 1,
    DS_SCANNING = 2,  // image data keeps coming
    DS_ERROR4 = 4,    // image command: "Device Status Error", the transfer goes on
    DS_ERROR5 = 5,
    DS_DONE = 6,      // a good end of a document
    DS_POSITION = 7,  // document position error (-23)
};

// Transfer flags (status byte 7) and sensor bit (status byte 2).
inline constexpr uint8_t kFlagFrontData = 0x01;
inline constexpr uint8_t kFlagRearData = 0x02;
inline constexpr uint8_t kFlagFeeder = 0x80;
inline constexpr uint8_t kSensorDocument = 0x01;

// The last 16-byte status reply, kept as four 32-bit words (starts as zeros).
struct StatusRecord {
    uint32_t words[4] = {};
    uint8_t byte(std::size_t i) const {
        return static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    uint8_t state() const { return byte(1); }
    uint8_t sensor() const { return byte(2); }
    uint16_t line_width() const {
        return static_cast<uint16_t>(byte(5) | byte(6) << 8);
    }  // pixels per scan line
    uint8_t flags() const { return byte(7); }
    uint32_t front_length() const { return words[2]; }  // announced by the image command
    uint32_t rear_length() const { return words[3]; }
};

// A copy of the status record (safe from any thread).
StatusRecord LastStatus();

// Camera flags from the inquiry at kxInit (byte 1 bits 0 and 1).
bool FrontCameraPresent();
bool RearCameraPresent();

// --- commands used by the scan engine ---

// Scan command with the 13-byte parameter block; reads the status reply. With a
// buffer and length > 0 the first min(length, 16) status bytes are copied.
int CMD_Scan(const uint8_t block[kScanBlockBytes], char* status, int length);

// Image command for `side` (0 front, 1 rear): reads the status reply, then the
// announced data from the side's image pipe into `destination`.
// `capacity` is the room left at `destination`; an announced length above it is
// refused with -22 before anything is read or written. `*length` receives the
// announced length (0 announced: 1 without any transfer). Results 1, -108, -109, -22.
int CMD_GetImage(int side, uint8_t* destination, uint32_t capacity, uint32_t* length);

// Codeline read. `font` 2 switches the reader's font (1 CMC7, 2 E13B); `spaces`
// keeps blanks; `retries` is clamped to 0..9 and extends the wait by 15 s each;
// `fast_pattern` other than "XXXXX..." asks for the fast read with its first five
// characters (null: standard read). The codeline goes to `buffer` (size bytes,
// always NUL-terminated). Results 1, -7 (device error byte), -108, -109.
int CMD_ReadMicr(int font, char* buffer, int size, int spaces, int retries,
                 const char* fast_pattern);

// --- the scan parameter block ---

// Resolution code of the block: 100 0, 200 1, 300 2, 400 3, 600 4, 500 5, 800 6,
// 1000 7, 1200 8; any other value 0.
uint8_t ResolutionCode(int dpi);
// Fills the 13 bytes from the settings of `params`.
void BuildScanBlock(const Params& params, uint8_t block[kScanBlockBytes]);
// Room for one side's raw data: a 219 x 360 mm document at the scan resolutions,
// three bytes per pixel.
std::size_t RawSideCapacity(ScanResolution resolution);

}  // namespace kx72
