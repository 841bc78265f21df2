/*
 * Measures pauses with the steady clock and gathers times reported by other engine code in
 * process-wide running totals.
 */
#include "scanner_lib/engine/engine_clock.h"

#include <time.h>

#include <atomic>
#include <thread>

namespace kx72 {
namespace {
// Atomic because the scan and document threads add to them concurrently; each total is exact, but
// a snapshot reads them one after another.
std::atomic<int64_t> pause_total_us{0};
std::atomic<int64_t> transfer_total_us{0};
std::atomic<int64_t> process_total_us{0};
std::atomic<int64_t> worker_cpu_total_us{0};
}  // namespace

void EnginePause(int ms) {
    const auto start = EngineClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Adds the measured time, since a sleep may last longer than requested.
    pause_total_us +=
        std::chrono::duration_cast<std::chrono::microseconds>(EngineClock::now() - start).count();
}

EngineTimes EngineTimesSoFar() {
    return EngineTimes{pause_total_us.load(), transfer_total_us.load(), process_total_us.load(),
                       worker_cpu_total_us.load()};
}

void AddTransferTime(int64_t us) {
    transfer_total_us += us;
}

void AddProcessTime(int64_t us) {
    process_total_us += us;
}

void AddWorkerCpuTime(int64_t us) {
    worker_cpu_total_us += us;
}

int64_t ThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 2 s and 5500 ns give 2000005; the division drops the rest.
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace kx72
