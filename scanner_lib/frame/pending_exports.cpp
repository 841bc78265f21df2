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
