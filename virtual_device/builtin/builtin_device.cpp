// The builtin virtual device: the virtual scanner and printer inside the host's process,
// as a module the libraries load when KX72_VIRTUAL_DEVICE (or the scanner's VIRTUAL
// setting) says "builtin" (common/device_seam/builtin_module.h). Loading it starts no
// thread: the scanner's starts with StartScanner, the printer's with its first connection,
// both through StartSignalBlockedThread.
#include "common/device_seam/builtin_device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "virtual_device/printer/printer_host.h"
#include "virtual_device/scanner/scanner_service.h"

namespace kx72::virt {
namespace {

class InProcessScanner final : public device::BuiltinScanner {
  public:
    explicit InProcessScanner(std::unique_ptr<ScannerService> service)
        : service_(std::move(service)) {}
    bool Plugged() override { return service_->scanner().plugged(); }
    std::string InterfaceName() override { return service_->InterfaceName(); }
    int Connect(int pipe) override { return service_->Connect(pipe); }
    VirtualScanner& Machine() override { return service_->scanner(); }

  private:
    std::unique_ptr<ScannerService> service_;
};

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && *value != '0';
}

// The printer is made on first use and kept, like a device that stays plugged in.
class Device final : public device::BuiltinDevice {
  public:
    std::unique_ptr<device::BuiltinScanner> StartScanner(int* error) override {
        Feed feed;
        if (const char* path = std::getenv("KX72_VIRTUAL_FEED"); path && *path) {
            std::string reason;
            if (!feed.Load(path, &reason)) {
                *error = ENOENT;
                return nullptr;
            }
            // The tester who named the feed sees its misspelt keys.
            for (const std::string& warning : feed.warnings())
                std::fprintf(stderr, "kx72 virtual device: warning: %s\n", warning.c_str());
        }
        const char* model = std::getenv("KX72_VIRTUAL_MODEL");
        const ScannerModel m{model && std::string(model) == "plus", !Set("KX72_VIRTUAL_NO_REAR")};
        auto service = std::make_unique<ScannerService>(m, std::move(feed));
        std::string reason;
        if (!service->StartInProcess(&reason)) {
            *error = EIO;
            return nullptr;
        }
        return std::make_unique<InProcessScanner>(std::move(service));
    }

    bool PrinterPresent() override { return Printer().present(); }
    int ConnectPrinter() override { return Printer().connect(); }

    void StopPrinter() override {
        std::lock_guard lock(printer_mutex_);
        delete printer_;
        printer_ = nullptr;
    }

    vprinter::PrinterHost& Printer() override {
        std::lock_guard lock(printer_mutex_);
        if (printer_ == nullptr) printer_ = MakePrinter();
        return *printer_;
    }

  private:
    static vprinter::PrinterHost* MakePrinter() {
        vprinter::Feed feed = vprinter::sample_feed();
        if (const char* path = std::getenv("KX72_VIRTUAL_FEED"); path && *path) {
            std::string error;
            if (!vprinter::load_feed(path, feed, error)) {
                std::fprintf(stderr, "kx72 virtual printer: %s; using the sample documents\n",
                             error.c_str());
                feed = vprinter::sample_feed();
            }
        }
        const char* folder = std::getenv("KX72_VIRTUAL_PRINT_DIR");
        return new vprinter::PrinterHost(std::make_shared<vprinter::Printer>(
            std::move(feed),
            folder && *folder ? std::filesystem::path(folder) : vprinter::default_print_dir()));
    }

    std::mutex printer_mutex_;
    vprinter::PrinterHost* printer_ = nullptr;
};

Device g_device;  // nothing to destroy at exit

// At exit the module may be finalised before the library that made the printer: its
// thread ends here, while everything it uses is still there (the library's own stop
// then finds nothing to do).
__attribute__((destructor)) void StopAtUnload() {
    g_device.StopPrinter();
}

}  // namespace
}  // namespace kx72::virt

extern "C" __attribute__((visibility("default"))) kx72::device::BuiltinDevice*
kx72_builtin_device_v1() {
    return &kx72::virt::g_device;
}
