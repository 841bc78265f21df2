// The image checks' cost, as ratios measured in the same run:
//   Side/<dpi>/<grey|colour>   every check of one side; x_memcpy is its CPU time over a
//                              memcpy of the side's bytes (the target: at most 10)
//   Document/<dpi>/<grey|colour>  what --checks adds to one scanned document: both sides
//                              copied out of the library (kxGetBuffer) and checked;
//                              added_cpu_ms, to set beside the scan's own CPU per document
//                              (engine_scan_bench's library_cpu_ms)
// Times are the thread's CPU time: on a shared machine the wall clock mostly measures
// the other processes. Buffers rotate through a pool larger than the caches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/thread_cpu_clock.h"
#include "tests/document_checks/checks_harness.h"

namespace kx72::test {
namespace {

using Clock = bench::ThreadCpuClock;
using bench::Seconds;

constexpr std::size_t kPoolBytes = std::size_t(96) << 20;

// Copies of one generated side (a cheque with a folded corner, so that every check does
// its full work), enough of them to leave the caches.
struct Pool {
    ChequeImage image;
    std::vector<std::vector<uint8_t>> copies;
    std::vector<uint8_t> target;
};

const Pool& PoolFor(int dpi, bool colour) {
    static std::unique_ptr<Pool> pool;
    static int key = 0;
    if (pool && key == dpi * 2 + colour) return *pool;
    pool = std::make_unique<Pool>();
    key = dpi * 2 + colour;
    ChequeRecipe recipe;
    recipe.dpi = dpi;
    recipe.colour = colour;
    recipe.defects.fold_corner = 2;
    recipe.defects.fold_along_mm = recipe.defects.fold_across_mm = 12;
    recipe.defects.skew_deg = 0.4;
    pool->image = MakeCheque(recipe);
    const std::size_t n = std::max<std::size_t>(2, kPoolBytes / pool->image.pixels.size());
    pool->copies.assign(n, pool->image.pixels);
    pool->target.resize(pool->image.pixels.size());
    return *pool;
}

void Side(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(0));
    const bool colour = state.range(1) != 0;
    const Pool& pool = PoolFor(dpi, colour);
    std::unique_ptr<kxcChecks, void (*)(kxcChecks*)> limits(kxcChecksNew(), kxcChecksFree);
    std::vector<uint8_t> target(pool.image.pixels.size());
    kxcFinding findings[KXC_MAX_FINDINGS];
    Clock::duration checks{}, copies{};
    std::size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& source = pool.copies[i++ % pool.copies.size()];
        kxcSide side = pool.image.Side();
        side.pixels = source.data();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(
            kxcCheckDocument(limits.get(), &side, nullptr, findings, KXC_MAX_FINDINGS));
        const auto t1 = Clock::now();
        std::memcpy(target.data(), pool.copies[i++ % pool.copies.size()].data(), target.size());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        checks += t1 - t0;
        copies += t2 - t1;
    }
    state.counters["checks_ms"] = Seconds(checks) * 1000 / static_cast<double>(state.iterations());
    state.counters["memcpy_ms"] = Seconds(copies) * 1000 / static_cast<double>(state.iterations());
    state.counters["x_memcpy"] = Seconds(checks) / std::max(1e-12, Seconds(copies));
}

void Document(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(0));
    const bool colour = state.range(1) != 0;
    const Pool& pool = PoolFor(dpi, colour);
    std::unique_ptr<kxcChecks, void (*)(kxcChecks*)> limits(kxcChecksNew(), kxcChecksFree);
    std::vector<uint8_t> front(pool.image.pixels.size()), rear(pool.image.pixels.size());
    kxcFinding findings[KXC_MAX_FINDINGS];
    Clock::duration added{};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // As kx72 scan --checks does: both sides copied out of the library, then judged.
        std::memcpy(front.data(), pool.copies[i++ % pool.copies.size()].data(), front.size());
        std::memcpy(rear.data(), pool.copies[i++ % pool.copies.size()].data(), rear.size());
        kxcSide f = pool.image.Side(), r = pool.image.Side();
        f.pixels = front.data();
        r.pixels = rear.data();
        benchmark::DoNotOptimize(
            kxcCheckDocument(limits.get(), &f, &r, findings, KXC_MAX_FINDINGS));
        added += Clock::now() - t0;
    }
    state.counters["added_cpu_ms"] =
        Seconds(added) * 1000 / static_cast<double>(state.iterations());
}

BENCHMARK(Side)->ArgsProduct({{200, 300}, {0, 1}})->ArgNames({"dpi", "colour"});
BENCHMARK(Document)->ArgsProduct({{200, 300}, {0, 1}})->ArgNames({"dpi", "colour"});

}  // namespace
}  // namespace kx72::test

BENCHMARK_MAIN();
