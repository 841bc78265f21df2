#include "document_checks/outline.h"

#include <algorithm>
#include <cmath>

namespace kx72::checks {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kNone = -1;

// Grey level between the track and the paper: halfway between the darkest and the
// brightest few percent of a coarse grid of samples. A side without any dark (the cut
// ran exactly along the edges, and no ink) keeps a level well below its paper.
template <int kChannels>
int TrackThresholdIn(const GreyView& g) {
    const int step_x = std::max(1, g.dpi_x / 50), step_y = std::max(1, g.dpi_y / 50);
    LevelHistogram levels;
    for (int y = 0; y < g.height; y += step_y)
        for (int x = 0; x < g.width; x += step_x) levels.Add(g.At<kChannels>(x, y));
    const std::array<long, 256> histogram = levels.Counts();
    const long samples = levels.samples();
    auto percentile = [&](int percent) {
        const long want = samples * percent / 100;
        long seen = 0;
        for (int level = 0; level < 256; ++level)
            if ((seen += histogram[level]) > want) return level;
        return 255;
    };
    const int dark = percentile(2), paper = percentile(95);
    if (paper < 48) return kNone;  // no paper at all
    return paper - dark < 48 ? paper - 32 : (dark + paper) / 2;
}

int TrackThreshold(const GreyView& g) {
    return WithLayout(g, [&](auto layout) { return TrackThresholdIn<decltype(layout)::value>(g); });
}

// Profiles: the first paper pixel coming in from each side (two paper pixels in a row,
// so that one bright speck on the track does not count), kNone where there is none.
struct Profiles {
    std::vector<int> top, bottom, left, right;
};

template <int kChannels>
Profiles FindProfilesIn(const GreyView& g, int t) {
    Profiles p;
    p.top.assign(g.width, kNone);
    p.bottom.assign(g.width, kNone);
    p.left.assign(g.height, kNone);
    p.right.assign(g.height, kNone);
    for (int x = 0; x < g.width; ++x) {
        for (int y = 0; y + 1 < g.height; ++y)
            if (g.At<kChannels>(x, y) > t && g.At<kChannels>(x, y + 1) > t) {
                p.top[x] = y;
                break;
            }
        if (p.top[x] == kNone) continue;
        for (int y = g.height - 1; y > p.top[x]; --y)
            if (g.At<kChannels>(x, y) > t && g.At<kChannels>(x, y - 1) > t) {
                p.bottom[x] = y;
                break;
            }
        if (p.bottom[x] == kNone) p.bottom[x] = p.top[x];
    }
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x + 1 < g.width; ++x)
            if (g.At<kChannels>(x, y) > t && g.At<kChannels>(x + 1, y) > t) {
                p.left[y] = x;
                break;
            }
        if (p.left[y] == kNone) continue;
        for (int x = g.width - 1; x > p.left[y]; --x)
            if (g.At<kChannels>(x, y) > t && g.At<kChannels>(x - 1, y) > t) {
                p.right[y] = x;
                break;
            }
        if (p.right[y] == kNone) p.right[y] = p.left[y];
    }
    return p;
}

Profiles FindProfiles(const GreyView& g, int t) {
    return WithLayout(g,
                      [&](auto layout) { return FindProfilesIn<decltype(layout)::value>(g, t); });
}

// The line most points (t, v) agree with to `tol`: candidate lines through pairs of
// points half the edge apart, the best refined by least squares over its inliers.
EdgeLine FitEdge(const std::vector<double>& t, const std::vector<double>& v, double tol) {
    const int n = static_cast<int>(t.size());
    EdgeLine best;
    if (n < 4) return best;
    auto count = [&](const EdgeLine& line, int stride) {
        int inliers = 0;
        for (int i = 0; i < n; i += stride)
            if (std::fabs(v[i] - line.At(t[i])) <= tol) ++inliers;
        return inliers;
    };
    constexpr int kCandidates = 32;
    int best_count = -1;
    for (int k = 0; k < kCandidates; ++k) {
        const int i = static_cast<int>(n * (0.02 + 0.46 * k / kCandidates));
        const int j = std::min(n - 1, i + n / 2);
        if (t[j] == t[i]) continue;
        EdgeLine line;
        line.b = (v[j] - v[i]) / (t[j] - t[i]);
        line.a = v[i] - line.b * t[i];
        const int c = count(line, 2);
        if (c > best_count) best_count = c, best = line;
    }
    for (int round = 0; round < 2; ++round) {
        double st = 0, sv = 0, stt = 0, stv = 0;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            if (std::fabs(v[i] - best.At(t[i])) > tol) continue;
            st += t[i], sv += v[i], stt += t[i] * t[i], stv += t[i] * v[i], ++m;
        }
        const double d = m * stt - st * st;
        if (m < 2 || d == 0) break;
        best.b = (m * stv - st * sv) / d;
        best.a = (sv - best.b * st) / m;
        best.inliers = m;
    }
    return best;
}

EdgeLine FitProfile(const std::vector<int>& profile, double tol) {
    std::vector<double> t, v;
    for (int i = 0; i < static_cast<int>(profile.size()); ++i)
        if (profile[i] != kNone) t.push_back(i), v.push_back(profile[i]);
    return FitEdge(t, v, tol);
}

