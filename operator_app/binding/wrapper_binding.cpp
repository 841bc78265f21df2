/*
 * Loads the wrapper library on demand under one lock, resolves its exports by name and hands five
 * of them to the flows.
 */
#include "operator_app/binding/wrapper_binding.h"

#include "operator_app/binding/library_candidates.h"

namespace kx72::panel {

WrapperBinding::WrapperBinding(std::string file) : file_(std::move(file)) {}

bool WrapperBinding::Loaded() const {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

bool WrapperBinding::Load(std::string& failure) {
    std::lock_guard lock(mutex_);
    if (handle_ != nullptr) return true;
#ifdef KX72PANEL_BUILD_LIBRARY_DIR
    const char* build_dir = KX72PANEL_BUILD_LIBRARY_DIR;
#else
    const char* build_dir = nullptr;
#endif
    const OpenedLibrary library = OpenLibrary(file_, build_dir);
    if (library.handle == nullptr) {
        // The last failure comes from the bare file name, the final candidate, unless the name had
        // a folder.
        const std::string reason =
            library.failures.empty() ? "unknown reason" : library.failures.back();
        failure = "The library " + file_ + " cannot be loaded: " + reason;
        return false;
    }
    WrapperExports exports{};
    std::string missing;
// KX72_BIND(read) looks up Kx72wrap_read and stores it in exports.read.
#define KX72_BIND(field) \
    ResolveFunction(library.handle, "Kx72wrap_" #field, exports.field, missing)
    KX72_BIND(initialization);
    KX72_BIND(finalization);
    KX72_BIND(connect);
    KX72_BIND(disconnect);
    KX72_BIND(read);
    KX72_BIND(write);
    KX72_BIND(ioctl);
    KX72_BIND(list);
    KX72_BIND(refreshlist);
    KX72_BIND(geterrno);
#undef KX72_BIND
    if (!missing.empty()) {
        ::dlclose(library.handle);
        failure = "The library " + file_ + " cannot be used: it has no " + missing + ".";
        return false;
    }
    // Stored only once every export is found, so a failed attempt leaves handle_ null and the next
    // call starts afresh.
    exports_ = exports;
    handle_ = library.handle;
    return true;
}

// The pointers are null until Load has succeeded.
kx72::printer::WrapperApi WrapperBinding::Api() const {
    return {exports_.connect, exports_.disconnect, exports_.read, exports_.write,
            exports_.geterrno};
}

void WrapperBinding::Finalize() {
    std::string ignored;
    // Load releases the lock before the call. It loads the library if nothing has yet; if that
    // fails, finalization is skipped.
    if (Load(ignored)) exports_.finalization();
}

}  // namespace kx72::panel
