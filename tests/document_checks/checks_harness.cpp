/*
 * Carries generated images through the library's C interface: RunChecks gathers the findings in a
 * vector, from which FindingOf picks one and Describe makes a text for failure messages.
 */
#include "tests/document_checks/checks_harness.h"

#include <cstdio>

namespace kx72::test {

std::vector<kxcFinding> RunChecks(const kxcChecks* limits, const ChequeImage& front,
                                  const ChequeImage* rear) {
    std::vector<kxcFinding> findings(KXC_MAX_FINDINGS);
    const kxcSide f = front.Side();
    kxcSide r{};
    if (rear != nullptr) r = rear->Side();
    const int n = kxcCheckDocument(limits, &f, rear != nullptr ? &r : nullptr, findings.data(),
                                   static_cast<int>(findings.size()));
    // A negative count is an error and gives an empty vector, so FindingOf then answers "missing".
    findings.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return findings;
}

kxcFinding FindingOf(const std::vector<kxcFinding>& findings, const std::string& name, int side) {
    for (const kxcFinding& f : findings)
        if (name == f.name && (f.side == side || f.side == KXC_SIDE_BOTH)) return f;
    // Zeroed, so its pass is 0 just as for a failed check; only the name tells the two apart.
    kxcFinding missing{};
    std::snprintf(missing.name, sizeof missing.name, "missing");
    return missing;
}

std::string Describe(const std::vector<kxcFinding>& findings) {
    std::string text;
    for (const kxcFinding& f : findings) {
        char line[256];
        std::snprintf(line, sizeof line, "%s%s %.3f %s (limit %.3f) %s [%s]; ", f.name,
                      f.side == KXC_SIDE_REAR ? "(rear)" : "", f.value, f.unit, f.limit,
                      f.pass ? "pass" : "FAIL", f.detail);
        text += line;
    }
    return text;
}

}  // namespace kx72::test
