// A second process for the link tests.
//   link_test_client hold-device-lock PATH  takes the device lock of the device at PATH,
//                                           prints "locked", waits to be killed
//   link_test_client status-rounds N   kxInit, prints "ready", waits for a line on standard
//                                      input, then N status requests; exit 0 when all came whole
//   link_test_client status-once       kxInit, prints "ready", waits for a line, then one
//                                      status request; prints its result
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kx72lib.h"
#include "platform/machine_lock.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "hold-device-lock") == 0) {
        kx72::platform::MachineLock lock(kx72::platform::DeviceLockName("KX72LIBSEMAUSB", argv[2]));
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
    if (argc >= 2 && std::strcmp(argv[1], "status-once") == 0) {
        if (kxInit(0, nullptr) != KXLIB_OK) return 2;
        std::printf("ready\n");
        std::fflush(stdout);
        char go[16];
        if (!std::fgets(go, sizeof go, stdin)) return 4;
        char status[16] = {};
        std::printf("status %d\n", kxGetStatus(2, status, sizeof status));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: link_test_client hold-device-lock PATH | status-rounds N | status-once\n");
    return 64;
}
