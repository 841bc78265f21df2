/*
 * Resolves the scanner library's C functions at run time and publishes them as one shared table.
 * The candidate paths are tried in order until one opens, then a local table is filled name by
 * name and copied to the shared one only when every name was found. One mutex covers the whole
 * attempt, so simultaneous first callers wait and then share the finished table.
 */
#include "operator_app/scanner/kx72lib_binding.h"

#include <dlfcn.h>

#include <mutex>

#include "operator_app/binding/library_candidates.h"

namespace kx72::panel {
namespace {

std::mutex g_mutex;
Kx72LibApi g_api;
bool g_bound = false;

template <typename F>
bool Bind(void* handle, const char* name, F& slot, QString* missing) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
    if (slot == nullptr) *missing = QString::fromLatin1(name);
    return slot != nullptr;
}

}  // namespace

const Kx72LibApi* LoadScannerLibrary(QString* error) {
    std::lock_guard lock(g_mutex);
    if (g_bound) return &g_api;
    void* handle = nullptr;
    QString loaderText;
#ifdef KX72_SCANNER_LIBRARY_BUILD_DIR
    const char* build_dir = KX72_SCANNER_LIBRARY_BUILD_DIR;
#else
    const char* build_dir = nullptr;
#endif
    for (const std::string& path : LibraryCandidates(kScannerLibraryName, build_dir)) {
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) break;
        if (loaderText.isEmpty()) loaderText = QString::fromLocal8Bit(::dlerror());
    }
    if (handle == nullptr) {
        if (error != nullptr) {
            *error = loaderText.isEmpty() ? QStringLiteral("%1: not found").arg(kScannerLibraryName)
                                          : loaderText;
        }
        return nullptr;
    }
    Kx72LibApi api;
    QString missing;
    // The chain stops at the first name not found, so `missing` holds exactly that name.
    const bool complete =
        Bind(handle, "kxInit", api.kxInit, &missing) && Bind(handle, "kxClose", api.kxClose, &missing) &&
        Bind(handle, "kxSetParam", api.kxSetParam, &missing) &&
        Bind(handle, "kxGetStatus", api.kxGetStatus, &missing) &&
        Bind(handle, "kxScan", api.kxScan, &missing) &&
        Bind(handle, "kxGetBuffer", api.kxGetBuffer, &missing) &&
        Bind(handle, "kxGetErrorDescription", api.kxGetErrorDescription, &missing) &&
        Bind(handle, "kxMultiPageOpen", api.kxMultiPageOpen, &missing) &&
        Bind(handle, "kxMultiPageAppend", api.kxMultiPageAppend, &missing) &&
        Bind(handle, "kxMultiPageClose", api.kxMultiPageClose, &missing);
    if (!complete) {
        if (error != nullptr) {
            *error = QStringLiteral("%1: function %2 missing").arg(kScannerLibraryName, missing);
        }
        ::dlclose(handle);
        return nullptr;
    }
    g_api = api;
    // The handle is not kept, so nothing can unload the library and leave the table's pointers
    // dangling.
    g_bound = true;
    return &g_api;
}

}  // namespace kx72::panel
