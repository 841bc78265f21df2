// Load and unload actions of the shared library.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "scanner_lib/engine/engine_life.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/protocol_lock.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace_log.h"
#include "scanner_lib/link/device_link.h"

namespace kx72 {
namespace {

constexpr size_t kModuleFolderSize = 492;
constexpr const char* kIniName = "kx72lib.ini";

// GBL_file_ini: the folder of the file this code was loaded from, then "kx72lib.ini".
void LocateIniFile() {
    Dl_info info{};
    char folder[kModuleFolderSize] = "./";
    if (dladdr(reinterpret_cast<void*>(&LocateIniFile), &info) != 0 && info.dli_fname != nullptr) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        const size_t length = slash ? static_cast<size_t>(slash - info.dli_fname) + 1 : 0;
        if (length > 0 && length < sizeof folder) {
            std::memcpy(folder, info.dli_fname, length);
            folder[length] = '\0';
        }
    }
    std::snprintf(GBL_file_ini, sizeof GBL_file_ini, "%s%s", folder, kIniName);
}

__attribute__((constructor)) void LibraryLoad() {
    initted = 0;
    isCmdExecutable = 0;
    LocateIniFile();
    LogStartFromIni(GBL_file_ini);
    QU_Init();
    document_counter = 0;
}

__attribute__((destructor)) void LibraryUnload() {
    EngineUnload();
    LogClose();
    LoadSetupApi(-1);
    // Nothing may stay behind when a host unloads the library with dlclose().
    ReleaseTransport();
    ReleaseProtocolLock();
}

}  // namespace
}  // namespace kx72
