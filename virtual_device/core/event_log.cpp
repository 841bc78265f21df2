/*
 * Writes each event as one line stamped with local time, holding the lock from the clock reading
 * to the flush so that lines keep their order.
 */
#include <chrono>
#include <ctime>

#include "virtual_device/core/device_service.h"

namespace kx72::virt {

void EventLog::Line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!out_) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // Keeps only the part below a second: 1234005 ms gives 5, printed as .005.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::fprintf(out_, "%02d:%02d:%02d.%03d %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
                 static_cast<int>(ms), text.c_str());
    std::fflush(out_);
}

}  // namespace kx72::virt
