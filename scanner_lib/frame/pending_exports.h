// Exports whose work arrives with later modules. Until then each writes its call
// traces, applies its gate checks and returns -8 (not implemented yet). The issue that
// brings an export deletes its function and its row from pending_exports.cpp.
#pragma once

#include <cstddef>

namespace kx72 {

struct PendingExport {
    const char* name;
    int (*call)();  // calls the export with neutral arguments (zeros, null pointers)
};

// The exports still pending, and how many.
const PendingExport* PendingExports(size_t* count);

}  // namespace kx72