// Where the top/bottom line `h` (y = a + b x) meets the left/right line `s` (x = a + b y).
void Meet(const EdgeLine& h, const EdgeLine& s, double* x, double* y) {
    const double d = 1 - s.b * h.b;
    *x = d == 0 ? s.a : (s.a + s.b * h.a) / d;
    *y = h.At(*x);
}

// How far inward of its line the profile lies at `i` (pixels); 0 where there is none.
double Inward(const std::vector<int>& profile, const EdgeLine& line, int i, bool far_side) {
    if (i < 0 || i >= static_cast<int>(profile.size()) || profile[i] == kNone) return 0;
    return far_side ? line.At(i) - profile[i] : profile[i] - line.At(i);
}

struct Run {
    int length = 0;    // positions from the corner with paper missing
    double area = 0;   // sum of the inward distances over them
    double start = 0;  // largest inward distance next to the corner
};

// Missing paper along an edge, from the corner at `from` in direction `dir`: the run of
// positions inward of the line by more than `tol`, ended by `gap` positions on it.
Run MissingFrom(const std::vector<int>& profile, const EdgeLine& line, bool far_side, double from,
                int dir, double tol, int gap, int max_length) {
    Run run;
    const int first = dir > 0 ? static_cast<int>(std::ceil(from)) : static_cast<int>(from);
    int last_missing = -1, on_line = 0;
    for (int k = 0; k < max_length && on_line < gap; ++k) {
        const double d = Inward(profile, line, first + dir * k, far_side);
        if (d > tol) {
            if (last_missing < 0 && k >= gap) break;  // nothing missing at the corner
            last_missing = k;
            on_line = 0;
            run.area += d;
            if (k < gap) run.start = std::max(run.start, d);
        } else {
            ++on_line;
        }
    }
    run.length = last_missing + 1;
    return run;
}

// Deepest notch along an edge between positions `from` and `to` (pixels), on the
// median over `window` neighbours: a notch is wider than that, while a printed rule that
// meets the cut (where the profile runs along the rule's ink) is not.
double DeepestNotch(const std::vector<int>& profile, const EdgeLine& line, bool far_side, int from,
                    int to, int window) {
    double deepest = 0;
    const int half = window / 2;
    const int first = std::max(from, half);
    const int end = std::min(to + 1, static_cast<int>(profile.size()) - half);
    if (first >= end) return 0;
    std::vector<double> inward;
    for (int i = first - half; i < end + half; ++i)
        inward.push_back(Inward(profile, line, i, far_side));
    std::vector<double> d(static_cast<std::size_t>(2 * half + 1));
    for (int i = first; i < end; ++i) {
        const auto around = inward.begin() + (i - first);
        // A window whose median can beat the deepest so far has more than half of its
        // points deeper; most windows along a straight edge have not.
        if (std::count_if(around, around + 2 * half + 1, [&](double v) { return v > deepest; }) <=
            half)
            continue;
        std::copy(around, around + 2 * half + 1, d.begin());
        std::nth_element(d.begin(), d.begin() + half, d.end());
        deepest = std::max(deepest, d[static_cast<std::size_t>(half)]);
    }
    return deepest;
}

}  // namespace

bool CornerLoss::IsStep() const {
    return fill > 0.75;
}

