// Millisecond ticks for elapsed-time measurements (a monotonic clock, like the
// system tick count: wraps after about 49 days when kept in 32 bits).
#pragma once

#include <chrono>
#include <cstdint>

namespace kx72::platform {

inline uint32_t TickMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace kx72::platform
