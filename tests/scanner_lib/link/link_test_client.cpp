// A second process for the link tests.
//   link_test_client hold-device-lock PATH  takes the device lock of the device at PATH,
//                                           prints "locked", waits to be killed
//   link_test_client status-rounds N   kxInit, prints "ready", waits for a line on standard
//                                      input, then N status requests; exit 0 when all came whole
//   link_test_client inquiry-rounds N  the same with N inquiries (identity replies)
//   link_test_client status-once       kxInit, prints "ready", waits for a line, then one
//                                      status request; prints its result
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform/machine_lock.h"
#include "include/kx72/kx72lib.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "hold-device-lock") == 0) {
        kx72::platform::MachineLock lock(kx72::platform::DeviceLockName("KX72LIBSEMAUSB", argv[2]));
        if (!lock.lock(5000)) return 3;
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    const bool status_rounds = argc >= 3 && std::strcmp(argv[1], "status-rounds") == 0;
    if (status_rounds || (argc >= 3 && std::strcmp(argv[1], "inquiry-rounds") == 0)) {
        const int rounds = std::atoi(argv[2]);
        if (kxInit(0, nullptr) != KXLIB_OK) return 2;
        std::printf("ready\n");
        std::fflush(stdout);
        char go[16];
        if (!std::fgets(go, sizeof go, stdin)) return 4;
        int bad = 0;
        for (int i = 0; i < rounds; ++i) {
            // A status record starts 0x03; an identity reply starts 0x12 and names "KX72".
            char reply[64] = {};
            if (status_rounds) {
                if (kxGetStatus(2, reply, 16) != KXLIB_OK || reply[0] != 0x03) ++bad;
            } else if (kxGetStatus(1, reply, sizeof reply) != KXLIB_OK || reply[0] != 0x12 ||
                       std::memcmp(reply + 8, "KX72", 4) != 0) {
                ++bad;
            }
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
    std::fprintf(
        stderr,
        "usage: link_test_client hold-device-lock PATH | status-rounds N | inquiry-rounds N | "
        "status-once\n");
    return 64;
}
