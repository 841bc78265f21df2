// The exports still waiting for their modules (see pending_exports.h).
#include "pending_exports.h"

#include <iterator>

#include "export_guard.h"
#include "kx72lib.h"
#include "result_codes.h"
#include "session.h"
#include "trace.h"

using namespace kx72;

namespace {

// Gate checks an export applies, in this order.
enum PendingGates : int {
    GATE_NONE,
    GATE_INITTED,             // "not initted" only
    GATE_EXECUTABLE_INITTED,  // "not executable", then "not initted"
};

// Shared tail of a pending export: gates in order, then -8 with its exit line (when
// `exit_line` is given).
int PendingResult(const char* gate_name, PendingGates gates, const char* exit_line) {
    if (gates == GATE_EXECUTABLE_INITTED && !PassExecutableGate(gate_name)) {
        return KX_ERR_NOT_EXECUTABLE;
    }
    if (gates != GATE_NONE && !PassInittedGate()) return KX_ERR_NOT_INITTED;
    if (exit_line != nullptr) TraceInt(TL_CALL, exit_line, KX_ERR_NOT_IMPLEMENTED);
    return KX_ERR_NOT_IMPLEMENTED;
}

}  // namespace

extern "C" {

int kxScan(int mode, int font, int timeout, char* /*codeline*/, unsigned* /*codeline_length*/) {
    return GuardedExport("kxScan", [&]() -> int {
        kxTrace(TL_CALL, "kxScan IN");
        TraceInt(TL_CALL, "mode: ", mode);
        TraceInt(TL_CALL, "font: ", font);
        TraceInt(TL_CALL, "timeout: ", timeout);
        return PendingResult("kxScan", GATE_EXECUTABLE_INITTED, "kxScan: ");
    });
}

int kxScanRaw(int mode, int font, char* /*codeline*/, unsigned /*codeline_length*/) {
    return GuardedExport("kxScanRaw", [&]() -> int {
        kxTrace(TL_CALL, "kxScanRaw IN");
        TraceInt(TL_CALL, "mode: ", mode);
        TraceInt(TL_CALL, "font: ", font);
        return PendingResult("kxScan", GATE_EXECUTABLE_INITTED, "kxScanRaw: ");
    });
}

int kxPostProcess(int docid, int mode, int /*name_length*/, char* /*front_file_name*/,
                  char* /*rear_file_name*/) {
    return GuardedExport("kxPostProcess", [&]() -> int {
        kxTrace(TL_CALL, "kxPostProcess IN");
        TraceInt(TL_CALL, "docid: ", docid);
        TraceInt(TL_CALL, "mode: ", mode);
        return PendingResult("kxPostProcess", GATE_INITTED, "kxPostProcess: ");
    });
}

int kxGetBuffer(int docid, int type, int* /*bits_per_pixel*/, int* /*height*/, int* /*size*/,
                char* /*buffer*/) {
    return GuardedExport("kxGetBuffer", [&]() -> int {
        kxTrace(TL_CALL, "kxGetBuffer IN");
        TraceInt(TL_CALL, "num: ", docid);
        TraceInt(TL_CALL, "type: ", type);
        return PendingResult("kxGetBuffer", GATE_NONE, "kxGetBuffer: ");
    });
}

int kxFree(int docid) {
    return GuardedExport("kxFree", [&]() -> int {
        kxTrace(TL_CALL, "kxFree IN");
        TraceInt(TL_CALL, "docid: ", docid);
        return PendingResult("kxFree", GATE_INITTED, "kxFree: ");
    });
}

int kxSaveFormat(char* /*path*/, int /*format*/, int /*subformat*/, const char* /*name_pattern*/,
                 int /*counter*/, int /*side*/, int /*image_type*/, int /*width*/, int /*height*/,
                 const unsigned char* /*image*/) {
    return PendingResult("kxSaveFormat", GATE_NONE, nullptr);  // no call traces
}

int kxMultiPageOpen(int /*reserved*/, int type) {
    return GuardedExport("kxMultiPageOpen", [&]() -> int {
        kxTrace(TL_CALL, "kxMultiPageOpen IN");
        TraceInt(TL_CALL, "type: ", type);
        return PendingResult("kxMultiPageOpen", GATE_NONE, "kxMultiPageOpen: ");
    });
}

int kxMultiPageAppend(const char* file_name) {
    return GuardedExport("kxMultiPageAppend", [&]() -> int {
        kxTrace(TL_CALL, "kxMultiPageAppend IN");
        TraceStr(TL_CALL, "filename: ", file_name);
        return PendingResult("kxMultiPageAppend", GATE_NONE, "kxMultiPageAppend: ");
    });
}

int kxMultiPageClose(char* output_file_name) {
    return GuardedExport("kxMultiPageClose", [&]() -> int {
        kxTrace(TL_CALL, "kxMultiPageClose IN");
        TraceStr(TL_CALL, "filename_out: ", output_file_name);
        return PendingResult("kxMultiPageClose", GATE_NONE, "kxMultiPageClose: ");
    });
}

}  // extern "C"

namespace kx72 {

// One row per pending export: remove the row together with the function above.
constexpr PendingExport kPendingExports[] = {
    {"kxScan", [] { return kxScan(0, 0, 0, nullptr, nullptr); }},
    {"kxScanRaw", [] { return kxScanRaw(0, 0, nullptr, 0); }},
    {"kxPostProcess", [] { return kxPostProcess(0, 0, 0, nullptr, nullptr); }},
    {"kxGetBuffer", [] { return kxGetBuffer(0, 0, nullptr, nullptr, nullptr, nullptr); }},
    {"kxFree", [] { return kxFree(0); }},
    {"kxSaveFormat", [] { return kxSaveFormat(nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr); }},
    {"kxMultiPageOpen", [] { return kxMultiPageOpen(0, 0); }},
    {"kxMultiPageAppend", [] { return kxMultiPageAppend(nullptr); }},
    {"kxMultiPageClose", [] { return kxMultiPageClose(nullptr); }},
};

const PendingExport* PendingExports(size_t* count) {
    *count = std::size(kPendingExports);
    return kPendingExports;
}

}  // namespace kx72
