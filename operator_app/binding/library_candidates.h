// Where the panel looks for a library it loads with dlopen, and the loading itself: next
// to the executable, then in the build tree's folder of that library (uninstalled use),
// then by the loader (the executable's RUNPATH, the system's library path). A sanitizer's
// dlopen does not see the executable's RUNPATH, hence the explicit folders. Both bindings
// (scanner library, printer wrapper) load through here.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

namespace kx72::panel {

// The paths to hand to dlopen, in order, for `file`. A name with a folder is taken as it
// is; the folders are listed only where `file` is there. `build_dir` may be null.
std::vector<std::string> LibraryCandidates(const std::string& file, const char* build_dir);

// A library opened from the first of its candidates that loads.
struct OpenedLibrary {
    void* handle = nullptr;             // null when no candidate loaded
    std::vector<std::string> failures;  // the loader's text for each failed candidate
};
OpenedLibrary OpenLibrary(const std::string& file, const char* build_dir);

// Looks `name` up in `handle` into `function`, whose type is the header's prototype
// (decltype of the declared function). When it is missing, `missing` receives the first
// missing name.
template <typename Function>
bool ResolveFunction(void* handle, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (function == nullptr && missing.empty()) missing = name;
    return function != nullptr;
}

}  // namespace kx72::panel
