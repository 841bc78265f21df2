// Test-only hooks of the printer wrapper. Product code never calls these; they let
// tests reload the wrapper under another environment, point discovery at a folder of
// their own and shorten the engine's waits (never the product constants themselves).
// Same scheme as scanner_lib/link/link_testing.h.
#pragma once

#include <string>

namespace kx72::vprinter {
class PrinterHost;
}

namespace kx72::wrap::testing {

// Runs the unload step and then the load step again, so a test can change the
// environment read at load (KX72WRAP_MODE, CHUNK_SIZE, ALL_PRINTERS_GOOD, the device).
void Reload();
// Replaces the idle timer's 2000 ms (0 restores it).
void SetIdleCloseMs(int ms);
// Replaces the timed read's 100 ms sleep (null restores it).
void SetStepSleep(void (*sleep_ms)(int ms));
// The folders discovery looks in (by default /sys/class/usbmisc and /dev/usb).
void SetDiscoveryRoots(const std::string& sysfs_class, const std::string& dev_folder);
// The in-process printer of the builtin device module (loaded by this call; the test
// ends with a message when it cannot be).
vprinter::PrinterHost& BuiltinPrinter();

}  // namespace kx72::wrap::testing
