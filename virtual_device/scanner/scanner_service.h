// Serves a VirtualScanner on its four pipes, one thread, any number of clients
// one after another or at once. Two ways to reach it:
//   - a device folder (kx72-virtual): Start() creates the interface folder
//     `InterfaceName()` under it, with the listening sockets PIPE00..PIPE03;
//   - in-process (the library's builtin device): StartInProcess(), then
//     Connect(pipe) hands out one end of a socket pair per pipe.
// Each pipe connection carries whole transfers (see pipe_wire.h). Unplugging
// drops every connection and removes the interface folder until PLUG.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "virtual_device/core/device_service.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72::virt {

class ScannerService : public DeviceService {
  public:
    ScannerService(ScannerModel model, Feed feed, EventLog* log = nullptr);
    ~ScannerService() override;

    const char* Name() const override { return "scanner"; }
    bool Start(const std::filesystem::path& device_folder, std::string* error) override;
    void Stop() override;
    // The scanner's verbs, and TRANSFERS: "OK transfers=N overlaps=M".
    bool Control(const std::string& verb, const std::string& args, std::string* reply) override;

    bool StartInProcess(std::string* error);
    // A new client connection to pipe 0..3: the caller owns the descriptor. -1 when
    // the device is unplugged or not running.
    int Connect(int pipe);

    // The interface folder's name, shaped like a real device interface path.
    std::string InterfaceName() const;
    VirtualScanner& scanner() { return scanner_; }

  private:
    struct Connection;
    // Starts the loop's thread; `unplugs_seen` is the unplug count the interface's
    // present state follows from.
    bool Launch(uint64_t unplugs_seen, std::string* error);
    void Run(uint64_t unplugs_seen);
    void Wake();
    bool CreateInterface(std::string* error);
    void RemoveInterface();

    VirtualScanner scanner_;
    EventLog* log_;
    std::filesystem::path folder_;  // empty in-process
    std::filesystem::path interface_;
    int listeners_[4] = {-1, -1, -1, -1};
    int wake_fd_ = -1;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex incoming_mutex_;
    std::vector<std::pair<int, int>> incoming_;  // (fd, pipe) handed in by Connect
    // Transfers served, and transfers that began while another client's transfer
    // was still open (the host's USB lock should make that impossible).
    std::atomic<uint64_t> transfers_{0};
    std::atomic<uint64_t> overlaps_{0};
};

}  // namespace kx72::virt
