// How well the checks judge: a set of generated cheques (clean ones of every design at
// 200 and 300 dpi, grey and colour, and each defect at strengths on both sides of its
// limit) scored against the defects' true sizes.
#pragma once

#include <string>
#include <vector>

namespace kx72::test {

struct CheckScore {
    std::string check;
    std::string unit;
    int past = 0, found = 0;          // defects past the limit, and how many failed
    int below = 0, below_alarms = 0;  // defects short of the limit, and how many failed
    int clean = 0, clean_alarms = 0;  // clean documents, and how many failed this check
    int measured = 0;
    double error_sum = 0, error_max = 0;  // |measured - true| over the defects
    double DetectionPercent() const { return past ? 100.0 * found / past : 100; }
    double CleanAlarmPercent() const { return clean ? 100.0 * clean_alarms / clean : 0; }
    double BelowAlarmPercent() const { return below ? 100.0 * below_alarms / below : 0; }
    double MeanError() const { return measured ? error_sum / measured : 0; }
};

struct AccuracyPlan {
    int clean_per_kind = 6;  // clean documents per design, resolution and colour
    int variants = 4;        // documents per defect strength
};

std::vector<CheckScore> ScoreChecks(const AccuracyPlan& plan);
std::string MarkdownTable(const std::vector<CheckScore>& scores);

}  // namespace kx72::test
