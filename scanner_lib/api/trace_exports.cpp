// kxTrace and kxTraceSet: the exported writers of the trace log (frame/trace_log.cpp).
#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/frame/trace_log.h"

extern "C" {

// Both exports pass their arguments on to the trace log and return 1 unconditionally, so the
// result tells a host nothing about the log's state.
int kxTrace(int level, const char* text) {
    kx72::TraceText(level, text);
    return 1;
}

int kxTraceSet(int mode, int level, int size_limit_mib, const char* path) {
    using namespace kx72;
    LogOpen(path, mode, size_limit_mib, kTraceVersion, level);
    // Comes after LogOpen, so that in mode 3 the mask ends up exactly `level`.
    if (mode == 3) GBL_log.mask = level;
    TraceInt2(TL_ERROR, "KX72LIB.DLL V.", kVersionMajor, kVersionMinor);
    TraceStr(TL_ERROR, "Using configuration: ", GBL_file_ini);
    // A null path is written as empty text here, though LogOpen received it unchanged.
    TraceStr(TL_ERROR, "File: ", path ? path : "");
    return 1;
}

}  // extern "C"
