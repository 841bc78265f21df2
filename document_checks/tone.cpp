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

constexpr int kStreakContrast = 24;  // levels a streak stands apart from its neighbours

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
        if (std::abs(v - at(k, -neighbour)) >= kStreakContrast &&
            std::abs(v - at(k, neighbour)) >= kStreakContrast)
            ++distinct;
        if ((distinct + samples - 1 - k) * 2 < samples) return false;
    }
    return distinct * 2 >= samples;  // apart from its neighbours over half of it
}

// The first pass of the streak search reads every fourth sample along each line and
// keeps the lines that stand apart from both neighbours on a third of them: a dirty
// camera pixel leaves its value all along the document, so its line passes as surely as
// on every sample, while the full test above runs on the few lines that pass.
constexpr int kFirstPassEvery = 4;
constexpr int kFirstPassPercent = 34;

// The lines of `grid` (row k holds sample k of every line, `lines` bytes) that stand apart
// from both neighbours `neighbour` lines away on kFirstPassPercent of the rows. One sweep
// along each row: plain byte arithmetic that the compiler turns into vector code.
std::vector<int> LinesApart(const std::vector<uint8_t>& grid, int lines, int neighbour) {
    const int rows = static_cast<int>(grid.size()) / lines;
    std::vector<uint16_t> apart(static_cast<std::size_t>(lines));
    for (int k = 0; k < rows; ++k) {
        const uint8_t* s = grid.data() + static_cast<std::ptrdiff_t>(k) * lines;
        for (int i = neighbour; i < lines - neighbour; ++i)
            apart[i] += (std::abs(s[i] - s[i - neighbour]) >= kStreakContrast) &
                        (std::abs(s[i] - s[i + neighbour]) >= kStreakContrast);
    }
    const int needed = (rows * kFirstPassPercent + 99) / 100;
    std::vector<int> found;
    for (int i = neighbour; i < lines - neighbour; ++i)
        if (apart[i] >= needed) found.push_back(i);
    return found;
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

constexpr int kReach = 4;       // edge contrast measured over 2 * kReach pixels
constexpr int kSkipBlock = 16;  // pixels the edge search passes over at once

// The loops below have the side's layout (bytes a pixel) fixed, so that those over a grey
// side read its bytes without testing the layout for each pixel.
template <int kChannels>
ToneStats MeasureToneIn(const GreyView& g, const Outline& o) {
    ToneStats t;
    const int step_x = std::max(1, g.dpi_x / 100), step_y = std::max(1, g.dpi_y / 100);
    LevelHistogram levels;
    for (int y = o.inner_y0; y <= o.inner_y1; y += step_y)
        for (int x = o.inner_x0; x <= o.inner_x1; x += step_x) levels.Add(g.At<kChannels>(x, y));
    const std::array<long, 256> histogram = levels.Counts();
    const long samples = levels.samples();
    long seen = 0, dark = 0, sum = 0;
    for (int level = 0; level < 256; ++level) {
        sum += level * histogram[level];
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

template <int kChannels>
std::vector<Streak> FindStreaksIn(const GreyView& g, const Outline& o) {
    std::vector<Streak> streaks;
    const int x0 = o.inner_x0, x1 = o.inner_x1, y0 = o.inner_y0, y1 = o.inner_y1;
    const int width = x1 - x0 + 1, height = y1 - y0 + 1;
    // Neighbours a millimetre away: a streak up to a millimetre wide stands out.
    const int nx = std::max(3, g.PxX(1.0)), ny = std::max(3, g.PxY(1.0));
    const int step_y = std::max(1, g.PxY(1.0)), step_x = std::max(1, g.PxX(1.0));
    const int rows = (y1 - y0) / step_y + 1, columns = (x1 - x0) / step_x + 1;
    const int first_y = step_y * kFirstPassEvery, first_x = step_x * kFirstPassEvery;
    std::vector<uint8_t> grid;
    std::vector<int> hits;

    // Columns: the first pass on every fourth sample row, read along the rows.
    for (int y = y0; y <= y1; y += first_y)
        for (int x = x0; x <= x1; ++x) grid.push_back(g.At<kChannels>(x, y));
    for (int i : LinesApart(grid, width, nx)) {
        const uint8_t* line = g.Row(y0) + static_cast<std::ptrdiff_t>(x0 + i) * kChannels;
        if (IsStreak(rows, nx, [&](int k, int dx) {
                return GreyView::Level<kChannels>(line + k * step_y * g.stride + dx * kChannels);
            }))
            hits.push_back(x0 + i);
    }
    Collect(hits, true, 25.4 / g.dpi_x, x0 - g.PxX(3.0), &streaks);

    // Rows: the first pass on every fourth sample column, gathered row by row.
    const int first_columns = (x1 - x0) / first_x + 1;
    grid.assign(static_cast<std::size_t>(first_columns) * height, 0);
    for (int i = 0; i < height; ++i)
        for (int k = 0; k < first_columns; ++k)
            grid[static_cast<std::size_t>(k) * height + i] =
                g.At<kChannels>(x0 + k * first_x, y0 + i);
    hits.clear();
    for (int i : LinesApart(grid, height, ny)) {
        const uint8_t* line = g.Row(y0 + i) + static_cast<std::ptrdiff_t>(x0) * kChannels;
        if (IsStreak(columns, ny, [&](int k, int dy) {
                return GreyView::Level<kChannels>(line + k * step_x * kChannels + dy * g.stride);
            }))
            hits.push_back(y0 + i);
    }
    Collect(hits, false, 25.4 / g.dpi_y, y0 - g.PxY(3.0), &streaks);
    return streaks;
}

template <int kChannels>
std::optional<double> InkEdgeWidthIn(const GreyView& g, const Outline& o, int min_contrast) {
    const int step_y = std::max(1, g.PxY(1.0));
    double widths = 0;
    long edges = 0;
    const int last = o.inner_x1 - kReach - 1;
    for (int y = o.inner_y0; y <= o.inner_y1; y += step_y) {
        auto contrast_at = [&](int x) {
            return std::abs(g.At<kChannels>(x + kReach, y) - g.At<kChannels>(x - kReach, y));
        };
        int previous = 0, block_end = 0;
        for (int x = o.inner_x0 + kReach + 1; x <= last; ++x) {
            // Most of a line is paper: a block without strong contrast is passed over
            // whole, in one branch-free test; a block with some is read pixel by pixel.
            if (x > block_end && x + kSkipBlock - 1 <= last) {
                int strongest = 0;
                for (int k = 0; k < kSkipBlock; ++k)
                    strongest = std::max(strongest, contrast_at(x + k));
                block_end = x + kSkipBlock - 1;
                if (strongest < min_contrast) {
                    x = block_end;
                    previous = contrast_at(x);
                    continue;
                }
            }
            const int contrast = contrast_at(x);
            if (contrast < min_contrast || contrast < previous) {
                previous = contrast;
                continue;
            }
            // The first pixel of a plateau of strong contrast: the edge's middle lies
            // within reach. Its width: the contrast over the steepest one-pixel step.
            const int next = contrast_at(x + 1);
            previous = contrast;
            if (next > contrast) continue;
            int steepest = 1;
            for (int k = -kReach; k < kReach; ++k)
                steepest = std::max(
                    steepest, std::abs(g.At<kChannels>(x + k + 1, y) - g.At<kChannels>(x + k, y)));
            widths += static_cast<double>(contrast) / steepest;
            ++edges;
            x += kReach;  // one count per edge
            previous = 0;
        }
    }
    if (edges == 0) return std::nullopt;
    return g.MmX(widths / edges);
}

}  // namespace

ToneStats MeasureTone(const GreyView& g, const Outline& o) {
    if (!HasInside(o)) return {};
    return WithLayout(g, [&](auto layout) { return MeasureToneIn<decltype(layout)::value>(g, o); });
}

std::vector<Streak> FindStreaks(const GreyView& g, const Outline& o) {
    if (!HasInside(o)) return {};
    return WithLayout(g, [&](auto layout) { return FindStreaksIn<decltype(layout)::value>(g, o); });
}

double WidestInkEdgeMm(const GreyView& g) {
    return g.MmX(2 * kReach);
}

std::optional<double> InkEdgeWidthMm(const GreyView& g, const Outline& o, int min_contrast) {
    if (!HasInside(o)) return std::nullopt;
    return WithLayout(g, [&](auto layout) {
        return InkEdgeWidthIn<decltype(layout)::value>(g, o, min_contrast);
    });
}

}  // namespace kx72::checks
