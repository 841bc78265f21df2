// The scanner port of the library: the scan loop's commands on the device link.
#include <algorithm>
#include <cstring>

#include "scanner_lib/engine/scanner_port.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"

namespace kx72 {
namespace {

// CMD_GetImage takes no status argument, so the record of its reply is fetched from LastStatus()
// afterwards and copied byte by byte into the caller's.
void CopyStatus(DeviceStatus* status) {
    const StatusRecord last = LastStatus();
    for (std::size_t i = 0; i < kStatusBytes; ++i) status->bytes[i] = last.byte(i);
}

// Holds no data of its own: each call goes straight to the link, so one shared instance is enough.
class LinkPort final : public ScannerPort {
  public:
    int GetStatus(DeviceStatus* status) override {
        return CMD_GetStatus(reinterpret_cast<char*>(status->bytes), sizeof status->bytes);
    }
    int ReadMicr(int font, char* codeline, int size, const Params& params) override {
        return CMD_ReadMicr(font, codeline, size, params.SPACES, params.RETRY, params.FASTHEIGH);
    }
    void PrepareScan(const Params& local, const Params& global, ScanSetup* setup) override {
        BuildScanBlock(local, setup->block);
        const ScanResolution resolution =
            ScanResolutionFor(local.DPI, IsColourScan(local.COLOURS), global.REALVERTICALDPI != 0);
        setup->resx = resolution.horizontal;
        setup->resy = resolution.vertical;
        setup->raw_capacity = RawSideCapacity(resolution);
    }
    int Scan(const ScanSetup& setup, DeviceStatus* status) override {
        return CMD_Scan(setup.block, reinterpret_cast<char*>(status->bytes), sizeof status->bytes);
    }
    int GetImage(int side, unsigned char* dest, std::size_t capacity, uint32_t* received,
                 DeviceStatus* status) override {
        // The link counts the room in 32 bits. Without the clamp the cast would keep only the low
        // bits: 0x100000010 bytes of room would become 16.
        const auto room = static_cast<uint32_t>(std::min<std::size_t>(capacity, UINT32_MAX));
        const int rc = CMD_GetImage(side, dest, room, received);
        // Copied before the return code is looked at, so the caller gets the status of a failed
        // transfer too.
        CopyStatus(status);
        return rc;
    }
    // The reset empties the track, so a document whose data were refused is gone.
    void Recover() override { CMD_Reset(); }
    bool HasCamera(int side) override {
        return side == 0 ? FrontCameraPresent() : RearCameraPresent();
    }
    bool IsPlus() override { return PlusFlag() != 0; }
};

}  // namespace

ScannerPort& LinkScannerPort() {
    // Built on the first call, so it does not depend on the order in which other static objects
    // are set up.
    static LinkPort port;
    return port;
}

}  // namespace kx72
