/* kx72checks.h is plain C: it compiles as C11 with every warning, and its structures
 * are usable from C. */
#include "include/kx72/kx72checks.h"

int kx72checks_header_is_c(void);
int kx72checks_header_is_c(void) {
    kxcFinding finding = {0};
    kxcSide side = {0};
    kxcE13bFields fields;
    (void)fields;
    side.channels = 1;
    return finding.pass + side.channels + (int)sizeof(kxcCmc7Zone) + KXC_MAX_FINDINGS;
}
