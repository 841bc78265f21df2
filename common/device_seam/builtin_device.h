// What the builtin virtual device module (kx72-builtin-device.so, loaded by
// builtin_module.h) offers the libraries. The module and the libraries come from one
// build and one package, so the interface is plain C++; the name of the module's one
// export carries the interface's version.
#pragma once

#include <memory>
#include <string>

namespace kx72::virt {
class VirtualScanner;
}
namespace kx72::vprinter {
class PrinterHost;
}

namespace kx72::device {

// A virtual scanner serving this process: one socket pair per pipe connection, carrying
// the framing of virtual_device/core/pipe_wire.h. Destroying it stops its thread.
class BuiltinScanner {
  public:
    virtual ~BuiltinScanner() = default;
    // False while the virtual scanner is unplugged.
    virtual bool Plugged() = 0;
    // The interface name, shaped like a real device interface path.
    virtual std::string InterfaceName() = 0;
    // A new connection to pipe 0..3 that the caller owns, or -1 when unplugged.
    virtual int Connect(int pipe) = 0;
    // The scanner machine behind it, for the test hooks.
    virtual virt::VirtualScanner& Machine() = 0;
};

// The module's device; it lives as long as the process.
class BuiltinDevice {
  public:
    // Starts a virtual scanner on a thread of its own (signals blocked), set up by
    // KX72_VIRTUAL_FEED, KX72_VIRTUAL_MODEL and KX72_VIRTUAL_NO_REAR. Null with
    // `*error` (an errno value) set when it cannot start.
    virtual std::unique_ptr<BuiltinScanner> StartScanner(int* error) = 0;

    // The one in-process printer, made on first use with the feed KX72_VIRTUAL_FEED names
    // (else the sample documents) and the print folder KX72_VIRTUAL_PRINT_DIR names (else
    // ${TMPDIR:-/tmp}/kx72-virtual-printer); its thread starts with its first connection.
    virtual bool PrinterPresent() = 0;
    // A new descriptor for the host's end of the printer's cable, or -1 when unplugged.
    virtual int ConnectPrinter() = 0;
    // Ends the printer's thread, if the printer was ever made.
    virtual void StopPrinter() = 0;
    // The printer host behind it, for the test hooks.
    virtual vprinter::PrinterHost& Printer() = 0;

  protected:
    ~BuiltinDevice() = default;
};

// The module's one export: `BuiltinDevice* kx72_builtin_device_v1()`.
inline constexpr const char* kBuiltinDeviceEntry = "kx72_builtin_device_v1";
using BuiltinDeviceEntry = BuiltinDevice* (*)();

}  // namespace kx72::device
