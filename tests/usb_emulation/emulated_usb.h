// An emulated USB bus for end-to-end tests of the real device paths (libusb for the
// scanner, the usblp node for the printer) on machines without a KX72.
//
// A umockdev test bed holds the sysfs entries and the /dev nodes; the preload
// library (the test program runs under umockdev-wrapper) sends every open, read,
// write and ioctl of those nodes to handlers here, which answer from the kit's own
// virtual devices, so the bytes on the wire are the ones the device would send:
//   - a scanner answers the usbfs requests libusb makes (capabilities, claim and
//     release of the interface, submit, reap and discard of bulk URBs) from a
//     virt::VirtualScanner;
//   - a printer answers writes, reads and the usblp controls (soft reset, port
//     status, IEEE 1284 id) of /dev/usb/lpN from a vprinter::Printer.
//
// Thread rules: umockdev runs the handlers on its own thread; the virtual devices are
// thread-safe, and the fixture's own state is guarded by its lock. Create one
// EmulatedUsb per test, on the test's thread, before the code under test opens any
// device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kx72::virt {
class VirtualScanner;
}  // namespace kx72::virt
namespace kx72::vprinter {
class Printer;
}  // namespace kx72::vprinter

namespace kx72::test {

class EmulatedUsb {
  public:
    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb&) = delete;
    EmulatedUsb& operator=(const EmulatedUsb&) = delete;

    // True when the umockdev preload library is in the process (the tests need it).
    static bool Preloaded();

    // Plugs a KX72 scanner (`product`: base or Plus id) into port `port` of bus 1,
    // answered by `scanner` (kept by the caller for the fixture's lifetime). Returns
    // the device's sysfs path.
    std::string AddScanner(virt::VirtualScanner* scanner, uint16_t product, int port);
    // Plugs a device of another maker (a mass-storage stick, no handler) into `port`.
    std::string AddForeignDevice(int port);
    // Plugs a printer (`vendor`:`product`) into `port` as /dev/usb/lp`minor` (usblp
    // under its printer-class interface, with its IEEE 1284 device id), answered by
    // `printer`. Returns the sysfs path of the usbmisc device.
    std::string AddPrinter(vprinter::Printer* printer, uint16_t vendor, uint16_t product, int port,
                           int minor, const std::string& device_id);

    // Takes the device at `syspath` (a scanner or a printer) off the bus: pending
    // transfers end with "no device" and every later request on its node fails with
    // ENODEV (opening it still works; a scanner's interface cannot be claimed). Its
    // sysfs entry stays listed.
    void Unplug(const std::string& syspath);
    // Puts an unplugged device back: it answers again.
    std::string Replug(const std::string& syspath);

    // Soft resets the printers received so far.
    int printer_soft_resets() const;

    // Makes the /dev node of scanner `syspath` unreadable (mode 000; the rest of the
    // test bed open to every user): an open by a user other than root fails with
    // "permission denied", as without the udev rule.
    void DenyAccess(const std::string& syspath);

    // Scanner requests seen so far: URBs submitted and URBs the host discarded
    // (a transfer it gave up).
    int submitted() const;
    int discarded() const;
    // Waits (at most `ms`) until an IN URB on scanner pipe `pipe` (1..3) is pending
    // without an answer; true when one is.
    bool AwaitPendingRead(int pipe, int ms);

    // The test bed's root folder (sysfs and /dev live under it).
    std::string root() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kx72::test
