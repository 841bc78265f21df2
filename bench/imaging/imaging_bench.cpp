// Imaging steps on a cheque (175 x 80 mm) and the largest document
// (219 x 360 mm), grey and colour, at 200, 300 and 600 dpi. Each benchmark
// times its step and, interleaved in the same loop, a memcpy of the step's
// output bytes; the counter x_memcpy is their ratio. Buffers rotate through a
// pool larger than the caches so that neither runs from cache. Times are the
// thread's CPU time: on a shared machine the wall clock mostly measures the
// other processes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/thread_cpu_clock.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/imaging/convert.h"
#include "scanner_lib/imaging/crop.h"
#include "scanner_lib/imaging/rotate.h"
#include "scanner_lib/imaging/tone_tables.h"

namespace kx72 {
namespace {

using Clock = bench::ThreadCpuClock;
using bench::Seconds;

// Well above the last-level cache; a short run takes one set.
size_t g_pool_bytes = size_t(160) << 20;
constexpr int kMaxSets = 16;

struct Document {
    const char* name;
    int w_mm, h_mm;
};
constexpr Document kDocuments[] = {{"cheque", 175, 80}, {"largest", 219, 360}};
constexpr int kDpis[] = {200, 300, 600};

// The scan resolution the scanner uses (REALVERTICALDPI 0).
void ScanResolution(int dpi, bool colour, int& g, int& h) {
    g = dpi == 200 ? 200 : 300;
    h = dpi == 200 ? 200 : (dpi == 300 ? 300 : 600);
    if (colour) h = dpi == 200 ? 400 : 600;
}

// One set of buffers: raw data, converted image, a second image-sized buffer.
struct Set {
    std::vector<uint8_t> raw, image, other;
};

struct Fixture {
    std::string key;
    int type = 0, g = 0, h = 0, dpi = 0;
    int32_t device_width = 0, width = 0, lines = 0;
    std::vector<Set> sets;
};

void FillPattern(std::vector<uint8_t>& b, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(x >> 24);
    }
}

// The fixture of the running benchmark; rebuilt when the document changes.
Fixture& FixtureFor(const Document& doc, bool colour, int dpi) {
    static std::unique_ptr<Fixture> current;
    const std::string key = std::string(doc.name) + (colour ? "c" : "g") + std::to_string(dpi);
    if (current && current->key == key) return *current;
    current.reset();
    auto f = std::make_unique<Fixture>();
    f->key = key;
    f->type = colour ? IMAGE_COLOUR : IMAGE_GREY_RED;
    f->dpi = dpi;
    ScanResolution(dpi, colour, f->g, f->h);
    f->device_width = static_cast<int32_t>(doc.w_mm * f->g / 25.4);
    const int64_t raw_lines = static_cast<int64_t>(doc.h_mm * f->h / 25.4);
    const int64_t raw_len = colour ? (raw_lines / 4) * 4 * f->device_width  // records of 4 lines
                                   : raw_lines * f->device_width;
    ConversionPlan plan;
    PlanConversion(f->g, dpi, raw_len, f->type, f->device_width, 0, plan);
    f->width = plan.final_width;
    f->lines = plan.final_lines;
    const size_t image_bytes = ImageBytes(plan.final_width, plan.final_lines, f->type);
    const size_t turned_bytes =
        ImageBytes(QuarterTurnWidth(plan.final_lines), plan.final_width, f->type);
    const size_t set_bytes = size_t(raw_len) + plan.output_bytes + turned_bytes;
    const int sets = static_cast<int>(std::min<size_t>(kMaxSets, g_pool_bytes / set_bytes + 1));
    f->sets.resize(sets);
    for (int s = 0; s < sets; ++s) {
        f->sets[s].raw.resize(size_t(raw_len));
        FillPattern(f->sets[s].raw, s + 1);
        f->sets[s].image.resize(std::max(plan.output_bytes, image_bytes));
        f->sets[s].other.resize(std::max(turned_bytes, image_bytes));
        std::memset(f->sets[s].other.data(), 1, f->sets[s].other.size());
    }
    current = std::move(f);
    return *current;
}

// Non-identity tables on every channel (the default curve), so the tone
// step does its full work.
void UseCurveTables() {
    AdjustRecord records[ADJ_COUNT] = {};
    records[ADJ_ALL].mode = 2;
    records[ADJ_ALL].Y1 = records[ADJ_ALL].Y2 = 80;
    records[ADJ_ALL].K1 = records[ADJ_ALL].K2 = records[ADJ_ALL].K3 = 1.5;
    BuildToneTables(records);
}

enum class Step {
    kConvertMirrored,
    kConvertStraight,
    kConvertIdentity,  // mirrored, with the default (identity) tables: no tone work
    kTone,
    kCrop,
    kHalfTurn,
    kQuarterTurn
};

void RunStep(benchmark::State& state, const Document& doc, bool colour, int dpi, Step step) {
    UseCurveTables();
    Fixture& f = FixtureFor(doc, colour, dpi);
    if (step == Step::kConvertIdentity) {
        AdjustRecord identity[ADJ_COUNT] = {};
        BuildToneTables(identity);
    }
    // Every step works on a converted image.
    for (Set& s : f.sets) {
        int32_t w = f.device_width, n = 0;
        ManageImg(0, SIDE_FRONT, f.g, f.h, dpi, int64_t(s.raw.size()), s.raw.data(), s.image.data(),
                  s.image.size(), f.type, w, n, 0);
    }
    const int bpp = BytesPerPixel(f.type);
    // Crop: 3 mm off every side, as the edge searches typically find.
    const int32_t margin = static_cast<int32_t>(3 * dpi / 25.4);
    const int32_t crop_w = ((f.width - 2 * margin) / 4) * 4;
    size_t out_bytes = ImageBytes(f.width, f.lines, f.type);
    if (step == Step::kCrop) out_bytes = ImageBytes(crop_w, f.lines - 2 * margin, f.type);
    if (step == Step::kQuarterTurn)
        out_bytes = ImageBytes(QuarterTurnWidth(f.lines), f.width, f.type);

    Clock::duration step_time{}, copy_time{};
    size_t k = 0;
    for (auto _ : state) {
        Set& s = f.sets[k % f.sets.size()];
        Set& c = f.sets[(k + f.sets.size() / 2) % f.sets.size()];
        ++k;
        const auto t0 = Clock::now();
        int32_t width = f.width, lines = f.lines;
        switch (step) {
            case Step::kConvertMirrored:
            case Step::kConvertStraight:
            case Step::kConvertIdentity:
                width = f.device_width;
                ManageImg(step == Step::kConvertStraight ? 1 : 0, SIDE_FRONT, f.g, f.h, dpi,
                          int64_t(s.raw.size()), s.raw.data(), s.image.data(), s.image.size(),
                          f.type, width, lines, 0);
                break;
            case Step::kTone:
                ApplyToneTables(s.image.data(), width, lines, f.type, SIDE_FRONT);
                break;
            case Step::kCrop: {
                int32_t cut_start = margin, cut_end = margin;
                CropXY(f.type, s.image.data(), width, lines, cut_start, margin, f.width - margin,
                       cut_end);
                break;
            }
            case Step::kHalfTurn:
                TurnHalf(s.other.data(), s.image.data(), width, lines, f.type);
                break;
            case Step::kQuarterTurn:
                TurnQuarter(s.other.data(), s.image.data(), width, lines, f.type, true);
                break;
        }
        const auto t1 = Clock::now();
        std::memcpy(c.other.data(), c.image.data(), out_bytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        step_time += t1 - t0;
        copy_time += t2 - t1;
        state.SetIterationTime(Seconds(t1 - t0));
    }
    state.counters["x_memcpy"] = Seconds(step_time) / Seconds(copy_time);
    state.counters["out_MB"] = double(out_bytes) / (1 << 20);
    state.counters["pool_sets"] = double(f.sets.size());
    (void)bpp;
}

// A very short run (the test suite's smoke run) only proves the steps work:
// it takes the cheque at 200 dpi instead of every document.
bool IsShortRun(int argc, char** argv) {
    const std::string flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(flag, 0) == 0 && std::atof(arg.c_str() + flag.size()) < 0.05) return true;
    }
    return false;
}

