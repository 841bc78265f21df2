/*
 * Gives the scan loop typed access to the link's scan commands: PrepareScan settles a document's
 * parameter block, resolutions and raw buffer size, StartScan sends that block, and GetImageChunk
 * then fetches the sides piece by piece.
 */
#include "scanner_lib/engine/scan_device.h"

#include <algorithm>

#include "scanner_lib/frame/image_vocabulary.h"

namespace kx72 {

int GetDeviceStatus(DeviceStatus* status) {
    return CMD_GetStatus(reinterpret_cast<char*>(status->bytes), sizeof status->bytes);
}

ScanSetup PrepareScan(const Params& local, const Params& global) {
    ScanSetup setup;
    BuildScanBlock(local, setup.block);
    setup.real_vertical_dpi = global.REALVERTICALDPI;
    const ScanResolution resolution =
        ScanResolutionFor(local.DPI, IsColourScan(local.COLOURS), setup.real_vertical_dpi != 0);
    setup.resx = resolution.horizontal;
    setup.resy = resolution.vertical;
    setup.raw_capacity = RawSideCapacity(resolution);
    return setup;
}

int StartScan(const ScanSetup& setup, DeviceStatus* status) {
    return CMD_Scan(setup.block, reinterpret_cast<char*>(status->bytes), sizeof status->bytes);
}

int GetImageChunk(int side, unsigned char* dest, std::size_t capacity, uint32_t* received,
                  DeviceStatus* status) {
    // The link takes a 32-bit length, so a larger capacity is clamped instead of losing its high
    // bits.
    const auto room = static_cast<uint32_t>(std::min<std::size_t>(capacity, UINT32_MAX));
    const int rc = CMD_GetImage(side, dest, room, received);
    // Copied even when rc is negative, so the caller can still read the state after a failed
    // transfer.
    const StatusRecord last = LastStatus();
    for (std::size_t i = 0; i < kStatusBytes; ++i) status->bytes[i] = last.byte(i);
    return rc;
}

}  // namespace kx72
