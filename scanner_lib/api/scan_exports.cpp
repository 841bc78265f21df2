// The scan exports: kxScan, kxScanRaw, kxPostProcess, kxGetBuffer, kxFree.
#include <cstring>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/api/export_guard.h"
#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/engine/doc_thread.h"
#include "scanner_lib/engine/scan_loop.h"
#include "scanner_lib/frame/image_vocabulary.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/link/device_link.h"

namespace kx72 {
namespace {

// Takes the device for a scan call: the "not executable" gate with the device claim,
// the "not initted" gate, then the device link. 1 when the scan may run, with
// isCmdExecutable 0 for its run; otherwise the refusal (the claim goes back with
// `claim`). kxScanRaw refuses under kxScan's name.
int BeginScanCall(DeviceClaim& claim) {
    if (!claim.PassGate("kxScan")) return KX_ERR_NOT_EXECUTABLE;
    if (!PassInittedGate()) return KX_ERR_NOT_INITTED;
    const int opened = KXLIB_Open();
    if (opened != 1) return opened;
    isCmdExecutable = 0;
    return 1;
}

// Closes the link when the scan call ends, also when it ends by an exception. The device
// claim is given back only after this, by its own object.
class ScanCallGuard {
  public:
    ScanCallGuard() = default;
    ~ScanCallGuard() { End(); }
    ScanCallGuard(const ScanCallGuard&) = delete;
    ScanCallGuard& operator=(const ScanCallGuard&) = delete;
    void End() {
        if (ended_) return;
        ended_ = true;
        KXLIB_Close();  // isCmdExecutable back to 1
    }

  private:
    bool ended_ = false;
};

// Side codes: the low four bits of a kxGetBuffer type.
constexpr int kFrontName = KXLIB_BUFFER_FRONT_NAME;
constexpr int kRearName = KXLIB_BUFFER_REAR_NAME;
constexpr int kFrontSize = KXLIB_BUFFER_FRONT_IMAGE_SIZE & 0x0F;
constexpr int kRearSize = KXLIB_BUFFER_REAR_IMAGE_SIZE & 0x0F;

int SideCode(int type, int mode) {
    int side = type & 0x0F;
    if ((mode & KXLIB_MODE_SWAP_SIDES) != 0) {
        switch (side) {
            case kFrontName:
                return kRearName;
            case kRearName:
                return kFrontName;
            case kFrontSize:
                return kRearSize;
            case kRearSize:
                return kFrontSize;
            default:
                break;
        }
    }
    return side;
}

// kxGetBuffer's work on the document found in the queue. Image copies are made under
// the queue's lock, so a release from another thread cannot free the image mid-copy.
int GetBufferOf(int docid, int type, int* bits_per_pixel, int* height, int* size, char* buffer) {
    QU_Record doc;
    if (QU_GetCounter(docid, &doc) < 0) {
        TraceInt(TL_SESSION, "kxGetBuffer.Not found id: ", docid);
        return KX_ERR_DOC_NOT_FOUND;
    }
    const int side = SideCode(type, doc.mode);
    const bool image = (type & KXLIB_BUFFER_IMAGE) != 0;
    if (!image && (side == kFrontName || side == kRearName)) {
        // The name goes whole with its NUL into the `*size` bytes given, or not at all.
        const char* name = side == kFrontName ? doc.frontfile : doc.rearfile;
        const std::size_t length = strnlen(name, sizeof doc.frontfile - 1);
        if (buffer == nullptr || size == nullptr || *size < 0 ||
            static_cast<std::size_t>(*size) <= length) {
            return KX_ERR_MEMORY;
        }
        std::memcpy(buffer, name, length);
        buffer[length] = '\0';
        if (bits_per_pixel != nullptr) *bits_per_pixel = 0;
        if (height != nullptr) *height = 0;
        *size = static_cast<int>(length);
        return 1;
    }
    if (!image ||
        (side != kFrontName && side != kRearName && side != kFrontSize && side != kRearSize)) {
        return KX_ERR_NOT_IMPLEMENTED;
    }
    if (side == kFrontSize || side == kRearSize) {
        const bool front = side == kFrontSize;
        if (size != nullptr) {
            *size = static_cast<int>(ImageBytes(front ? doc.fwidth : doc.rwidth,
                                                front ? doc.fheight : doc.rheight, doc.imagetype));
        }
        return 1;
    }
    const bool front = side == kFrontName;  // the image requests share the name side codes
    const int w = front ? doc.fwidth : doc.rwidth;
    const int h = front ? doc.fheight : doc.rheight;
    TraceInt(TL_SESSION, "Counter: ", doc.counter);
    TraceInt(TL_SESSION, "fheight: ", h);
    TraceInt(TL_SESSION, "fwidth : ", w);
    if (bits_per_pixel != nullptr) *bits_per_pixel = 0;
    if (height != nullptr) *height = 0;
    const std::size_t bytes = ImageBytes(w, h, doc.imagetype);
    if (bytes == 0) return KX_ERR_FILE_NOT_FOUND;
    if (buffer == nullptr || size == nullptr || *size < 0 ||
        static_cast<std::size_t>(*size) < bytes) {
        return KX_ERR_MEMORY;
    }
    if (QU_CopyImage(docid, doc.generation, front, buffer, bytes) != 1) {
        return KX_ERR_DOC_NOT_FOUND;  // released meanwhile
    }
    if (bits_per_pixel != nullptr) *bits_per_pixel = BytesPerPixel(doc.imagetype) * 8;
    if (height != nullptr) *height = h;
    *size = w;
    return 1;
}

}  // namespace

}  // namespace kx72

