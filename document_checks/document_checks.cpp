/*
 * Judges one scanned document and returns a list of findings, each with a measured value, its
 * limit and a verdict. CheckDocument finds the outline of each side first, because the tone, focus
 * and compressed size checks all take it as input. The check functions share no state except the
 * Findings collector passed to them, which drops checks that are switched off and keeps the rest
 * in call order. The rear side is optional, and its outline, tone and size checks are skipped when
 * it is absent.
 */
#include "document_checks/document_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "document_checks/outline.h"
#include "document_checks/tone.h"

namespace kx72::checks {
namespace {

// Indexed by the position in Outline::corners, so the order must stay that of the corner indices;
// kEdgeNames is tied to notch_edge in the same way.
constexpr const char* kCornerNames[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
constexpr const char* kEdgeNames[] = {"top", "right", "bottom", "left"};
constexpr double kSquareMmPerSquareInch = 25.4 * 25.4;

// Cuts text that does not fit and still ends it with a zero, so `size` must be the size of the
// whole array.
void Copy(char* to, std::size_t size, const std::string& text) {
    std::snprintf(to, size, "%s", text.c_str());
}

// A format with a single conversion may be used too: printf ignores surplus arguments, so `b` then
// has no effect.
std::string Format(const char* format, double a, double b = 0) {
    char text[KXC_DETAIL_SIZE];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

class Findings {
  public:
    // Keeps a reference to the limits, which must outlive this object.
    explicit Findings(const Limits& limits) : limits_(limits) {}
    // A finding that fails above its limit (`at_least`: below it).
    void Add(const char* name, int side, double value, const char* unit, double limit,
             const std::string& detail, bool at_least = false) {
        if (!limits_.On(name)) return;
        kxcFinding f{};
        Copy(f.name, sizeof f.name, name);
        f.side = side;
        // Only the reported value is rounded, to three decimals; the verdict below uses the exact
        // one. With a limit of 2, a value of 2.0004 is reported as 2 and still fails.
        f.value = std::round(value * 1000) / 1000;
        Copy(f.unit, sizeof f.unit, unit);
        f.limit = limit;
        // A value equal to the limit passes in both directions.
        f.pass = at_least ? value >= limit : value <= limit;
        Copy(f.detail, sizeof f.detail, detail);
        list_.push_back(f);
    }
    // Adds what `pass` decides (for findings judged on more than one number).
    void AddJudged(const char* name, int side, double value, const char* unit, double limit,
                   bool pass, const std::string& detail) {
        Add(name, side, value, unit, limit, detail);
        // Add leaves the list alone when the check is off. The last entry is then another check's
        // finding, or there is none, and the name test keeps its verdict from being overwritten.
        if (!list_.empty() && std::strcmp(list_.back().name, name) == 0) list_.back().pass = pass;
    }
    // Moves the list out, so call it once, after the last Add.
    std::vector<kxcFinding> Take() { return std::move(list_); }

  private:
    const Limits& limits_;
    std::vector<kxcFinding> list_;
};

void CheckGeometry(const Limits& l, const Outline& o, Findings* out) {
    const std::string size = Format("%.1f x %.1f mm", o.width_mm, o.height_mm);
    const double min_w = l["UNDERSIZE_WIDTH_MM"], min_h = l["UNDERSIZE_HEIGHT_MM"];
    // Reports the dimension that is smallest relative to its minimum, while the verdict needs both
    // to fit. With minimums of 100 x 50 mm, a 90 x 60 mm document gives 0.9 against 1.2, so the
    // width of 90 is shown against 100.
    const bool width_shorter = o.width_mm / min_w <= o.height_mm / min_h;
    out->AddJudged("undersize", KXC_SIDE_FRONT, width_shorter ? o.width_mm : o.height_mm, "mm",
                   width_shorter ? min_w : min_h, o.width_mm >= min_w && o.height_mm >= min_h,
                   size);
    const double max_w = l["OVERSIZE_WIDTH_MM"], max_h = l["OVERSIZE_HEIGHT_MM"];
    // The same choice for the maximums: the dimension with the largest share of its limit is
    // reported.
    const bool width_longer = o.width_mm / max_w >= o.height_mm / max_h;
    out->AddJudged("oversize", KXC_SIDE_FRONT, width_longer ? o.width_mm : o.height_mm, "mm",
                   width_longer ? max_w : max_h, o.width_mm <= max_w && o.height_mm <= max_h, size);
    // The limit applies to the size of the angle; its sign survives only in the detail text.
    out->Add("skew", KXC_SIDE_FRONT, std::fabs(o.skew_deg), "deg", l["SKEW_DEG"],
             Format(o.skew_deg >= 0 ? "%.2f deg clockwise" : "%.2f deg anticlockwise",
                    std::fabs(o.skew_deg)));
    // Sorts the corners by the shape of their loss. A cut that fills most of its rectangle (fill
    // above 0.75) is a step and counts towards piggyback; a triangular one fills about half and
    // counts as a fold. The worst of each kind is kept.
    int folded = -1, step = -1;
    for (int c = 0; c < 4; ++c) {
        const CornerLoss& loss = o.corners[c];
        if (loss.IsStep()) {
            if (step < 0 || loss.Smaller() > o.corners[step].Smaller()) step = c;
        } else if (folded < 0 || loss.Larger() > o.corners[folded].Larger()) {
            folded = c;
        }
    }
    // `folded` stays -1 only when all four corners are steps. Otherwise it may name a corner
    // without loss, hence the test for 0 in the detail.
    out->Add("folded_corner", KXC_SIDE_FRONT, folded < 0 ? 0 : o.corners[folded].Larger(), "mm",
             l["FOLDED_CORNER_MM"],
             folded < 0 || o.corners[folded].Larger() == 0
                 ? std::string("no corner missing")
                 : kCornerNames[folded] + Format(" %.1f x %.1f mm", o.corners[folded].leg_along_mm,
                                                 o.corners[folded].leg_across_mm));
    // FindOutline records only notches deeper than its tolerance, so 0 means that none was found
    // and notch_edge has no meaning.
    out->Add("torn_edge", KXC_SIDE_FRONT, o.notch_mm, "mm", l["TORN_EDGE_MM"],
             o.notch_mm == 0 ? std::string("edges straight")
                             : std::string(kEdgeNames[o.notch_edge]) + " edge");
    // Negative for a document within the maximum width; the 0.0 in the maximum below keeps that
    // out of the reported value.
    const double past_longest = o.width_mm - l["OVERSIZE_WIDTH_MM"];
    const double step_mm = step < 0 ? 0 : o.corners[step].Smaller();
    out->Add("piggyback", KXC_SIDE_FRONT, std::max({0.0, step_mm, past_longest}), "mm",
             l["PIGGYBACK_MM"],
             step >= 0 ? std::string("outline steps at the ") + kCornerNames[step] + " corner"
             : past_longest > 0 ? Format("%.1f mm past the longest cheque", past_longest)
                                : std::string("one outline"));
}

// Tones of a side (`t`, measured on it); `printed`: the side must carry print (the front;
// the rear with BLANK_REAR=1), so that it is judged too light or blank as well.
void CheckTones(const Limits& l, const GreyView& g, const Outline& o, const ToneStats& t, int side,
                bool printed, Findings* out) {
    // Judged for both sides, printed or not, unlike the two checks that follow.
    out->Add("too_dark", side, t.dark_percent, "%", l["TOO_DARK_PERCENT"],
             Format("mean level %.0f", t.mean));
    if (printed) {
        // Too light: a bright mean with hardly any dark ink left (a pale paper with black
        // writing is fine).
        out->AddJudged(
            "too_light", side, t.mean, "level", l["TOO_LIGHT_LEVEL"],
            t.mean <= l["TOO_LIGHT_LEVEL"] || t.dark_percent >= l["TOO_LIGHT_DARK_PERCENT"],
            Format("%.1f%% dark", t.dark_percent));
        out->Add("blank", side, t.ink_percent, "%", l["BLANK_INK_PERCENT"],
                 Format("paper level %.0f", t.paper), true);
    }
    // Add would drop the finding anyway; testing here saves the search for streaks.
    if (l.On("streak")) {
        const std::vector<Streak> streaks = FindStreaks(g, o);
        std::string where;
        for (const Streak& s : streaks) {
            const std::string one = Format(s.column ? "x %.1f mm" : "y %.1f mm", s.at_mm);
            // Stops before the text would be cut in the middle of a position; the 2 is for the
            // separator. The value still counts every streak, including those not listed.
            if (where.size() + one.size() + 2 >= KXC_DETAIL_SIZE) break;
            where += (where.empty() ? "" : ", ") + one;
        }
        out->Add("streak", side, static_cast<double>(streaks.size()), "count", l["STREAKS"],
                 streaks.empty() ? std::string("none") : where);
    }
}

// Focus: the width of the ink edges that keep most of the ink's contrast (blur takes
// the contrast of thin strokes, so only wide ones still show how wide their edges grew).
// A side with ink but no such edge is blurred past measuring.
void CheckFocus(const Limits& l, const GreyView& g, const Outline& o, const ToneStats& t,
                Findings* out) {
    if (!l.On("out_of_focus") || !o.found) return;
    // The edges must span half the distance from paper to ink, but at least 64 levels: paper 220
    // and ink 40 ask for 90, while paper 200 and ink 120 would give 40 and are raised to 64.
    const int contrast = std::max(64, (t.paper - t.ink) / 2);
    const std::optional<double> width = InkEdgeWidthMm(g, o, contrast);
    if (width) {
        out->Add("out_of_focus", KXC_SIDE_FRONT, *width, "mm", l["OUT_OF_FOCUS_MM"],
                 "mean ink edge width");
    } else if (t.ink_percent >= l["BLANK_INK_PERCENT"] && t.paper - t.ink >= 2 * kInkContrast) {
        out->Add("out_of_focus", KXC_SIDE_FRONT, WidestInkEdgeMm(g), "mm", l["OUT_OF_FOCUS_MM"],
                 "no sharp ink edge");
    } else {
        // Too little ink or contrast to tell blur from an empty side, so 0 is reported as the
        // width.
        out->Add("out_of_focus", KXC_SIDE_FRONT, 0, "mm", l["OUT_OF_FOCUS_MM"],
                 "no ink edge to judge");
    }
}

// Relates the file size to the document's area, so that one pair of limits serves all formats:
// 36000 bytes for 152.4 x 76.2 mm (18 square inches) are 2000 B/in2.
void CheckCompressedSize(const Limits& l, const SideInput& s, const Outline& o, int side,
                         Findings* out) {
    if (s.compression == KXC_COMPRESSION_NONE || s.file_bytes <= 0) return;
    // Any compression other than none and G4 is judged by the JPEG limits.
    const bool g4 = s.compression == KXC_COMPRESSION_G4;
    // Without an outline the whole image stands in for the document.
    double area_mm2 =
        o.found ? o.width_mm * o.height_mm : s.view.MmX(s.view.width) * s.view.MmY(s.view.height);
    if (area_mm2 <= 0) return;
    const double per_sqin = s.file_bytes / (area_mm2 / kSquareMmPerSquareInch);
    const double low = l[g4 ? "G4_MIN_BYTES_PER_SQIN" : "JPEG_MIN_BYTES_PER_SQIN"];
    const double high = l[g4 ? "G4_MAX_BYTES_PER_SQIN" : "JPEG_MAX_BYTES_PER_SQIN"];
    const bool below = per_sqin < low;
    // Only one bound fits in a finding: the lower one when the value is below it, else the upper
    // one. The verdict covers both.
    out->AddJudged("compressed_size", side, per_sqin, "B/in2", below ? low : high,
                   !below && per_sqin <= high,
                   std::string(g4 ? "G4" : "JPEG") + Format(" %.0f bytes", s.file_bytes));
}

}  // namespace

std::vector<kxcFinding> CheckDocument(const Limits& limits, const SideInput& front,
                                      const SideInput* rear) {
    Findings out(limits);
    const Outline of = FindOutline(front.view);
    Outline orr;
    if (rear != nullptr) orr = FindOutline(rear->view);
    CheckGeometry(limits, of, &out);
    if (rear != nullptr) {
        // The sides are compared by size alone, and the larger of the two differences is judged.
        const double w = std::fabs(of.width_mm - orr.width_mm);
        const double h = std::fabs(of.height_mm - orr.height_mm);
        out.Add("front_rear_mismatch", KXC_SIDE_BOTH, std::max(w, h), "mm",
                limits["FRONT_REAR_MISMATCH_MM"],
                Format("rear %.1f x %.1f mm", orr.width_mm, orr.height_mm));
    }
    // Measured once and used for both the tone and the focus check of the front.
    const ToneStats front_tone = MeasureTone(front.view, of);
    CheckTones(limits, front.view, of, front_tone, KXC_SIDE_FRONT, true, &out);
    if (rear != nullptr)
        CheckTones(limits, rear->view, orr, MeasureTone(rear->view, orr), KXC_SIDE_REAR,
                   limits["BLANK_REAR"] != 0, &out);
    CheckFocus(limits, front.view, of, front_tone, &out);
    CheckCompressedSize(limits, front, of, KXC_SIDE_FRONT, &out);
    if (rear != nullptr) CheckCompressedSize(limits, *rear, orr, KXC_SIDE_REAR, &out);
    return out.Take();
}

}  // namespace kx72::checks
