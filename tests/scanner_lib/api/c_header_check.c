/* Compiled as C11: the public header must be plain C. Takes the address of every export
 * (so each declaration is complete) and makes two calls through the C interface. */
#include "tests/scanner_lib/api/c_header_check.h"

#include <stddef.h>

#include "include/kx72/kx72lib.h"

/* Gives the exports, whose signatures differ, one type so that one array can hold them. The
   pointers are only compared with NULL: C leaves a call through the wrong function type undefined. */
typedef void (*any_function)(void);

static void on_event(int font, int unused, const void* data) {
    (void)font;
    (void)unused;
    (void)data;
}

int kx72_c_export_count(void) {
    const any_function exports[] = {
        (any_function)kxClose,
        (any_function)kxEject,
        (any_function)kxFree,
        (any_function)kxGetBuffer,
        (any_function)kxGetErrorDescription,
        (any_function)kxGetStatus,
        (any_function)kxInit,
        (any_function)kxMultiPageAppend,
        (any_function)kxMultiPageClose,
        (any_function)kxMultiPageOpen,
        (any_function)kxPipeIO,
        (any_function)kxPostProcess,
        (any_function)kxReset,
        (any_function)kxSaveFormat,
        (any_function)kxScan,
        (any_function)kxScanFeeder,
        (any_function)kxScanRaw,
        (any_function)kxSetEvent,
        (any_function)kxSetParam,
        (any_function)kxStop,
        (any_function)kxTrace,
        (any_function)kxTraceSet,
    };
    int count = 0;
    /* The bound follows the array, so a new export needs just its own entry. With the 22 entries
       above and each address non-null the count is 22. */
    for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i) count += exports[i] != NULL;
    return count;
}

int kx72_c_describe(int code, char* buffer) {
    return kxGetErrorDescription(code, buffer);
}

int kx72_c_set_event(int type) {
    /* The assignment has no cast on purpose: it compiles cleanly only while on_event matches the
       callback type the public header declares. */
    kxEventCallback callback = on_event;
    return kxSetEvent(type, callback);
}

int kx72_c_ok(void) {
    return KXLIB_OK;
}
