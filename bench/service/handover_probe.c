/* Loaded with LD_PRELOAD by service_latency into kx72-service and `kx72 scan`: wraps
 * the scanner library's kxScan and appends the CLOCK_MONOTONIC time (ns) at which it
 * handed over a document (an id above 0) to the file named by KX72_HANDOVER_LOG. Only
 * for measuring; nothing ships it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "include/kx72/kx72lib.h"

typedef int (*ScanFunction)(int, int, int, char*, unsigned*);

int kxScan(int mode, int font, int timeout, char* codeline, unsigned* codeline_length) {
    /* The library wants its calls from one thread: these need no lock. */
    static ScanFunction real;
    static int log_fd = -2;
    if (real == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "kxScan");
        memcpy(&real, &symbol, sizeof real); /* ISO C has no cast from data to function */
    }
    const int id = real(mode, font, timeout, codeline, codeline_length);
    if (id <= 0) return id;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (log_fd == -2) {
        const char* path = getenv("KX72_HANDOVER_LOG");
        log_fd = path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    }
    if (log_fd >= 0) {
        char line[32];
        const int n = snprintf(line, sizeof line, "%lld\n",
                               (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        if (write(log_fd, line, (size_t)n) != n) log_fd = -1;
    }
    return id;
}