void RegisterAll(bool short_run) {
    const std::pair<Step, const char*> steps[] = {
        {Step::kConvertMirrored, "convert_mirrored"},
        {Step::kConvertStraight, "convert_straight"},
        {Step::kConvertIdentity, "convert_identity_tables"},
        {Step::kTone, "tone"},
        {Step::kCrop, "crop"},
        {Step::kHalfTurn, "half_turn"},
        {Step::kQuarterTurn, "quarter_turn"},
    };
    for (const Document& doc : kDocuments) {
        if (short_run && doc.h_mm != kDocuments[0].h_mm) continue;
        for (bool colour : {false, true}) {
            for (int dpi : kDpis) {
                if (short_run && dpi != kDpis[0]) continue;
                for (const auto& [step, name] : steps) {
                    const std::string label = std::string(name) + "/" + doc.name +
                                              (colour ? "/colour/" : "/grey/") +
                                              std::to_string(dpi);
                    benchmark::RegisterBenchmark(
                        label.c_str(),
                        [doc, colour, dpi, step = step](benchmark::State& st) {
                            RunStep(st, doc, colour, dpi, step);
                        })
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kx72

int main(int argc, char** argv) {
    const bool short_run = kx72::IsShortRun(argc, argv);
    if (short_run) kx72::g_pool_bytes = 0;
    kx72::RegisterAll(short_run);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
