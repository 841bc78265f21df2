/*
 * Measures how well the document checks work by running them on generated cheques whose defects
 * are known exactly. Clean documents give the false alarm counts; then a table of defect cases, on
 * both sides of the limits, gives detections, alarms short of the limit and measurement errors.
 * One running seed feeds both stages, so the same plan draws the same recipes again. The tallies
 * are kept per check and finally printed as a Markdown table.
 */
#include "tests/document_checks/accuracy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "tests/document_checks/checks_harness.h"

namespace kx72::test {
namespace {

// Width and height in millimetres, picked by seed for the clean documents.
constexpr double kSizes[][2] = {{152, 70}, {160, 76}, {175, 80}, {203, 89}, {216, 94}};

// The dark share counts levels below 96 whatever the paper; the ink share counts levels more than
// 48 below the paper's own level, so it adapts to tinted paper.
struct Tone {
    double mean = 0, dark_percent = 0, ink_percent = 0;
    int paper = 0;
};

// The tones over every pixel of the document's inside (3 mm in from its edges), from the
// generator's own geometry: the reference the sampled measurement is scored against.
Tone TrueTone(const ChequeImage& image, const ChequeRecipe& recipe) {
    // Pixels per millimetre: 200 dpi gives about 7.87. The rectangle built from it is upright,
    // follows no skew and is not clipped, so the document must lie wholly inside the image.
    const double px = recipe.dpi / 25.4;
    const int x0 = static_cast<int>(image.doc_centre_x - (recipe.width_mm / 2 - 3) * px);
    const int x1 = static_cast<int>(image.doc_centre_x + (recipe.width_mm / 2 - 3) * px);
    const int y0 = static_cast<int>(image.doc_centre_y - (recipe.height_mm / 2 - 3) * px);
    const int y1 = static_cast<int>(image.doc_centre_y + (recipe.height_mm / 2 - 3) * px);
    std::array<long, 256> histogram{};
    long n = 0, sum = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const uint8_t* p = image.pixels.data() +
                               (static_cast<std::size_t>(y) * image.width + x) * image.channels;
            // Colour is reduced to grey with the middle channel counted twice: 100, 200, 40 gives
            // 540 >> 2 = 135.
            const int v = image.channels == 1 ? p[0] : (p[0] + 2 * p[1] + p[2]) >> 2;
            ++histogram[v], sum += v, ++n;
        }
    Tone t;
    long seen = 0, dark = 0;
    for (int level = 0; level < 256; ++level) {
        if (level < 96) dark += histogram[level];
        // Tested before this level is added, so `seen` holds the darker pixels only and the paper
        // is the highest level with at most 90% of the pixels below it. With 80 pixels at 30 and
        // 920 at 230, `seen` is 80 up to level 230 and 1000 after it, so the paper is 230.
        if (seen <= n * 9 / 10) t.paper = level;
        seen += histogram[level];
    }
    long ink = 0;
    // For paper at 230 this sums the levels 0 to 181. Paper at 48 or darker gives no ink at all.
    for (int level = 0; level < t.paper - 48; ++level) ink += histogram[level];
    t.mean = static_cast<double>(sum) / n;
    t.dark_percent = 100.0 * dark / n;
    t.ink_percent = 100.0 * ink / n;
    return t;
}

// One defect case: how to make it, its true value and whether that is past the limit
// (nothing: too close to the limit to score).
struct Case {
    // Must match the name of the finding, which is looked up by it.
    std::string check;
    // Runs after the design, resolution, colour and seed are set, and changes the recipe before
    // the image is drawn.
    std::function<void(ChequeRecipe*)> make;
    // The true value once the image exists (tones are measured on it).
    std::function<double(const ChequeImage&, const ChequeRecipe&)> truth;
    std::function<int(double)> judge;  // 1 past, 0 short of the limit, -1 not scored
    bool with_rear = false;
    double rear_width_delta = 0;
    // When false, the case still counts as found or missed but adds nothing to the error figures.
    bool measure_error = true;
};

std::function<int(double)> Above(double limit, double no_mans_land = 0) {
    return [=](double v) {
        return v > limit + no_mans_land ? 1 : v < limit - no_mans_land ? 0 : -1;
    };
}
// The mirror image, for checks where small is bad: Below(140) gives 1 for 136 and 0 for 145.
std::function<int(double)> Below(double limit, double no_mans_land = 0) {
    return [=](double v) {
        return v < limit - no_mans_land ? 1 : v > limit + no_mans_land ? 0 : -1;
    };
}
std::function<double(const ChequeImage&, const ChequeRecipe&)> Fixed(double v) {
    return [v](const ChequeImage&, const ChequeRecipe&) { return v; };
}

// The lambdas capture by value, since they run long after the loop variables are gone. A case's
// position also picks its design in ScoreChecks, so inserting one shifts the designs of those
// behind it.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Both directions are drawn, but the truth is the size without its sign.
    for (double s : {0.3, 0.5, 0.65, 0.95, 1.1, 1.5, 2.2, 3.0})
        for (double sign : {1.0, -1.0})
            cases.push_back({"skew", [=](ChequeRecipe* c) { c->defects.skew_deg = s * sign; },
                             Fixed(s), Above(0.8)});
    int corner = 0;
    // The truth is the longer leg: 8.5 at ratio 0.5 folds 8.5 by 4.25 mm and stays short of the
    // limit of 10.
    for (double leg : {5.0, 7.0, 8.5, 11.5, 13.0, 16.0, 25.0})
        for (double ratio : {0.5, 1.0}) {
            const int at = corner++ % 4;
            const bool along_larger = corner % 2 == 0;
            cases.push_back({"folded_corner",
                             [=](ChequeRecipe* c) {
                                 c->defects.fold_corner = at;
                                 c->defects.fold_along_mm = along_larger ? leg : leg * ratio;
                                 c->defects.fold_across_mm = along_larger ? leg * ratio : leg;
                                 // A slight tilt, kept below the skew limit of 0.8.
                                 c->defects.skew_deg = 0.3;
                             },
                             Fixed(leg), Above(10)});
        }
    int edge = 0;
    for (double depth : {2.5, 4.0, 5.0, 7.0, 8.5, 12.0})
        for (double width : {8.0, 16.0}) {
            // Successive cases go round the four edges, and the tear's position moves with the
            // edge from 0.3 to 0.6.
            const int at = edge++ % 4;
            cases.push_back({"torn_edge",
                             [=](ChequeRecipe* c) {
                                 c->defects.tear_edge = at;
                                 c->defects.tear_depth_mm = depth;
                                 c->defects.tear_width_mm = width;
                                 c->defects.tear_at = 0.3 + 0.1 * at;
                             },
                             Fixed(depth), Above(6)});
        }
    for (auto [dx, dy] : std::vector<std::pair<double, double>>{
             {30, 1}, {60, 1.2}, {20, 4}, {45, 8}, {80, 15}, {120, 3}, {70, 0}, {25, 0}}) {
        cases.push_back(
            {"piggyback",
             [=](ChequeRecipe* c) {
                 c->defects.piggyback = true;
                 c->defects.piggyback_dx_mm = dx;
                 c->defects.piggyback_dy_mm = dy;
             },
             [=](const ChequeImage&, const ChequeRecipe& c) {
                 // The truth is the larger of two signs: the step where the second document sticks
                 // out both ways, and the joint width beyond 229 mm. With dy 0 there is no step,
                 // so just the width tells: a 203 mm document shifted by 70 gives 44.
                 return std::max({dy > 0 ? std::min(dx, dy) : 0.0, c.width_mm + dx - 229, 0.0});
             },
             Above(2, 0.5)});
    }
    for (double w : {118.0, 128.0, 136.0, 145.0, 152.0})
        cases.push_back({"undersize",
                         [=](ChequeRecipe* c) {
                             c->width_mm = w;
                             c->height_mm = 80;
                         },
                         Fixed(w), Below(140)});
    for (double w : {205.0, 220.0, 234.0, 240.0, 250.0})
        cases.push_back({"oversize",
                         [=](ChequeRecipe* c) {
                             c->width_mm = w;
                             c->height_mm = 95;
                         },
                         Fixed(w), Above(229)});
    for (double delta : {1.5, 3.0, 4.0, 6.5, 8.0, 12.0}) {
        // The front stays as drawn; the difference comes from the width ScoreChecks adds to the
        // rear.
        Case c{"front_rear_mismatch", [](ChequeRecipe*) {}, Fixed(delta), Above(5)};
        c.with_rear = true;
        c.rear_width_delta = delta;
        cases.push_back(c);
    }
    // The strength of a tone defect does not say what share of pixels ends up dark, so the truth
    // is measured on the drawn image. The member pointer chooses which figure to return.
    auto tone = [](double Tone::*member) {
        return [member](const ChequeImage& image, const ChequeRecipe& recipe) {
            return TrueTone(image, recipe).*member;
        };
    };
    for (double k : {0.95, 0.85, 0.75, 0.6, 0.5, 0.45, 0.4, 0.35})
        cases.push_back({"too_dark", [=](ChequeRecipe* c) { c->defects.dark = k; },
                         tone(&Tone::dark_percent), Above(40, 2)});
    for (double k : {0.9, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1}) {
        // Scored on the mean of sides that lost their dark ink (the mean alone decides
        // nothing for a pale paper with black writing): no measurement error.
        Case c{"too_light", [=](ChequeRecipe* c) { c->defects.light = k; },
               [](const ChequeImage& image, const ChequeRecipe& recipe) {
                   const Tone t = TrueTone(image, recipe);
                   // A side that kept 0.5% or more dark pixels gets 0, far short of 238, and so
                   // counts as one that must not raise the alarm.
                   return t.dark_percent < 0.5 ? t.mean : 0.0;
               },
               Above(238, 1)};
        c.measure_error = false;
        cases.push_back(c);
    }
    for (double ink : {0.0, 0.005, 0.02, 0.1, 0.3, 1.0})
        cases.push_back({"blank", [=](ChequeRecipe* c) { c->defects.ink = ink; },
                         tone(&Tone::ink_percent), Below(0.3, 0.05)});
    for (int contrast : {6, 10, 40, 70, 120, 200})
        for (int width : {1, 3}) {
            Case c{"streak",
                   [=](ChequeRecipe* s) {
                       // The column moves with width and contrast, so the streaks do not all fall
                       // on the same print: contrast 40 at width 3 gives column 501 and level 198.
                       s->defects.streak_column = 350 + 37 * width + contrast;
                       s->defects.streak_level = std::max(0, 238 - contrast);
                       s->defects.streak_width = width;
                   },
                   Fixed(contrast), [](double v) { return v >= 40   ? 1
                                                          : v <= 12 ? 0
                                                                    : -1; }};
            c.measure_error = false;
            cases.push_back(c);
        }
    for (int blur : {1, 2, 3, 4, 5, 6, 8}) {
        cases.push_back(
            {"out_of_focus", [=](ChequeRecipe* c) { c->defects.blur = blur; },
             [=](const ChequeImage&, const ChequeRecipe& c) { return blur * 25.4 / c.dpi; },
             Above(0.3, 0.05)});
    }
    return cases;
}

