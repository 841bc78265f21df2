// Kept apart so that code using only the explicit-record form does not need
// the process-wide parameter block.
#include "params.h"
#include "tone_tables.h"

namespace kx72 {

void BuildToneTables() {
    BuildToneTables(GBL_params.adjust);
}

}  // namespace kx72
