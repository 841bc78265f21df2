#include "operator_app/scanner/kx72lib_binding.h"

#include <mutex>
#include <string>

#include "operator_app/binding/library_candidates.h"

namespace kx72::panel {
namespace {

std::mutex g_mutex;
Kx72LibApi g_api;
bool g_bound = false;

}  // namespace

const Kx72LibApi* LoadScannerLibrary(QString* error) {
    std::lock_guard lock(g_mutex);
    if (g_bound) return &g_api;
#ifdef KX72_SCANNER_LIBRARY_BUILD_DIR
    const char* build_dir = KX72_SCANNER_LIBRARY_BUILD_DIR;
#else
    const char* build_dir = nullptr;
#endif
    const OpenedLibrary library = OpenLibrary(kScannerLibraryName, build_dir);
    if (library.handle == nullptr) {
        if (error != nullptr) {
            *error = library.failures.empty()
                         ? QStringLiteral("%1: not found").arg(kScannerLibraryName)
                         : QString::fromLocal8Bit(library.failures.front().c_str());
        }
        return nullptr;
    }
    Kx72LibApi api;
    std::string missing;
#define KX72_BIND(name) ResolveFunction(library.handle, #name, api.name, missing)
    const bool complete = KX72_BIND(kxInit) && KX72_BIND(kxClose) && KX72_BIND(kxSetParam) &&
                          KX72_BIND(kxGetStatus) && KX72_BIND(kxScan) && KX72_BIND(kxGetBuffer) &&
                          KX72_BIND(kxGetErrorDescription) && KX72_BIND(kxMultiPageOpen) &&
                          KX72_BIND(kxMultiPageAppend) && KX72_BIND(kxMultiPageClose);
#undef KX72_BIND
    if (!complete) {
        if (error != nullptr) {
            *error = QStringLiteral("%1: function %2 missing")
                         .arg(kScannerLibraryName, QString::fromLatin1(missing.c_str()));
        }
        ::dlclose(library.handle);
        return nullptr;
    }
    g_api = api;
    g_bound = true;
    return &g_api;
}

}  // namespace kx72::panel
