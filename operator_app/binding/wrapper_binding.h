// The panel's binding of the printer wrapper library, libkx72wrap.so. The library is
// loaded with dlopen on the first call that needs it; the panel links nothing of it.
// A file name without a folder is looked for next to the executable, then in the build
// tree's wrapper folder (uninstalled use), then by the loader (the executable's
// RUNPATH, the system's library path).
//
// Threads: Load may be called from any thread (one lock); the functions it hands out
// follow the wrapper's own rules (any thread).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "include/kx72/kx72wrap.h"
#include "printer_protocol/printer_flows.h"

namespace kx72::panel {

// The ten exports of the wrapper, typed by the library's header.
struct WrapperExports {
    decltype(&::Kx72wrap_initialization) initialization;
    decltype(&::Kx72wrap_finalization) finalization;
    decltype(&::Kx72wrap_connect) connect;
    decltype(&::Kx72wrap_disconnect) disconnect;
    decltype(&::Kx72wrap_read) read;
    decltype(&::Kx72wrap_write) write;
    decltype(&::Kx72wrap_ioctl) ioctl;
    decltype(&::Kx72wrap_list) list;
    decltype(&::Kx72wrap_refreshlist) refreshlist;
    decltype(&::Kx72wrap_geterrno) geterrno;
};

inline constexpr const char* kWrapperLibraryName = "libkx72wrap.so";

class WrapperBinding final : public kx72::printer::WrapperLibrary {
  public:
    // `file` is what dlopen is given (a file name searched as above, or a path).
    explicit WrapperBinding(std::string file = kWrapperLibraryName);
    // The library stays loaded until the process ends: its state (printer list, doors,
    // idle timers) is process-wide, and it keeps some of it for the process's life.
    ~WrapperBinding() override = default;
    WrapperBinding(const WrapperBinding&) = delete;
    WrapperBinding& operator=(const WrapperBinding&) = delete;

    // Loads the library and resolves all ten exports. A failure names the library and
    // gives the loader's reason; a later call tries again.
    bool Load(std::string& failure) override;
    kx72::printer::WrapperApi Api() const override;
    void Finalize() override;
    bool Loaded() const;
    // All ten exports; only after Load returned true.
    const WrapperExports& Exports() const { return exports_; }

  private:
    mutable std::mutex mutex_;
    std::string file_;
    void* handle_ = nullptr;
    WrapperExports exports_{};
};

}  // namespace kx72::panel
