/* An outside host of the installed kit: starts a scanner session, asks for the
 * status record, lists the printers and ends the session, using the named constants
 * of the public headers; splits a codeline and judges an inkless page with the checks
 * library. Exit status 0 when every call succeeded. */
#include <kx72/kx72checks.h>
#include <kx72/kx72wrap.h>
#include <kx72lib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A white 180 x 80 mm page at 200 dpi, upright on the dark track, without any ink: the
 * checks pass its skew and find it blank. */
static int JudgeBlankPage(void) {
    enum { kWidth = 1460, kHeight = 680, kMargin = 8 };
    uint8_t* pixels = malloc((size_t)kWidth * kHeight);
    kxcChecks* checks = kxcChecksNew();
    kxcFinding findings[KXC_MAX_FINDINGS];
    kxcSide side = {pixels, kWidth, kHeight, kWidth, 1, 200, 200, 0, KXC_COMPRESSION_NONE};
    int skew_passes = 0, blank_fails = 0, count = 0, i;
    if (pixels == NULL || checks == NULL) {
        kxcChecksFree(checks);
        free(pixels);
        return 0;
    }
    for (i = 0; i < kWidth * kHeight; ++i) {
        const int x = i % kWidth, y = i / kWidth;
        const int paper =
            x >= kMargin && x < kWidth - kMargin && y >= kMargin && y < kHeight - kMargin;
        pixels[i] = paper ? 235 : 20;
    }
    count = kxcCheckDocument(checks, &side, NULL, findings, KXC_MAX_FINDINGS);
    for (i = 0; i < count && i < KXC_MAX_FINDINGS; ++i) {
        if (strcmp(findings[i].name, "skew") == 0 && findings[i].pass) skew_passes = 1;
        if (strcmp(findings[i].name, "blank") == 0 && !findings[i].pass) blank_fails = 1;
    }
    printf("kxcCheckDocument: %d findings, skew %s, blank %s\n", count,
           skew_passes ? "passes" : "?", blank_fails ? "fails" : "?");
    kxcChecksFree(checks);
    free(pixels);
    return count > 0 && skew_passes && blank_fails;
}

int main(void) {
    kxcE13bFields fields;
    if (kxcSplitE13b("<021000021< 123456789:", &fields) != KXC_OK ||
        strcmp(fields.transit, "021000021") != 0)
        return 1;
    printf("kxcSplitE13b: transit %s\n", fields.transit);
    if (!JudgeBlankPage()) return 1;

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
