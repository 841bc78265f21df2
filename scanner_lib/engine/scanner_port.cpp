#include "scanner_port.h"

#include <atomic>

namespace kx72 {

ScannerPort& LinkScannerPort();  // link_port.cpp

namespace {
std::atomic<ScannerPort*> installed{nullptr};
}  // namespace

ScannerPort& ActiveScannerPort() {
    ScannerPort* port = installed.load();
    return port != nullptr ? *port : LinkScannerPort();
}

void SetScannerPortForTesting(ScannerPort* port) {
    installed = port;
}

}  // namespace kx72