// Finds the row of a check or appends one. The reference lasts until another row is added, because
// growing the vector may move the rows.
CheckScore& ScoreOf(std::vector<CheckScore>* scores, const std::string& check) {
    for (CheckScore& s : *scores)
        if (s.check == check) return s;
    scores->push_back({});
    scores->back().check = check;
    return scores->back();
}

}  // namespace

std::vector<CheckScore> ScoreChecks(const AccuracyPlan& plan) {
    // One set of limits serves all runs and is freed on return. The limits written out in Cases
    // must agree with the ones it holds, or the cases are sorted on the wrong side.
    std::unique_ptr<kxcChecks, void (*)(kxcChecks*)> limits(kxcChecksNew(), kxcChecksFree);
    std::vector<CheckScore> scores;
    // Creating the rows up front fixes their order in the table and keeps a check listed even when
    // nothing was scored for it.
    for (const char* name :
         {"undersize", "oversize", "front_rear_mismatch", "skew", "folded_corner", "torn_edge",
          "piggyback", "too_dark", "too_light", "blank", "streak", "out_of_focus"})
        ScoreOf(&scores, name);
    unsigned seed = 1;
    // Clean documents: every design, resolution and colour, sizes of cheques in use,
    // placed straight enough (within 0.3 deg).
    for (int design = 0; design < kDesigns; ++design)
        for (int dpi : {200, 300})
            for (bool colour : {false, true})
                for (int k = 0; k < plan.clean_per_kind; ++k, ++seed) {
                    ChequeRecipe recipe;
                    recipe.design = design;
                    recipe.dpi = dpi;
                    recipe.colour = colour;
                    recipe.seed = seed;
                    recipe.width_mm = kSizes[seed % std::size(kSizes)][0];
                    recipe.height_mm = kSizes[seed % std::size(kSizes)][1];
                    // Spreads the skew over -0.30 to 0.30 degrees: seed 5 gives 185 % 61 = 2,
                    // hence -0.28. The cast comes before the subtraction because an unsigned value
                    // would wrap below zero.
                    recipe.defects.skew_deg = (static_cast<int>(seed * 37 % 61) - 30) / 100.0;
                    const ChequeImage front = MakeCheque(recipe);
                    recipe.seed += 5000;
                    recipe.defects.skew_deg = -recipe.defects.skew_deg;
                    const ChequeImage rear = MakeCheque(recipe);
                    for (const kxcFinding& f : RunChecks(limits.get(), front, &rear)) {
                        // Findings about the rear are left out, so a document is not counted twice
                        // for the same check.
                        if (f.side == KXC_SIDE_REAR) continue;
                        CheckScore& s = ScoreOf(&scores, f.name);
                        ++s.clean;
                        if (!f.pass) ++s.clean_alarms;
                    }
                }
    const std::vector<Case> cases = Cases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (int k = 0; k < plan.variants; ++k, ++seed) {
            const Case& c = cases[i];
            ChequeRecipe recipe;
            recipe.design = static_cast<int>((i + k) % kDesigns);
            // Four variants cover both resolutions in grey and then in colour.
            recipe.dpi = k % 2 ? 300 : 200;
            recipe.colour = (k / 2) % 2 == 1;
            recipe.seed = seed;
            c.make(&recipe);
            const ChequeImage front = MakeCheque(recipe);
            ChequeImage rear;
            if (c.with_rear) {
                ChequeRecipe r = recipe;
                r.seed += 5000;
                r.width_mm += c.rear_width_delta;
                rear = MakeCheque(r);
            }
            // Judged after drawing, since some truths are measured on the image. A case too close
            // to its limit is dropped before the checks run, yet the seed still advances, so later
            // images stay the same.
            const double truth = c.truth(front, recipe);
            const int past = c.judge(truth);
            if (past < 0) continue;
            const auto findings = RunChecks(limits.get(), front, c.with_rear ? &rear : nullptr);
            const kxcFinding f = FindingOf(findings, c.check);
            CheckScore& s = ScoreOf(&scores, c.check);
            s.unit = f.unit;
            if (past) {
                ++s.past;
                if (!f.pass) ++s.found;
            } else {
                ++s.below;
                if (!f.pass) ++s.below_alarms;
            }
            if (c.measure_error) {
                // Absolute, so that readings too high and too low do not cancel out in the mean.
                const double error = std::fabs(f.value - truth);
                ++s.measured;
                s.error_sum += error;
                s.error_max = std::max(s.error_max, error);
            }
        }
    return scores;
}

std::string MarkdownTable(const std::vector<CheckScore>& scores) {
    std::string out =
        "| Check | Found past the limit | False alarms, clean | False alarms, short of the "
        "limit | Measurement error, mean / max |\n|---|---|---|---|---|\n";
    char line[256];
    for (const CheckScore& s : scores) {
        // The dash stays for checks whose cases record no measurement, such as "streak", so they
        // do not look like a perfect 0.00.
        char error[64] = "-";
        if (s.measured)
            std::snprintf(error, sizeof error, "%.2f / %.2f %s", s.MeanError(), s.error_max,
                          s.unit.c_str());
        std::snprintf(
            line, sizeof line, "| `%s` | %d/%d (%.0f%%) | %d/%d (%.1f%%) | %d/%d (%.0f%%) | %s |\n",
            s.check.c_str(), s.found, s.past, s.DetectionPercent(), s.clean_alarms, s.clean,
            s.CleanAlarmPercent(), s.below_alarms, s.below, s.BelowAlarmPercent(), error);
        out += line;
    }
    return out;
}

}  // namespace kx72::test
