// The printer as one device service of the kx72-virtual daemon: its socket PRINTER in
// the device folder, its documents taken from the daemon's feed, and the control verb
// PRINTER (PRINTER STATUS | UNPLUG | PLUG | HOLD | RELEASE | CONFIG).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "virtual_device/core/device_service.h"
#include "virtual_device/core/feed.h"
#include "virtual_device/printer/printer_host.h"

namespace kx72::vprinter {

// The printer's documents from the daemon's feed (CODELINE, STRIPE and FAULT of each);
// an empty feed gives the sample documents.
Feed printer_feed_from(const kx72::virt::Feed& feed);

class PrinterService : public kx72::virt::DeviceService {
  public:
    // Printed pages go to `print_dir` (empty: the default folder).
    PrinterService(const kx72::virt::Feed& feed, kx72::virt::EventLog* log,
                   std::filesystem::path print_dir = {});
    ~PrinterService() override;

    const char* Name() const override { return "printer"; }
    bool Start(const std::filesystem::path& device_folder, std::string* error) override;
    void Stop() override;
    bool Control(const std::string& verb, const std::string& args, std::string* reply) override;

  private:
    kx72::virt::EventLog* log_;
    std::unique_ptr<PrinterHost> host_;
    std::unique_ptr<PrinterSocketServer> server_;
};

}  // namespace kx72::vprinter
