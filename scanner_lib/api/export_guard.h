// Runs an export's body so that no C++ exception crosses the C interface.
#pragma once

#include <new>

#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {

// Returns what `body` returns; an escaping exception becomes -22 (out of memory) or
// -10 (any other), with a level 1 trace naming the export.
template <typename Body>
int GuardedExport(const char* export_name, Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        TraceStr(TL_ERROR, export_name, ": out of memory");
        return KX_ERR_MEMORY;
    } catch (...) {
        TraceStr(TL_ERROR, export_name, ": internal error");
        return KX_ERR_GENERIC;
    }
}

}  // namespace kx72
