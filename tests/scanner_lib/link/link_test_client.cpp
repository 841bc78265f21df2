// A second process for the link tests.
//   link_test_client hold-usb-lock     takes KX72LIBSEMAUSB, prints "locked", waits to be killed
//   link_test_client status-rounds N   kxInit, prints "ready", waits for a line on standard
//                                      input, then N status requests; exit 0 when all came whole
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kx72lib.h"
#include "platform/machine_lock.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "hold-usb-lock") == 0) {
        kx72::platform::MachineLock lock("KX72LIBSEMAUSB");
        if (!lock.lock(5000)) return 3;
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    if (argc >= 3 && std::strcmp(argv[1], "status-rounds") == 0) {
        const int rounds = std::atoi(argv[2]);
        if (kxInit(0, nullptr) != KXLIB_OK) return 2;
        std::printf("ready\n");
        std::fflush(stdout);
        char go[16];
        if (!std::fgets(go, sizeof go, stdin)) return 4;
        int bad = 0;
        for (int i = 0; i < rounds; ++i) {
            char status[16] = {};
            if (kxGetStatus(2, status, sizeof status) != KXLIB_OK || status[0] != 0x03) ++bad;
        }
        kxClose();
        std::printf("bad %d\n", bad);
        return bad == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: link_test_client hold-usb-lock | status-rounds N\n");
    return 64;
}
