/*
 * scan_info: the smallest kx72lib host. Starts a session (optionally with the
 * configuration file named on the command line), prints the outcome of each call with
 * its description and ends the session.
 *
 *   kx72_scan_info [kx72lib.ini]
 */
#include <stdio.h>

#include "kx72lib.h"

static int report(const char* call, int result) {
    char description[80] = "";
    if (result == KXLIB_OK) {
        printf("%s: %d (ok)\n", call, result);
    } else {
        kxGetErrorDescription(result, description);
        printf("%s: %d (%s)\n", call, result, description);
    }
    return result;
}

int main(int argc, char** argv) {
    const char* config = argc > 1 ? argv[1] : NULL;
    int result = report("kxInit", kxInit(0, config));
    if (result == KXLIB_OK) {
        char status[16] = {0};
        report("kxGetStatus", kxGetStatus(2, status, (int)sizeof status));
        report("kxClose", kxClose());
    }
    return result == KXLIB_OK ? 0 : 1;
}
