/* kx72checks.h is plain C: it compiles as C11 with every warning (and -Werror), and a C
 * host lays out its structures as the library does (compared in
 * CodelineFields.CHeaderLaysOutTheStructuresAsTheLibrary). */
#include <stddef.h>

#include "include/kx72/kx72checks.h"

void kx72checks_c_layout(size_t layout[6]);
void kx72checks_c_layout(size_t layout[6]) {
    layout[0] = sizeof(kxcSide);
    layout[1] = offsetof(kxcSide, file_bytes);
    layout[2] = sizeof(kxcFinding);
    layout[3] = offsetof(kxcFinding, detail);
    layout[4] = sizeof(kxcE13bFields);
    layout[5] = sizeof(kxcCmc7Zone);
}
