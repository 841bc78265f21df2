// Runs the library's checks on generated cheques and picks findings out by name.
#pragma once

#include <string>
#include <vector>

#include "include/kx72/kx72checks.h"
#include "tests/document_checks/cheque_generator.h"

namespace kx72::test {

std::vector<kxcFinding> RunChecks(const kxcChecks* limits, const ChequeImage& front,
                                  const ChequeImage* rear = nullptr);
// The finding `name` of `side`; a finding named "missing" when there is none.
kxcFinding FindingOf(const std::vector<kxcFinding>& findings, const std::string& name,
                     int side = KXC_SIDE_FRONT);
// "skew 1.2 deg (limit 0.8) fail; ..." for failure messages.
std::string Describe(const std::vector<kxcFinding>& findings);

}  // namespace kx72::test
