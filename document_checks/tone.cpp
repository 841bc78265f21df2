#include "document_checks/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace kx72::checks {
namespace {

bool HasInside(const Outline& o) {
    return o.found && o.inner_x1 - o.inner_x0 >= 8 && o.inner_y1 - o.inner_y0 >= 8;
}

// Whether the samples of one line (a column or a row) along the document hold one
// near-constant value that differs from both neighbouring lines: the mark a dirty or
// dead camera pixel leaves. `at(k, offset)` reads sample k of the line `offset` away.
template <typename Read>
bool IsStreak(int samples, int neighbour, const Read& at) {
    std::array<int, 32> bins{};
    for (int k = 0; k < samples; ++k) ++bins[at(k, 0) >> 3];
    int mode = 0;
    for (int b = 1; b < 32; ++b)
        if (bins[b] > bins[mode]) mode = b;
    const int near =
        bins[mode] + (mode > 0 ? bins[mode - 1] : 0) + (mode < 31 ? bins[mode + 1] : 0);
    if (near * 10 < samples * 9) return false;  // not constant over 90% of the document
    int distinct = 0;
    for (int k = 0; k < samples; ++k) {
        const int v = at(k, 0);
        if (std::abs(v - at(k, -neighbour)) >= 24 && std::abs(v - at(k, neighbour)) >= 24)
            ++distinct;
        if ((distinct + samples - 1 - k) * 2 < samples) return false;
    }
    return distinct * 2 >= samples;  // apart from its neighbours over half of it
}

// Groups neighbouring streak lines into one streak each.
void Collect(const std::vector<int>& lines, bool column, double mm_per_px, int first,
             std::vector<Streak>* out) {
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t j = i;
        while (j + 1 < lines.size() && lines[j + 1] - lines[j] <= 2) ++j;
        out->push_back({column, ((lines[i] + lines[j]) / 2.0 - first) * mm_per_px});
        i = j + 1;
    }
}

}  // namespace

ToneStats MeasureTone(const GreyView& g, const Outline& o) {
    ToneStats t;
    if (!HasInside(o)) return t;
    const int step_x = std::max(1, g.dpi_x / 100), step_y = std::max(1, g.dpi_y / 100);
    std::array<long, 256> histogram{};
    long samples = 0, sum = 0;
    for (int y = o.inner_y0; y <= o.inner_y1; y += step_y)
        for (int x = o.inner_x0; x <= o.inner_x1; x += step_x) {
            const int v = g.At(x, y);
            ++histogram[v];
            sum += v;
            ++samples;
        }
    long seen = 0, dark = 0;
    for (int level = 0; level < 256; ++level) {
        if (level < kDarkLevel) dark += histogram[level];
        if (seen <= samples * 9 / 10) t.paper = level;
        if (seen <= samples / 50) t.ink = level;
        seen += histogram[level];
    }
    long ink = 0;
    for (int level = 0; level < t.paper - kInkContrast; ++level) ink += histogram[level];
    t.mean = static_cast<double>(sum) / samples;
    t.dark_percent = 100.0 * dark / samples;
    t.ink_percent = 100.0 * ink / samples;
    return t;
}

std::vector<Streak> FindStreaks(const GreyView& g, const Outline& o) {
    std::vector<Streak> streaks;
    if (!HasInside(o)) return streaks;
    const int x0 = o.inner_x0, x1 = o.inner_x1, y0 = o.inner_y0, y1 = o.inner_y1;
    // Neighbours a millimetre away: a streak up to a millimetre wide stands out.
    const int nx = std::max(3, g.PxX(1.0)), ny = std::max(3, g.PxY(1.0));
    const int step_y = std::max(1, g.PxY(1.0)), step_x = std::max(1, g.PxX(1.0));
    std::vector<int> hits;
    const int rows = (y1 - y0) / step_y + 1;
    for (int x = x0 + nx; x <= x1 - nx; ++x) {
        if (IsStreak(rows, nx, [&](int k, int dx) { return g.At(x + dx, y0 + k * step_y); }))
            hits.push_back(x);
    }
    Collect(hits, true, 25.4 / g.dpi_x, x0 - g.PxX(3.0), &streaks);
    hits.clear();
    const int columns = (x1 - x0) / step_x + 1;
    for (int y = y0 + ny; y <= y1 - ny; ++y) {
        if (IsStreak(columns, ny, [&](int k, int dy) { return g.At(x0 + k * step_x, y + dy); }))
            hits.push_back(y);
    }
    Collect(hits, false, 25.4 / g.dpi_y, y0 - g.PxY(3.0), &streaks);
    return streaks;
}

namespace {
constexpr int kReach = 4;  // contrast measured over 2 * kReach pixels
}  // namespace

double WidestInkEdgeMm(const GreyView& g) {
    return g.MmX(2 * kReach);
}

std::optional<double> InkEdgeWidthMm(const GreyView& g, const Outline& o, int min_contrast) {
    if (!HasInside(o)) return std::nullopt;
    const int step_y = std::max(1, g.PxY(1.0));
    double widths = 0;
    long edges = 0;
    for (int y = o.inner_y0; y <= o.inner_y1; y += step_y) {
        int previous = 0;
        for (int x = o.inner_x0 + kReach + 1; x <= o.inner_x1 - kReach - 1; ++x) {
            const int contrast = std::abs(g.At(x + kReach, y) - g.At(x - kReach, y));
            if (contrast < min_contrast || contrast < previous) {
                previous = contrast;
                continue;
            }
            // The first pixel of a plateau of strong contrast: the edge's middle lies
            // within reach. Its width: the contrast over the steepest one-pixel step.
            const int next = std::abs(g.At(x + 1 + kReach, y) - g.At(x + 1 - kReach, y));
            previous = contrast;
            if (next > contrast) continue;
            int steepest = 1;
            for (int k = -kReach; k < kReach; ++k)
                steepest = std::max(steepest, std::abs(g.At(x + k + 1, y) - g.At(x + k, y)));
            widths += static_cast<double>(contrast) / steepest;
            ++edges;
            x += kReach;  // one count per edge
            previous = 0;
        }
    }
    if (edges == 0) return std::nullopt;
    return g.MmX(widths / edges);
}

}  // namespace kx72::checks
