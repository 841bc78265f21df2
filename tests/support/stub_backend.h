// The plumbing every stand-in for the scanner's backend shares, for the link's tests
// and the device-replies fuzz target: it loads at once, lists one KX72 interface, hands
// out a handle for the device and for each pipe opened (remembering which pipe it
// was), closes them and takes every write whole. What the device answers is the
// class above it: it implements Read, and may override any other operation to count
// or refuse what it is asked.
//
// Thread rules: none of its own; the transport calls a backend only under its USB lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/platform/usb_ids.h"
#include "scanner_lib/link/interface_path.h"
#include "scanner_lib/link/transport_backend.h"

namespace kx72::test {

class StubBackend : public link::Backend {
  public:
    // `name` (kept, not copied) is what Name() returns: "scripted", "replay", ...
    explicit StubBackend(const char* name) : name_(name) {}

    // What Interfaces() lists, in order: a base-model KX72 on bus 1, port 1, unless a
    // test changes it (an empty list is a machine without a scanner).
    std::vector<std::string> interfaces = {link::MakeUsbInterfacePath(
        usb_ids::kVendor, usb_ids::kScannerBase, link::UsbLocation{1, {1}, 0})};

    const char* Name() const override { return name_; }
    bool Load(int*) override { return true; }
    void Unload() override {}
    std::vector<std::string> Interfaces() override { return interfaces; }
    int OpenDevice(const std::string&, int*) override { return Add(kNoPipe); }
    int OpenPipe(const std::string&, int pipe, int*) override { return Add(pipe); }
    void Close(int handle) override { pipes_.erase(handle); }
    // Every byte is taken at once.
    link::TransferResult Write(int, const uint8_t*, std::size_t length, int, std::size_t* count,
                               int*) override {
        *count = length;
        return link::TransferResult::kDone;
    }

  protected:
    static constexpr int kNoPipe = -1;
    // The pipe (0 to 3) `handle` was opened for; kNoPipe for the device's own handle
    // or a handle that is not open.
    int PipeOf(int handle) const {
        const auto found = pipes_.find(handle);
        return found == pipes_.end() ? kNoPipe : found->second;
    }

  private:
    int Add(int pipe) {
        pipes_[next_handle_] = pipe;
        return next_handle_++;
    }

    const char* name_;
    std::map<int, int> pipes_;  // open handle -> pipe
    int next_handle_ = 1;
};

}  // namespace kx72::test