using namespace kx72;

extern "C" {

KX72_EXPORT int kxScan(int mode, int font, int timeout, char* codeline, unsigned* codeline_length) {
    return GuardedExport("kxScan", [&] {
        kxTrace(TL_CALL, "kxScan IN");
        TraceInt(TL_CALL, "mode: ", mode);
        TraceInt(TL_CALL, "font: ", font);
        TraceInt(TL_CALL, "timeout: ", timeout);
        DeviceClaim claim;  // declared first: given back last
        int result = BeginScanCall(claim);
        if (result != 1) return result;
        ScanCallGuard scanning;
        result = ScanDocument(mode, font, timeout, codeline, codeline_length);
        scanning.End();
        TraceInt(TL_CALL, "kxScan: ", result);
        return result;
    });
}

KX72_EXPORT int kxScanRaw(int mode, int font, char* codeline, unsigned codeline_length) {
    return GuardedExport("kxScanRaw", [&] {
        if (codeline != nullptr && codeline_length > 0) codeline[0] = '\0';
        kxTrace(TL_CALL, "kxScanRaw IN");
        TraceInt(TL_CALL, "mode: ", mode);
        TraceInt(TL_CALL, "font: ", font);
        DeviceClaim claim;  // declared first: given back last
        int result = BeginScanCall(claim);
        if (result != 1) return result;
        ScanCallGuard scanning;
        result = ScanDocumentRaw(mode, font, codeline, codeline_length);
        scanning.End();
        TraceInt(TL_CALL, "kxScanRaw: ", result);
        return result;
    });
}

KX72_EXPORT int kxPostProcess(int docid, int mode, int name_length, char* front_file_name,
                              char* rear_file_name) {
    return GuardedExport("kxPostProcess", [&] {
        kxTrace(TL_CALL, "kxPostProcess IN");
        TraceInt(TL_CALL, "docid: ", docid);
        TraceInt(TL_CALL, "mode: ", mode);
        // With a name length of 0 there is no room even for the NUL: nothing is written.
        const bool names = name_length > 0;
        if (names && front_file_name != nullptr) front_file_name[0] = '\0';
        if (names && rear_file_name != nullptr) rear_file_name[0] = '\0';
        if (!PassInittedGate()) return static_cast<int>(KX_ERR_NOT_INITTED);
        ThreadDocument(&docid);
        QU_Record doc;
        int result = KX_ERR_GENERIC;
        if (QU_GetCounter(docid, &doc) >= 0) {
            auto copy = [&](char* out, const char* name) {
                if (!names || out == nullptr) return;
                std::strncpy(out, name, static_cast<std::size_t>(name_length) - 1);
                out[name_length - 1] = '\0';
            };
            copy(front_file_name, doc.frontfile);
            copy(rear_file_name, doc.rearfile);
            result = doc.result;
        }
        TraceInt(TL_CALL, "kxPostProcess: ", result);
        return result;
    });
}

KX72_EXPORT int kxGetBuffer(int docid, int type, int* bits_per_pixel, int* height, int* size,
                            char* buffer) {
    return GuardedExport("kxGetBuffer", [&] {
        kxTrace(TL_CALL, "kxGetBuffer IN");
        TraceInt(TL_CALL, "num: ", docid);
        TraceInt(TL_CALL, "type: ", type);
        const int result = GetBufferOf(docid, type, bits_per_pixel, height, size, buffer);
        TraceInt(TL_CALL, "kxGetBuffer: ", result);
        return result;
    });
}

KX72_EXPORT int kxFree(int docid) {
    return GuardedExport("kxFree", [&] {
        kxTrace(TL_CALL, "kxFree IN");
        TraceInt(TL_CALL, "docid: ", docid);
        if (!PassInittedGate()) return static_cast<int>(KX_ERR_NOT_INITTED);
        if (docid == -1) {
            QU_Clear();
        } else {
            QU_DeleteCounter(docid);
        }
        kxTrace(TL_CALL, "kxFree: KXLIB_OK");
        return 1;
    });
}

}  // extern "C"
