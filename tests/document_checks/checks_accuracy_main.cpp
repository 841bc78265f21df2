// Prints the checks' accuracy table on the generated set:
//   kx72_checks_accuracy [CLEAN_PER_KIND VARIANTS]
// (clean documents per design, resolution and colour; documents per defect strength).
#include <cstdio>
#include <cstdlib>

#include "tests/document_checks/accuracy.h"

int main(int argc, char** argv) {
    kx72::test::AccuracyPlan plan;
    if (argc == 3) {
        plan.clean_per_kind = std::atoi(argv[1]);
        plan.variants = std::atoi(argv[2]);
    }
    if (plan.clean_per_kind < 1 || plan.variants < 1) {
        std::fprintf(stderr, "usage: kx72_checks_accuracy [CLEAN_PER_KIND VARIANTS]\n");
        return 2;
    }
    std::fputs(kx72::test::MarkdownTable(kx72::test::ScoreChecks(plan)).c_str(), stdout);
    return 0;
}