Outline FindOutline(const GreyView& g) {
    Outline o;
    if (g.width < 16 || g.height < 16) return o;
    o.threshold = TrackThreshold(g);
    if (o.threshold == kNone) return o;
    const Profiles p = FindProfiles(g, o.threshold);
    const double tol = std::max(1.5, g.dpi_x / 100.0);
    const EdgeLine top = FitProfile(p.top, tol), bottom = FitProfile(p.bottom, tol),
                   left = FitProfile(p.left, tol), right = FitProfile(p.right, tol);
    if (top.inliers < 4 || bottom.inliers < 4 || left.inliers < 4 || right.inliers < 4) return o;
    o.found = true;

    struct Point {
        double x, y;
    };
    std::array<Point, 4> c;
    Meet(top, left, &c[kTopLeft].x, &c[kTopLeft].y);
    Meet(top, right, &c[kTopRight].x, &c[kTopRight].y);
    Meet(bottom, right, &c[kBottomRight].x, &c[kBottomRight].y);
    Meet(bottom, left, &c[kBottomLeft].x, &c[kBottomLeft].y);

    const double span_x =
        g.MmX((c[kTopRight].x + c[kBottomRight].x - c[kTopLeft].x - c[kBottomLeft].x) / 2);
    const double span_y =
        g.MmY((c[kBottomLeft].y + c[kBottomRight].y - c[kTopLeft].y - c[kTopRight].y) / 2);
    double slope;
    if (span_x >= span_y) {
        slope = (top.b * top.inliers + bottom.b * bottom.inliers) / (top.inliers + bottom.inliers) *
                g.dpi_x / g.dpi_y;
    } else {
        slope = -(left.b * left.inliers + right.b * right.inliers) /
                (left.inliers + right.inliers) * g.dpi_y / g.dpi_x;
    }
    o.skew_deg = std::atan(slope) * 180 / kPi;
    const double cosine = std::cos(std::atan(slope));
    const double mid_y = (c[kTopLeft].y + c[kBottomLeft].y) / 2;
    const double mid_x = (c[kTopLeft].x + c[kTopRight].x) / 2;
    o.width_mm = g.MmX(right.At(mid_y) - left.At(mid_y) + 1) * cosine;
    o.height_mm = g.MmY(bottom.At(mid_x) - top.At(mid_x) + 1) * cosine;

    // Missing corners: runs along both edges from each corner.
    const int gap_x = std::max(3, g.PxX(0.5)), gap_y = std::max(3, g.PxY(0.5));
    struct CornerEdges {
        Corner corner;
        const std::vector<int>* along;  // top or bottom profile
        const EdgeLine* along_line;
        bool along_far;
        int dir_x;
        const std::vector<int>* across;  // left or right profile
        const EdgeLine* across_line;
        bool across_far;
        int dir_y;
    };
    const CornerEdges corners[] = {
        {kTopLeft, &p.top, &top, false, +1, &p.left, &left, false, +1},
        {kTopRight, &p.top, &top, false, -1, &p.right, &right, true, +1},
        {kBottomRight, &p.bottom, &bottom, true, -1, &p.right, &right, true, -1},
        {kBottomLeft, &p.bottom, &bottom, true, +1, &p.left, &left, false, -1},
    };
    std::array<Run, 4> along_runs, across_runs;
    for (const CornerEdges& e : corners) {
        const Point& at = c[e.corner];
        const Run along = MissingFrom(*e.along, *e.along_line, e.along_far, at.x, e.dir_x, tol,
                                      gap_x, g.width / 2);
        const Run across = MissingFrom(*e.across, *e.across_line, e.across_far, at.y, e.dir_y, tol,
                                       gap_y, g.height / 2);
        along_runs[e.corner] = along;
        across_runs[e.corner] = across;
        if (along.length == 0 || across.length == 0) continue;
        // The run ends where the cut edge comes within `tol` of the line: extend it
        // along the cut to the line itself.
        auto extended = [tol](const Run& r) {
            return r.start > tol ? r.length * (1 + tol / r.start) : r.length;
        };
        CornerLoss& loss = o.corners[e.corner];
        loss.leg_along_mm = g.MmX(extended(along));
        loss.leg_across_mm = g.MmY(extended(across));
        loss.fill = along.area / (static_cast<double>(along.length) * across.length);
    }

    // Notches along each edge, away from the corners' losses.
    const int margin_x = g.PxX(2.0), margin_y = g.PxY(2.0);
    struct EdgeSpan {
        Edge edge;
        const std::vector<int>* profile;
        const EdgeLine* line;
        bool far;
        int from, to;
        bool along_x;
    };
    const EdgeSpan spans[] = {
        {kTop, &p.top, &top, false,
         static_cast<int>(c[kTopLeft].x) + along_runs[kTopLeft].length + margin_x,
         static_cast<int>(c[kTopRight].x) - along_runs[kTopRight].length - margin_x, true},
        {kBottom, &p.bottom, &bottom, true,
         static_cast<int>(c[kBottomLeft].x) + along_runs[kBottomLeft].length + margin_x,
         static_cast<int>(c[kBottomRight].x) - along_runs[kBottomRight].length - margin_x, true},
        {kLeft, &p.left, &left, false,
         static_cast<int>(c[kTopLeft].y) + across_runs[kTopLeft].length + margin_y,
         static_cast<int>(c[kBottomLeft].y) - across_runs[kBottomLeft].length - margin_y, false},
        {kRight, &p.right, &right, true,
         static_cast<int>(c[kTopRight].y) + across_runs[kTopRight].length + margin_y,
         static_cast<int>(c[kBottomRight].y) - across_runs[kBottomRight].length - margin_y, false},
    };
    for (const EdgeSpan& s : spans) {
        const double px = DeepestNotch(*s.profile, *s.line, s.far, s.from, s.to,
                                       s.along_x ? g.PxX(1.0) : g.PxY(1.0));
        const double mm = s.along_x ? g.MmY(px) : g.MmX(px);
        if (px > tol && mm > o.notch_mm) o.notch_mm = mm, o.notch_edge = s.edge;
    }

    const int inset_x = g.PxX(3.0), inset_y = g.PxY(3.0);
    o.inner_x0 = std::max(0, static_cast<int>(std::max(c[kTopLeft].x, c[kBottomLeft].x)) + inset_x);
    o.inner_x1 = std::min(g.width - 1,
                          static_cast<int>(std::min(c[kTopRight].x, c[kBottomRight].x)) - inset_x);
    o.inner_y0 = std::max(0, static_cast<int>(std::max(c[kTopLeft].y, c[kTopRight].y)) + inset_y);
    o.inner_y1 = std::min(
        g.height - 1, static_cast<int>(std::min(c[kBottomLeft].y, c[kBottomRight].y)) - inset_y);
    return o;
}

}  // namespace kx72::checks
