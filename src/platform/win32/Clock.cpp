/*
 * Gives the millisecond tick count, which wraps after about 49.7 days, and local time.
 */
#include "platform/Clock.h"

#include <windows.h>

namespace velmora::platform {

std::uint32_t SystemTickCount() { return static_cast<std::uint32_t>(GetTickCount()); }

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

} // namespace velmora::platform
