// What a duplex document costs the virtual scanner's cameras: both sides of every
// sample document drawn afresh (as before sides were kept, RenderCache with no room)
// against the same sides served by a RenderCache that keeps them. Interleaved pairs
// in one run; reported:
//   fresh_ms_per_doc    CPU time of a document drawn afresh
//   kept_ms_per_doc     the same with kept sides (after the first round)
//   kept_over_fresh     median ratio of the pairs, with its range (min, max)
// Arguments: the resolution (dpi) and 1 for colour.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "virtual_device/scanner/render_cache.h"
#include "virtual_device/scanner/sample_documents.h"

namespace {

using namespace kx72::virt;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Every sample document, both sides; returns the CPU seconds and keeps the bytes alive.
double ScanFeed(RenderCache& cache, const CameraSetup& setup, std::size_t* bytes) {
    const double start = CpuSeconds();
    for (const FeedDocument& d : SampleFeed()) {
        for (int side = 0; side < 2; ++side) {
            CameraSetup s = setup;
            s.mirrored = side == 0;
            const auto picture = SamplePicture(d, side);
            const auto raw = cache.Side(*picture, d.GetNumber("WIDTH_MM", 175),
                                        d.GetNumber("HEIGHT_MM", 80), s);
            *bytes += raw->data.size();
            benchmark::DoNotOptimize(raw->data.data());
        }
    }
    return CpuSeconds() - start;
}

void BM_SampleSides(benchmark::State& state) {
    CameraSetup setup;
    setup.horizontal_dpi = setup.vertical_dpi = static_cast<int>(state.range(0));
    setup.colour = state.range(1) != 0;
    setup.light = setup.colour ? 0xB9 : 0;
    RenderCache fresh(0);  // no room: every side drawn anew
    RenderCache kept;
    std::size_t bytes = 0;
    ScanFeed(kept, setup, &bytes);  // the first round draws
    const double documents = static_cast<double>(SampleFeed().size());
    std::vector<double> ratios;
    double fresh_s = 0, kept_s = 0;
    for (auto _ : state) {
        const double f = ScanFeed(fresh, setup, &bytes);
        const double k = ScanFeed(kept, setup, &bytes);
        fresh_s += f;
        kept_s += k;
        ratios.push_back(k / f);
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = static_cast<double>(ratios.size());
    state.counters["fresh_ms_per_doc"] = fresh_s * 1000 / (n * documents);
    state.counters["kept_ms_per_doc"] = kept_s * 1000 / (n * documents);
    state.counters["kept_over_fresh"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
}

BENCHMARK(BM_SampleSides)
    ->Args({200, 0})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
