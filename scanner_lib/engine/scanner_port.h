// The scanner as the scan loop sees it: the few device commands it sends during a
// scan call. The library's port forwards to the device link; tests put a scripted
// device in its place to drive the loop through situations a device rarely shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner_lib/frame/params.h"
#include "scanner_lib/link/scanner_commands.h"  // states and flags of the status record

namespace kx72 {

// The 16-byte status record of the scanner, as the scan loop reads it.
struct DeviceStatus {
    uint8_t bytes[16] = {};

    int state() const { return bytes[1]; }
    bool DocumentWaiting() const { return (bytes[2] & kSensorDocument) != 0; }
    int LineWidth() const { return bytes[5] | (bytes[6] << 8); }
    int flags() const { return bytes[7]; }
};

// The scan command's parameter block and what follows from it for the document.
struct ScanSetup {
    uint8_t block[13] = {};
    int resx = 0;                  // horizontal scan resolution
    int resy = 0;                  // vertical scan resolution
    std::size_t raw_capacity = 0;  // bytes of one side's raw buffer: the largest document
};

class ScannerPort {
  public:
    virtual ~ScannerPort() = default;

    // Reads the status record. 1 or the command's negative code.
    virtual int GetStatus(DeviceStatus* status) = 0;
    // Reads the codeline with `font` into `codeline` (`size` bytes with the NUL), with
    // the MICR options of `params`. 1, -7 (not decoded) or a transfer code.
    virtual int ReadMicr(int font, char* codeline, int size, const Params& params) = 0;
    // Builds the parameter block from the document's settings and the global ones.
    virtual void PrepareScan(const Params& local, const Params& global, ScanSetup* setup) = 0;
    // Sends the scan command; `status` receives the reply. 1 or a negative code.
    virtual int Scan(const ScanSetup& setup, DeviceStatus* status) = 0;
    // One image command for `side` (0 front, 1 rear): the chunk the device announces is
    // written at `dest` when it fits in `capacity` bytes; `received` gets its length and
    // `status` the reply. 1; -22 when the chunk does not fit (nothing is written); or
    // the transfer's negative code.
    virtual int GetImage(int side, unsigned char* dest, std::size_t capacity, uint32_t* received,
                         DeviceStatus* status) = 0;
    // After a refused chunk: brings the device back to idle so the next call works.
    virtual void Recover() = 0;
    // Camera flags of the device identity (side 0 front, 1 rear).
    virtual bool HasCamera(int side) = 0;
    // True for the Plus model.
    virtual bool IsPlus() = 0;
};

// The port the scan loop uses: the device link, unless a test installed another.
ScannerPort& ActiveScannerPort();
// Tests install another port through engine_testing.h.

}  // namespace kx72
