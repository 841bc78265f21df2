// The scanner as the scan loop sees it: the status record, the scan setup of a
// document, and the device commands of a scan that read or fill them. Each one runs
// on the device link (scanner_commands.h), between KXLIB_Open and KXLIB_Close, on
// the thread of the scan export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner_lib/frame/params.h"
#include "scanner_lib/link/scanner_commands.h"  // states and flags of the status record

namespace kx72 {

// The 16-byte status record of the scanner, as the scan loop reads it.
struct DeviceStatus {
    uint8_t bytes[kStatusBytes] = {};

    int state() const { return bytes[1]; }
    bool DocumentWaiting() const { return (bytes[2] & kSensorDocument) != 0; }
    int LineWidth() const { return bytes[5] | (bytes[6] << 8); }
    int flags() const { return bytes[7]; }
};

// The scan command's parameter block and what follows from it for the document.
struct ScanSetup {
    uint8_t block[kScanBlockBytes] = {};
    int resx = 0;                  // horizontal scan resolution
    int resy = 0;                  // vertical scan resolution
    int real_vertical_dpi = 0;     // the REALVERTICALDPI setting the resolutions follow
    std::size_t raw_capacity = 0;  // bytes of one side's raw buffer: the largest document
};

// Reads the status record. 1 or the command's negative code.
int GetDeviceStatus(DeviceStatus* status);
// The parameter block, resolutions and raw buffer size for the document's settings
// `local` (the real vertical resolution flag comes from the global settings).
ScanSetup PrepareScan(const Params& local, const Params& global);
// Sends the scan command; `status` receives the reply. 1 or a negative code.
int StartScan(const ScanSetup& setup, DeviceStatus* status);
// One image command for `side` (0 front, 1 rear): the chunk the device announces is
// written at `dest` when it fits in `capacity` bytes; `received` gets its length and
// `status` the reply. 1; -22 when the chunk does not fit (nothing is written); or
// the transfer's negative code.
int GetImageChunk(int side, unsigned char* dest, std::size_t capacity, uint32_t* received,
                  DeviceStatus* status);

}  // namespace kx72
