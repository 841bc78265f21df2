/* An outside host of the installed kit: starts a scanner session, asks for the
 * status record, lists the printers and ends the session, using the named constants
 * of both public headers. Exit status 0 when every call succeeded. */
#include <stdio.h>

#include <kx72/kx72wrap.h>
#include <kx72lib.h>

int main(void) {
    char status[16] = {0};
    char description[KXLIB_DESCRIPTION_SIZE];
    char* paths[KX72WRAP_MAX_PRINTERS];
    int32_t count = KX72WRAP_MAX_PRINTERS;
    int result = kxInit(0, NULL);
    kxGetErrorDescription(result, description);
    printf("kxInit: %d %s\n", result, result == KXLIB_OK ? "" : description);
    if (result != KXLIB_OK) return 1;
    result = kxSetParam(KXLIB_PARAM_FRONT_FORMAT, "5");
    printf("kxSetParam(KXLIB_PARAM_FRONT_FORMAT): %d\n", result);
    if (result != KXLIB_OK) return 1;
    result = kxGetStatus(KXLIB_STATUS_RECORD, status, (int)sizeof status);
    printf("kxGetStatus: %d\n", result);
    if (result != KXLIB_OK) return 1;
    if (kxClose() != KXLIB_OK) return 1;
    result = Kx72wrap_list(&count, paths);
    printf("Kx72wrap_list: %d, %d printer(s)\n", (int)result, (int)count);
    return result == KX72WRAP_OK && count > 0 ? 0 : 1;
}
