/*
 * Hands out the installed port, or the device link's while the atomic pointer is null; installing
 * null therefore brings the link back.
 */
#include "scanner_lib/engine/scanner_port.h"

#include <atomic>

#include "scanner_lib/engine/engine_testing.h"

namespace kx72 {

ScannerPort& LinkScannerPort();  // link_port.cpp

namespace {
std::atomic<ScannerPort*> installed{nullptr};
}  // namespace

ScannerPort& ActiveScannerPort() {
    ScannerPort* port = installed.load();
    return port != nullptr ? *port : LinkScannerPort();
}

namespace engine::testing {
void UseScannerPort(ScannerPort* port) {
    installed = port;
}
}  // namespace engine::testing

}  // namespace kx72
