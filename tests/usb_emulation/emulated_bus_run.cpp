// Runs a program of the kit against a KX72 on the emulated USB bus, as a newcomer with
// real hardware would run it:
//   emulated_bus_run [--plus] PROGRAM ARG...
// Plugs the scanner (answered by a virtual scanner with the sample documents), starts
// PROGRAM with its arguments and the bus in its environment (KX72_VIRTUAL_DEVICE
// unset, so the kit takes the libusb path), and exits with PROGRAM's exit status,
// which it also prints last with the number of transfers the scanner saw (a ctest
// output check sees both).
// Must itself run under umockdev-wrapper.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/platform/usb_ids.h"
#include "tests/usb_emulation/emulated_usb.h"
#include "virtual_device/scanner/virtual_scanner.h"

int main(int argc, char** argv) {
    int first = 1;
    bool plus = false;
    if (first < argc && std::strcmp(argv[first], "--plus") == 0) plus = true, ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: emulated_bus_run [--plus] PROGRAM ARG...\n");
        return 64;
    }
    if (!kx72::test::EmulatedUsb::Preloaded()) {
        std::fprintf(stderr, "emulated_bus_run: run under umockdev-wrapper\n");
        return 64;
    }
    unsetenv("KX72_VIRTUAL_DEVICE");
    kx72::virt::VirtualScanner scanner{kx72::virt::ScannerModel{plus, true}, kx72::virt::Feed{}};
    kx72::test::EmulatedUsb usb;
    usb.AddScanner(&scanner, plus ? kx72::usb_ids::kScannerPlus : kx72::usb_ids::kScannerBase, 2);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return 70;
    if (child == 0) {
        execv(argv[first], argv + first);
        std::perror("emulated_bus_run: exec");
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 70;
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("emulated_bus_run: exit status %d, %d transfers to the emulated scanner\n", result,
                usb.submitted());
    return result;
}
