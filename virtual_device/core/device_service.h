// One device of the virtual KX72 as the daemon runs it. The daemon gives every
// service the device folder; each service creates its own entries there (the
// scanner: an interface folder with PIPE00..PIPE03 sockets; the printer its own),
// runs its own threads, and answers the control commands meant for it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace kx72::virt {

// Where a virtual device writes what it receives: one line per event, serialised.
class EventLog {
  public:
    explicit EventLog(std::FILE* out = nullptr) : out_(out) {}
    void Line(const std::string& text);

  private:
    std::mutex mutex_;
    std::FILE* out_;
};

class DeviceService {
  public:
    virtual ~DeviceService() = default;
    virtual const char* Name() const = 0;
    // Creates the service's entries under `device_folder` (mode 0700, made by the
    // daemon) and starts serving. False with a reason on failure.
    virtual bool Start(const std::filesystem::path& device_folder, std::string* error) = 0;
    // Stops serving and removes the entries it created. Idempotent.
    virtual void Stop() = 0;
    // One control line split into its verb (upper case) and the rest. Returns false
    // when the verb is not this service's; else fills `reply` (one line, no newline).
    virtual bool Control(const std::string& verb, const std::string& args, std::string* reply) = 0;
};

}  // namespace kx72::virt
