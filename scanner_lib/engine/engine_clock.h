// Time in the scan engine: the fixed pauses of the polling loops go through
// EnginePause, and the engine keeps running totals of the time spent pausing and
// in device transfers, so a benchmark can tell the engine's own work apart.
#pragma once

#include <chrono>
#include <cstdint>

namespace kx72 {

using EngineClock = std::chrono::steady_clock;

// Milliseconds since `start`.
inline int64_t MsSince(EngineClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(EngineClock::now() - start)
        .count();
}

// Sleeps `ms` milliseconds: a prescribed pause between exchanges with the device.
void EnginePause(int ms);

// Totals since the process started, in microseconds.
struct EngineTimes {
    int64_t pause_us = 0;       // spent in EnginePause on the scan call's thread
    int64_t transfer_us = 0;    // spent in device commands of the scan loop
    int64_t process_us = 0;     // spent by the document thread on documents
    int64_t worker_cpu_us = 0;  // CPU time of the document threads that have ended
};
EngineTimes EngineTimesSoFar();
// Adds the time of a device command (scan loop) or of a document's processing.
void AddTransferTime(int64_t us);
void AddProcessTime(int64_t us);
// Adds a document thread's CPU time (when it ends).
void AddWorkerCpuTime(int64_t us);
// CPU time of the calling thread so far, in microseconds.
int64_t ThreadCpuMicros();

// Scope that adds its lifetime to the transfer total.
class TransferTimer {
  public:
    TransferTimer() : start_(EngineClock::now()) {}
    ~TransferTimer() {
        AddTransferTime(
            std::chrono::duration_cast<std::chrono::microseconds>(EngineClock::now() - start_)
                .count());
    }
    TransferTimer(const TransferTimer&) = delete;
    TransferTimer& operator=(const TransferTimer&) = delete;

  private:
    EngineClock::time_point start_;
};

}  // namespace kx72
