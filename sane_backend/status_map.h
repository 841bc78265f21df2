// The scanner library's result codes as SANE statuses.
#pragma once

#include <sane/sane.h>

namespace kx72::sane {

// The closest SANE status for a kx72lib result: 1 and document ids (> 0) are
// SANE_STATUS_GOOD; an empty feeder SANE_STATUS_NO_DOCS, a jam SANE_STATUS_JAMMED,
// a busy device SANE_STATUS_DEVICE_BUSY, memory or queue exhaustion SANE_STATUS_NO_MEM,
// refused settings SANE_STATUS_INVAL, everything else SANE_STATUS_IO_ERROR.
SANE_Status StatusFromResult(int result);

}  // namespace kx72::sane
