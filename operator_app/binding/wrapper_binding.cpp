/*
 * Loads the wrapper library on demand and hands out its functions as plain pointers. Load tries
 * the candidate paths in order, resolves the exports into a local table and publishes table and
 * handle together under the mutex. Api copies pointers out of that table, so it is useful only
 * after a successful Load.
 */
#include "operator_app/binding/wrapper_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include "operator_app/binding/library_candidates.h"


namespace kx72::panel {
namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    // Keeps the first missing name only; Load tests that string instead of the single results.
    if (function == nullptr && missing.empty()) missing = name;
    return function != nullptr;
}

}  // namespace

WrapperBinding::WrapperBinding(std::string file) : file_(std::move(file)) {}

bool WrapperBinding::Loaded() const {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

bool WrapperBinding::Load(std::string& failure) {
    std::lock_guard lock(mutex_);
    if (handle_ != nullptr) return true;
    void* handle = nullptr;
    std::string reason = "unknown reason";
#ifdef KX72PANEL_BUILD_LIBRARY_DIR
    const char* build_dir = KX72PANEL_BUILD_LIBRARY_DIR;
#else
    const char* build_dir = nullptr;
#endif
    for (const std::string& path : LibraryCandidates(file_, build_dir)) {
        // RTLD_NOW makes unresolved functions fail here rather than at a first call; RTLD_LOCAL
        // keeps the library's symbols out of later lookups by others.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) break;
        // Overwritten by each failed candidate, so the message gives the reason of the last one.
        if (const char* text = ::dlerror()) reason = text;
    }
    if (handle == nullptr) {
        failure = "The library " + file_ + " cannot be loaded: " + reason;
        return false;
    }
    WrapperExports exports{};
    std::string missing;
    resolve(handle, "Kx72wrap_initialization", exports.initialization, missing);
    resolve(handle, "Kx72wrap_finalization", exports.finalization, missing);
    resolve(handle, "Kx72wrap_connect", exports.connect, missing);
    resolve(handle, "Kx72wrap_disconnect", exports.disconnect, missing);
    resolve(handle, "Kx72wrap_read", exports.read, missing);
    resolve(handle, "Kx72wrap_write", exports.write, missing);
    resolve(handle, "Kx72wrap_ioctl", exports.ioctl, missing);
    resolve(handle, "Kx72wrap_list", exports.list, missing);
    resolve(handle, "Kx72wrap_refreshlist", exports.refreshlist, missing);
    resolve(handle, "Kx72wrap_geterrno", exports.geterrno, missing);
    if (!missing.empty()) {
        ::dlclose(handle);
        failure = "The library " + file_ + " cannot be used: it has no " + missing + ".";
        return false;
    }
    // Stored only when complete; a failed attempt leaves the members as they were and a later Load
    // starts afresh.
    exports_ = exports;
    handle_ = handle;
    return true;
}

kx72::printer::WrapperApi WrapperBinding::Api() const {
    return {exports_.connect, exports_.disconnect, exports_.read, exports_.write,
            exports_.geterrno};
}

void WrapperBinding::Finalize() {
    std::string ignored;
    // Loads the library if nothing has yet, and does nothing if that fails. Load has released the
    // mutex by the time the export runs.
    if (Load(ignored)) exports_.finalization();
}

}  // namespace kx72::panel
