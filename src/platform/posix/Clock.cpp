/*
 * Gives a monotonic millisecond count cut to 32 bits, so it wraps to zero about every 49.7 days,
 * and splits times into local calendar fields.
 */
#include "platform/Clock.h"

#include <time.h>

namespace velmora::platform {

std::uint32_t SystemTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

} // namespace velmora::platform
