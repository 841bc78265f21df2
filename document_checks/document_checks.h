// The checks of one document: each check's finding from the outline and the tones of
// its sides, judged against the limits.
#pragma once

#include <vector>

#include "document_checks/check_limits.h"
#include "document_checks/grey_view.h"
#include "include/kx72/kx72checks.h"

namespace kx72::checks {

struct SideInput {
    GreyView view;
    long long file_bytes = 0;
    int compression = KXC_COMPRESSION_NONE;
};

std::vector<kxcFinding> CheckDocument(const Limits& limits, const SideInput& front,
                                      const SideInput* rear);

}  // namespace kx72::checks
