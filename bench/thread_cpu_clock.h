// The calling thread's CPU time as a std::chrono clock, for benchmarks that set a step's
// time beside a memcpy's measured in the same loop: on a shared machine the wall clock
// mostly measures the other processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace kx72::bench {

struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock, duration>;
    static constexpr bool is_steady = true;
    static time_point now() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

inline double Seconds(ThreadCpuClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace kx72::bench
