// The scanner's command set: frames out, replies in, the status record.
#include "scanner_lib/link/scanner_commands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/platform/scanner_protocol.h"
#include "common/platform/usb_ids.h"
#include "common/profile/profile.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/link/transport.h"

namespace kx72 {

using namespace scanner_protocol;

namespace {

std::mutex g_status_mutex;
StatusRecord g_status;  // guarded by g_status_mutex
std::atomic<bool> g_front_camera{false};
std::atomic<bool> g_rear_camera{false};

// Packs the reply into 32-bit words, low byte first, whatever the host's byte order: the
// hexadecimal bytes 34 12 00 00 become 0x1234. The record is built outside the lock and stored
// whole under it, so LastStatus never returns a mix of two replies.
void StoreStatus(const uint8_t reply[kStatusBytes]) {
    StatusRecord record;
    for (std::size_t i = 0; i < kStatusBytes; ++i)
        record.words[i / 4] |= uint32_t{reply[i]} << (8 * (i % 4));
    std::lock_guard lock(g_status_mutex);
    g_status = record;
}

// Copies the first min(length, reply size) bytes; a length of 0 or less copies nothing.
void CopyOut(char* buffer, int length, const uint8_t* reply, std::size_t size) {
    if (buffer && length > 0)
        std::memcpy(buffer, reply, std::min<std::size_t>(static_cast<std::size_t>(length), size));
}

int WriteFailed(const char* text) {
    TraceInt(TL_ERROR, text, KX_ERR_WRITE);
    return KX_ERR_WRITE;
}

int ReadFailed(const char* text) {
    TraceInt(TL_ERROR, text, KX_ERR_READ);
    return KX_ERR_READ;
}

// One framed command and its 16-byte status reply, which replaces the record.
int StatusCommand(const uint8_t* frame, uint32_t size, uint8_t reply[kStatusBytes],
                  const char* write_text, const char* read_text) {
    // The old record stays in place when either transfer fails, so LastStatus may then describe an
    // earlier command.
    if (!KXLIB_Write(frame, size)) return WriteFailed(write_text);
    std::memset(reply, 0, kStatusBytes);
    if (!KXLIB_Read(reply, kStatusBytes)) return ReadFailed(read_text);
    StoreStatus(reply);
    return KX_OK;
}

// A product id from the ini file: decimal as the profile reads numbers, or
// hexadecimal with a leading "0x".
int ProductIdSetting(const profile::IniFile& ini, const char* key, int fallback) {
    const std::string value = ini.GetString("USB", key, "");
    if (value.empty()) return fallback;
    // Only text longer than the "0x" itself is read as hexadecimal: "0x0072" gives 114, while "72"
    // gives 72. A missing or empty key gives the fallback.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
        return static_cast<int>(std::strtol(value.c_str() + 2, nullptr, 16));
    return profile::ParseLeadingInt(value);
}

// A client that died in the middle of a document (killed during the download) leaves
// the device busy with it: it would never offer the next document. Nobody else owns
// the device while this process holds it, so such a document is abandoned: reset.
void ResetAbandonedDocument() {
    uint8_t status[kStatusBytes] = {};
    if (CMD_GetStatus(reinterpret_cast<char*>(status), sizeof status) != KX_OK) return;
    const uint8_t state = status[1];
    // Either sign is enough: a state byte between DS_SCAN_STARTED and DS_ERROR5, or image data
    // still flagged in byte 7 while the state is outside that range.
    const bool mid_document = (state >= DS_SCAN_STARTED && state <= DS_ERROR5) ||
                              (status[7] & (kFlagFrontData | kFlagRearData)) != 0;
    if (!mid_document) return;
    TraceInt(TL_ERROR, "FindKXDevice: device left in the middle of a document, reset; state ",
             state);
    const int r = CMD_Reset();
    TraceInt(TL_ERROR, "FindKXDevice: reset ", r);
}

}  // namespace

StatusRecord LastStatus() {
    std::lock_guard lock(g_status_mutex);
    return g_status;
}

bool FrontCameraPresent() {
    return g_front_camera;
}
bool RearCameraPresent() {
    return g_rear_camera;
}

int CMD_Reset() {
    static constexpr uint8_t kFrame[] = {kHead1, kHead2,    kHead3,      kClassCommand, 0x07,
                                         0x00,   kOpDevice, kDeviceScan, 0x01,          0x00,
                                         0x00,   0x00,      0x00};
    uint8_t reply[kStatusBytes];
    const int r = StatusCommand(kFrame, sizeof kFrame, reply, "CMD_Reset.KXLIB_Write ",
                                "CMD_Reset.KXLIB_Read");
    if (r != KX_OK) return r;
    const uint8_t state = reply[1];
    // The transfers worked but the device answers with state 2 to 5: the result is 0, neither
    // KX_OK nor a transfer error, so callers must compare with KX_OK rather than look for negative
    // values.
    if (state < 2 || state > 5) return KX_OK;
    TraceInt(TL_ERROR, "CMD_Reset STATUS: ", state);
    return 0;
}

int CMD_GetStatus(char* buffer, int length) {
    static constexpr uint8_t kFrame[] = {kHead1, kHead2, kHead3,    kClassCommand,
                                         0x02,   0x00,   kOpDevice, kDeviceStatus};
    uint8_t reply[kStatusBytes];
    const int r = StatusCommand(kFrame, sizeof kFrame, reply, "CMD_GetStatus.KXLIB_Write ",
                                "CMD_GetStatus.KXLIB_Read");
    if (r == KX_OK) CopyOut(buffer, length, reply, kStatusBytes);
    return r;
}

int CMD_Inquiry(char* buffer, int length) {
    static constexpr uint8_t kFrame[] = {kHead1, kHead2, kHead3,    kClassCommand,
                                         0x02,   0x00,   kOpDevice, kDeviceInquiry};
    // Unlike the status commands, this one has a reply of its own layout, so it must not go
    // through StatusCommand, which would store it as the status record.
    if (!KXLIB_Write(kFrame, sizeof kFrame)) return WriteFailed("CMD_Inquiry.KXLIB_Write ");
    uint8_t reply[kInquiryBytes] = {};
    if (!KXLIB_Read(reply, kInquiryBytes)) return ReadFailed("CMD_Inquiry.KXLIB_Read");
    CopyOut(buffer, length, reply, kInquiryBytes);
    return KX_OK;
}

int CMD_Scan(const uint8_t block[kScanBlockBytes], char* status, int length) {
    // 0x0F is 15: two command bytes and the 13 of the block that BuildScanBlock fills, so a change
    // to kScanBlockBytes needs a new count here.
    uint8_t frame[8 + kScanBlockBytes] = {kHead1, kHead2, kHead3,    kClassCommand,
                                          0x0F,   0x00,   kOpDevice, kDeviceScan};
    std::memcpy(frame + 8, block, kScanBlockBytes);
    uint8_t reply[kStatusBytes];
    const int r =
        StatusCommand(frame, sizeof frame, reply, "CMD_Scan.KXLIB_Write ", "CMD_Scan.KXLIB_Read");
    if (r == KX_OK) CopyOut(status, length, reply, kStatusBytes);
    return r;
}

// Fetches one side in two steps: the command's status reply announces the size, then the image
// comes over the side's own pipe. `*length` keeps the announced size even when KX_ERR_MEMORY or a
// failed image read is returned, so an image is there only on KX_OK with a length above 0; KX_OK
// with 0 means none was announced.
int CMD_GetImage(int side, uint8_t* destination, uint32_t capacity, uint32_t* length) {
    const bool front = side == 0;
    const uint8_t frame[] = {kHead1,        kHead2,       kHead3,
                             kClassCommand, 0x03,         0x00,
                             kOpDevice,     kDeviceImage, static_cast<uint8_t>(front ? 1 : 2)};
    *length = 0;
    uint8_t reply[kStatusBytes];
    const int r = StatusCommand(frame, sizeof frame, reply, "CMD_GetImage.KXLIB_Write ",
                                "CMD_GetStatus.KXLIB_Read");
    if (r != KX_OK) return r;
    // An error state is only traced; the announced length below decides whether anything is read.
    if (reply[1] == DS_ERROR4 || reply[1] == DS_ERROR5)
        TraceInt(TL_ERROR, "CMD_GetImage Device Status Error", KX_ERR_IMAGE_NOT_AVAILABLE);
    // StatusCommand has just stored this very reply, so the record gives the lengths without
    // decoding them again. Another status command in between would replace it.
    const StatusRecord record = LastStatus();
    const uint32_t announced = front ? record.front_length() : record.rear_length();
    TraceInt(TL_CALL, front ? "CMD_GetImage LENF" : "CMD_GetImage LENR",
             static_cast<int>(announced));
    *length = announced;
    if (announced == 0) return KX_OK;
    // The device decides the length: never let it write past the caller's room.
    if (!destination || announced > capacity) {
        TraceInt(TL_ERROR,
                 front ? "CMD_GetImage Unable to alloc enough memory for front image!"
                       : "CMD_GetImage Unable to alloc enough memory for rear image!",
                 KX_ERR_MEMORY);
        return KX_ERR_MEMORY;
    }
    const int ok = front ? KXLIB_ReadImage(destination, announced)
                         : KXLIB_ReadImageRear(destination, announced);
    if (!ok)
        return ReadFailed(front ? "CMD_GetImage.KXLIB_ReadImage"
                                : "CMD_GetImage.KXLIB_ReadImageRear");
    return KX_OK;
}

// Two writes in a fixed order: the pocket is chosen first, then the eject is sent. Pocket 1 goes
// out as 1 and everything else as 0. No reply is read, so KX_OK says only that both frames were
// written.
int CMD_Eject(int pocket) {
    const uint8_t select[] = {kHead1, kHead2, kHead3,    kClassCommand,
                              0x02,   0x00,   kOpPocket, static_cast<uint8_t>(pocket == 1 ? 1 : 0)};
    if (!KXLIB_Write(select, sizeof select)) return WriteFailed("CMD_Eject.KXLIB_Write SET");
    static constexpr uint8_t kEject[] = {kHead1, kHead2, kHead3, kClassEject, kEjectByte};
    if (!KXLIB_Write(kEject, sizeof kEject)) return WriteFailed("CMD_Eject.KXLIB_Write EJECT");
    return KX_OK;
}

// Sends the settings, then the read command, then takes one reply that holds an error byte and the
// text. `buffer` is emptied first, so that it holds a valid empty string after a failure if `size`
// is above 0. The text is cut to `size` - 1 characters and terminated: size 5 and text "123456"
// give "1234".
int CMD_ReadMicr(int font, char* buffer, int size, int spaces, int retries,
                 const char* fast_pattern) {
    if (buffer && size > 0) buffer[0] = '\0';
    retries = std::clamp(retries, 0, 9);
    // clang-format off
    const uint8_t settings[] = {
        kHead1, kHead2, kHead3, kClassCommand, 0x02, 0x00, kOpMicrFont,
            static_cast<uint8_t>(font == 2 ? 1 : 0),
        kHead1, kHead2, kHead3, kClassCommand, 0x02, 0x00, kOpMicrSpaces,
            static_cast<uint8_t>(spaces != 0 ? 1 : 0),
        kHead1, kHead2, kHead3, kClassCommand, 0x02, 0x00, kOpMicrSetting, 0x00,
        kHead1, kHead2, kHead3, kClassCommand, 0x03, 0x00, kOpMicrRetries,
            static_cast<uint8_t>(retries),
        0x00};
    // clang-format on
    static_assert(sizeof settings == 33);
    // Four frames go out in a single write, 8 + 8 + 8 + 9 bytes; the last is longer as its count
    // of 3 takes in the closing zero.
    if (!KXLIB_Write(settings, sizeof settings)) return WriteFailed("CMD_ReadMicr.KXLIB_Write SET");

    const bool standard = !fast_pattern || std::strncmp(fast_pattern, "XXXXX", 5) == 0;
    if (standard) {
        static constexpr uint8_t kRead[] = {kHead1, kHead2, kHead3,      kClassCommand,
                                            0x02,   0x00,   kOpMicrRead, kMicrReadArgument};
        if (!KXLIB_Write(kRead, sizeof kRead)) return WriteFailed("CMD_ReadMicr.KXLIB_Write SET");
    } else {
        TraceStr(TL_SESSION, "CMD_ReadMicr.KXLIB_Write FAST: ", fast_pattern);
        // The count covers the two command bytes; the five pattern bytes follow. A
        // shorter pattern is padded with zeros rather than read beyond its end.
        uint8_t read[13] = {kHead1, kHead2, kHead3,          kClassCommand,
                            0x02,   0x00,   kOpMicrFastRead, kMicrReadArgument};
        std::memcpy(read + 8, fast_pattern, strnlen(fast_pattern, 5));
        if (!KXLIB_Write(read, sizeof read)) return WriteFailed("CMD_ReadMicr.KXLIB_Write FASTSET");
    }

    uint8_t reply[kCodelineReplyBytes] = {};
    // The reply may take longer when the device tries again, so each retry adds one more
    // kTransferWaitMs: 2 retries add two, 0 add none.
    const uint32_t extra = static_cast<uint32_t>(retries) * kTransferWaitMs;
    if (!KXLIB_Read(reply, sizeof reply, extra)) return ReadFailed("CMD_ReadMicr.KXLIB_Read");
    // Byte 6 is the device's error code, 0 for none; the text follows from byte 7.
    if (reply[6] != 0) {
        char line[64];
        std::snprintf(line, sizeof line, "CMD_ReadMicr device error: 0x%02X", reply[6]);
        TraceStr(TL_ERROR, line, "");
        TraceInt(TL_ERROR, "CMD_ReadMicr", KX_ERR_DECODE);
        return KX_ERR_DECODE;
    }
    const char* text = reinterpret_cast<const char*>(reply + 7);
    const std::size_t n = strnlen(text, sizeof reply - 7);
    if (buffer && size > 0) {
        const std::size_t copied = std::min(n, static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    return KX_OK;
}

int CMD_GenWrite(const void* bytes, unsigned length) {
    if (!KXLIB_Write(bytes, length)) return WriteFailed("CMD_GenWrite.KXLIB_Write ");
    return KX_OK;
}

int CMD_GenRead(void* buffer, unsigned length) {
    // Only the first kChunkBytes are cleared, so after a failed read a longer buffer may still
    // hold old bytes beyond them.
    if (buffer) std::memset(buffer, 0, std::min<std::size_t>(length, kChunkBytes));
    if (!KXLIB_Read(buffer, length)) return ReadFailed("CMD_GenRead.KXLIB_Read");
    return KX_OK;
}

int CMD_GenImage(int side, void* buffer, unsigned length) {
    const int ok =
        side == 0 ? KXLIB_ReadImage(buffer, length) : KXLIB_ReadImageRear(buffer, length);
    if (!ok) return ReadFailed("CMD_GenImage.KXLIB_ReadImage");
    return KX_OK;
}

int FindKXDevice(const char* ini_path) {
    TraceStr(TL_CALL, "FindKXDevice", "");
    g_front_camera = false;
    g_rear_camera = false;
    if (ini_path) {
        TraceStr(TL_CALL, "FindKXDevice: ", ini_path);
        const profile::IniFile ini = profile::IniFile::Load(ini_path);
        // These settings must be in place before KXLIB_Open, which looks for the two models
        // through the chosen backend. Without an ini path this function leaves the settings as
        // they are.
        SetProductIds(ProductIdSetting(ini, "PRODUCTID", usb_ids::kScannerBase),
                      ProductIdSetting(ini, "PRODUCTID_PLUS", usb_ids::kScannerPlus));
        SetKeepOpen(ini.GetInt("USB", "DISABLEOPENCLOSE", 0) != 0);
        SelectConfiguredBackend(ini.GetString("USB", "VIRTUAL", ""));
    }
    const int opened = KXLIB_Open();
    if (opened == KX_ERR_DEVICE_NOT_AVAILABLE) return opened;  // busy with another process
    if (opened != 1) return KX_ERR_USB_OPEN;
    // From here the device is held by this process, which the reset relies on. On success it stays
    // held: the caller ends that with KXLIB_Close.
    ResetAbandonedDocument();
    char reply[100] = {};
    const int r = CMD_Inquiry(reply, sizeof reply);
    if (r != KX_OK) {
        TraceInt(TL_ERROR, "FindKXDevice.CMD_Inquiry ", r);
        KXLIB_Close();  // kxInit ends here: the device goes back to the other processes
        return r;
    }
    g_front_camera = (reply[1] & 0x01) != 0;
    g_rear_camera = (reply[1] & 0x02) != 0;
    TraceInt(TL_CALL, "FindKXDevice ", 1);
    return KX_OK;
}

// --- scan parameter block ---

uint8_t ResolutionCode(int dpi) {
    // The codes do not rise with the resolution (500 is 5, but 600 is 4), so they cannot be
    // compared in place of dpi values. An unlisted value gets 0, the code of 100 dpi.
    switch (dpi) {
        case 100:
            return 0;
        case 200:
            return 1;
        case 300:
            return 2;
        case 400:
            return 3;
        case 600:
            return 4;
        case 500:
            return 5;
        case 800:
            return 6;
        case 1000:
            return 7;
        case 1200:
            return 8;
        default:
            return 0;
    }
}

void BuildScanBlock(const Params& p, uint8_t block[kScanBlockBytes]) {
    const bool colour = IsColourScan(p.COLOURS);
    // Converts to steps of 1/15 inch, cut to whole steps: 100 mm * 15 / 25.4 = 59.05 gives 59. The
    // byte holds up to 255, which is reached at 433 mm.
    const auto millimetres = [](int32_t mm) {
        return static_cast<uint8_t>(static_cast<int>(mm * 15 / 25.4));
    };
    const ScanResolution res = ScanResolutionFor(p.DPI, colour, p.REALVERTICALDPI != 0);
    block[0] = 0;
    block[1] = colour ? 0xB9 : static_cast<uint8_t>(p.COLOURS);
    // Bit 7 is set in every block. Both cameras at SPEED 1 without FASTEJECT give 0x83; any other
    // SPEED adds 0x40.
    block[2] = static_cast<uint8_t>(0x80 | (p.Cameras[FRONTIMAGE] ? 0x01 : 0) |
                                    (p.Cameras[REARIMAGE] ? 0x02 : 0) | (p.FASTEJECT ? 0x20 : 0) |
                                    (p.SPEED != 1 ? 0x40 : 0));
    block[3] = p.COLOURS == 0 ? 0xF0 : p.COLOURS == 5 ? 0x70 : 0x00;
    block[4] = block[5] = 0;
    block[6] = millimetres(p.XSTART);
    block[7] = millimetres(p.YSTART);
    block[8] = millimetres(p.XLEN);
    block[9] = millimetres(p.YLEN);
    // A percentage scaled to 128: 50 gives 64 and 100 gives 128.
    block[10] = static_cast<uint8_t>(static_cast<int>(p.BRIGHTNESS * 128 * 0.01));
    block[11] = ResolutionCode(res.horizontal);
    block[12] = ResolutionCode(res.vertical);
}

// Room for one side of 219 by 360 mm at 3 bytes per pixel. At 200 dpi both ways that is 1724 *
// 2834 * 3 = 14,657,448 bytes. Each axis is cut to whole pixels before multiplying.
std::size_t RawSideCapacity(ScanResolution r) {
    const auto width = static_cast<std::size_t>(r.horizontal * 219 / 25.4);
    const auto lines = static_cast<std::size_t>(r.vertical * 360 / 25.4);
    return width * lines * 3;
}

}  // namespace kx72
