/*
 * Works out the module's path from where this code itself was loaded, checks the file and its
 * folders, opens it and asks its entry for the device. LoadBuiltinDevice drives these steps under
 * a mutex, so one thread at a time tries. A device found is published through an atomic pointer,
 * which later callers read without the mutex. A failed try stores nothing, so the next call starts
 * again from the path.
 */
#include "common/device_seam/builtin_module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/fileio/trusted_path.h"

namespace kx72::device {
namespace {

std::mutex g_load_mutex;
std::atomic<BuiltinDevice*> g_device{nullptr};  // set once; the module is never unloaded
// Guarded by g_load_mutex; later failures still reach the caller through `*why`.
bool g_failure_reported = false;

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) != nullptr ? real : "";
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/a/b.so" gives "/a", "/b.so" gives "/", and a bare "b.so" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file holding this code: the library, or the program it was linked into.
std::string OwnFile() {
    Dl_info info{};
    link_map* map = nullptr;
    // The address of this very function picks out the loaded object that contains it, so a shared
    // library gets its own path and not the program's.
    if (::dladdr1(reinterpret_cast<void*>(&OwnFile), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        return map->l_name;
    }
    return "/proc/self/exe";  // the main program's own entry has no name
}

// Empty when the module at `path` may be loaded, else the reason.
std::string WhyNotLoadable(const std::string& path, std::string* real) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return path + " is missing (" + std::strerror(errno) +
               "); the module comes with the scanner library's package, in builds with "
               "KX72_BUILTIN_VIRTUAL_DEVICE=ON";
    // The folder the module is found in (in a build tree, that of the link to it), then
    // the file itself, links resolved.
    if (std::string why = fileio::WhyUntrustedFolder(FolderOf(path)); !why.empty()) return why;
    *real = RealPath(path);
    if (real->empty()) return path + ": " + std::strerror(errno);
    if (std::string why = fileio::WhyUntrustedFolder(FolderOf(*real)); !why.empty()) return why;
    if (std::string why = fileio::WhyUntrustedEntry(*real); !why.empty()) return why;
    if (!S_ISREG(info.st_mode)) return *real + " is not a file";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return *real + " may be written by other users";
    return {};
}

BuiltinDevice* Load(std::string* why) {
    const std::string path = BuiltinModulePath();
    std::string real;
    *why = WhyNotLoadable(path, &real);
    if (!why->empty()) return nullptr;
    // RTLD_NOW makes an unresolved function fail here, with a reason to report, and not at its
    // first call; RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded
    // later.
    void* module = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        *why = "the builtin virtual device module cannot be loaded: " + std::string(::dlerror());
        return nullptr;
    }
    const auto entry = reinterpret_cast<BuiltinDeviceEntry>(::dlsym(module, kBuiltinDeviceEntry));
    BuiltinDevice* device = entry != nullptr ? entry() : nullptr;
    if (device == nullptr) {
        *why = real + " is not a builtin virtual device module of this kit (no " +
               kBuiltinDeviceEntry + ")";
        ::dlclose(module);
    }
    return device;
}

}  // namespace

std::string BuiltinModulePath() {
    const std::string own = RealPath(OwnFile());
    return FolderOf(own.empty() ? OwnFile() : own) + "/" KX72_BUILTIN_DEVICE_MODULE;
}

BuiltinDevice* LoadedBuiltinDevice() {
    return g_device.load(std::memory_order_acquire);
}

// `why` must point to a string, since Load writes to it even on success; it stays untouched when
// the device is loaded already.
BuiltinDevice* LoadBuiltinDevice(std::string* why) {
    if (BuiltinDevice* device = LoadedBuiltinDevice()) return device;
    std::lock_guard lock(g_load_mutex);
    // Another thread may have finished loading while this one waited for the mutex.
    if (BuiltinDevice* device = LoadedBuiltinDevice()) return device;
    BuiltinDevice* device = Load(why);
    if (device != nullptr) {
        g_device.store(device, std::memory_order_release);
    } else if (!g_failure_reported) {
        g_failure_reported = true;
        std::fprintf(stderr, "kx72: no builtin virtual device: %s\n", why->c_str());
    }
    return device;
}

}  // namespace kx72::device
