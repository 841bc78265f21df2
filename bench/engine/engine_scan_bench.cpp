// What `kx72 scan` does per document (kxScan, the two file names, kxEject), on the
// builtin virtual scanner, which answers at once. Reported per document:
//   docs_per_min     throughput
//   pause_ms         the prescribed pauses between exchanges with the device
//                    (50 ms download polls, 25 ms after queuing)
//   transfer_ms      device commands (scan, status, image data)
//   process_ms       the document thread's work (overlaps the device pauses)
//   remainder_ms     the rest of the call: the engine's own work on the call's
//                    thread, waits for the document thread's work included
//   remainder_ratio  remainder_ms over the whole call
//   scan_cpu_ms      CPU time of the calling thread (kxScan, kxGetBuffer, kxEject)
//   worker_cpu_ms    CPU time of the document thread
//   library_cpu_ms   the two together; the builtin virtual scanner runs on a
//                    thread of its own and is not in it
//   minor_faults     page faults of the whole process (virtual scanner included)
//   scan_faults      page faults of the calling thread
//   peak_rss_mb      resident memory growth while the document is scanned
//   rss_over_raw     that growth over the raw buffers the engine maps (both sides)
// Set KX72_BENCH_DOCUMENTS (default 3) for the documents per run, e.g. 100.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "scanner_lib/api/kx72lib.h"
#include "scanner_lib/engine/engine_clock.h"
#include "scanner_lib/link/device_link.h"
#include "scanner_lib/link/scanner_commands.h"

namespace {

long ReadStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return 0;
}

// Starts the peak resident size over from the current size.
void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

int Documents() {
    const char* n = std::getenv("KX72_BENCH_DOCUMENTS");
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

void ScanDocuments(benchmark::State& state, const char* colours) {
    setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    char dir[] = "/tmp/kx72_engine_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr || kxInit(0, "/nonexistent/kx72lib.ini") != 1) {
        state.SkipWithError("no virtual scanner");
        return;
    }
    kxSetParam(37, dir);
    kxSetParam(32, "300");
    kxSetParam(36, colours);
    kxSetParam(33, "5");  // JPEG files, as the README's command writes them
    kxSetParam(34, "5");
    const int documents = Documents();
    const double raw_mb = 2.0 *
                          kx72::RawSideCapacity(kx72::ScanResolutionFor(
                              300, !kx72::IsGreyColours(std::atoi(colours)), false)) /
                          1048576.0;
    double call_s = 0, pause_s = 0, transfer_s = 0, process_s = 0, peak_mb = 0;
    double scan_cpu_s = 0, worker_cpu_s = 0, minor_faults = 0, scan_faults = 0;
    int scanned = 0;
    for (auto _ : state) {
        for (int i = 0; i < documents; ++i) {
            const kx72::EngineTimes before = kx72::EngineTimesSoFar();
            const long rss_before = ReadStatusKb("VmRSS:");
            ResetPeak();
            rusage usage_before{}, thread_before{};
            getrusage(RUSAGE_SELF, &usage_before);
            getrusage(RUSAGE_THREAD, &thread_before);
            const int64_t cpu_before = kx72::ThreadCpuMicros();
            const auto start = std::chrono::steady_clock::now();
            char codeline[128];
            unsigned length = sizeof codeline;
            const int id = kxScan(0, 0, 0, codeline, &length);
            const double call =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long rss_peak = ReadStatusKb("VmHWM:");
            char name[512];
            int bits, height, size = sizeof name;
            kxGetBuffer(id, 1, &bits, &height, &size, name);
            size = sizeof name;
            kxGetBuffer(id, 2, &bits, &height, &size, name);
            kxEject(0, 1, 0);
            const int64_t cpu_after = kx72::ThreadCpuMicros();
            rusage usage_after{}, thread_after{};
            getrusage(RUSAGE_SELF, &usage_after);
            getrusage(RUSAGE_THREAD, &thread_after);
            if (id <= 0) {
                state.SkipWithError("scan failed");
                break;
            }
            const kx72::EngineTimes after = kx72::EngineTimesSoFar();
            call_s += call;
            pause_s += (after.pause_us - before.pause_us) / 1e6;
            transfer_s += (after.transfer_us - before.transfer_us) / 1e6;
            process_s += (after.process_us - before.process_us) / 1e6;
            scan_cpu_s += (cpu_after - cpu_before) / 1e6;
            worker_cpu_s += (after.worker_cpu_us - before.worker_cpu_us) / 1e6;
            minor_faults += double(usage_after.ru_minflt - usage_before.ru_minflt);
            scan_faults += double(thread_after.ru_minflt - thread_before.ru_minflt);
            peak_mb = std::max(peak_mb, (rss_peak - rss_before) / 1024.0);
            ++scanned;
        }
        state.SetIterationTime(call_s);
    }
    kxClose();
    std::system((std::string("rm -rf ") + dir).c_str());
    if (scanned == 0) return;
    state.counters["documents"] = scanned;
    state.counters["docs_per_min"] = scanned * 60.0 / call_s;
    state.counters["call_ms"] = call_s * 1000 / scanned;
    state.counters["pause_ms"] = pause_s * 1000 / scanned;
    state.counters["transfer_ms"] = transfer_s * 1000 / scanned;
    state.counters["process_ms"] = process_s * 1000 / scanned;
    state.counters["remainder_ms"] = (call_s - pause_s - transfer_s) * 1000 / scanned;
    state.counters["remainder_ratio"] = (call_s - pause_s - transfer_s) / call_s;
    state.counters["scan_cpu_ms"] = scan_cpu_s * 1000 / scanned;
    state.counters["worker_cpu_ms"] = worker_cpu_s * 1000 / scanned;
    state.counters["library_cpu_ms"] = (scan_cpu_s + worker_cpu_s) * 1000 / scanned;
    state.counters["minor_faults"] = minor_faults / scanned;
    state.counters["scan_faults"] = scan_faults / scanned;
    state.counters["peak_rss_mb"] = peak_mb;
    state.counters["rss_over_raw"] = peak_mb / raw_mb;
}

void BM_ScanGrey300(benchmark::State& state) {
    ScanDocuments(state, "0");
}
void BM_ScanColour300(benchmark::State& state) {
    ScanDocuments(state, "185");
}

BENCHMARK(BM_ScanGrey300)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanColour300)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
