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

#include "printer_protocol/printer_flows.h"

namespace kx72::panel {

// The ten exports of the wrapper.
struct WrapperExports {
    int32_t (*initialization)();
    int32_t (*finalization)();
    int32_t (*connect)(int32_t* door, int32_t printer);
    int32_t (*disconnect)(int32_t* door);
    int32_t (*read)(int32_t door, void* buffer, int32_t length, uint32_t* count, int32_t timeout);
    int32_t (*write)(int32_t door, const void* buffer, int32_t length, uint32_t* count,
                     int32_t timeout);
    int32_t (*ioctl)(int32_t door, int32_t code, int32_t value, void* output);
    int32_t (*list)(int32_t* count, char** paths);
    int32_t (*refreshlist)();
    int32_t (*geterrno)(char* text, uint32_t size);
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
