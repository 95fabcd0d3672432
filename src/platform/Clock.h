#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// The system's millisecond tick count, with a switch that lets tests fix it,
// and the local time. TickCount and the switch are portable (Clock.cpp);
// SystemTickCount and LocalTime are implemented in posix/Clock.cpp and
// win32/Clock.cpp.

namespace velmora::platform {

// Milliseconds since the system started, wrapping at 2^32 (GetTickCount).
// Returns the fixed value while one is set.
std::uint32_t TickCount();

// The system's own tick count, never the fixed value.
std::uint32_t SystemTickCount();

// The local time of `t` (thread-safe).
std::tm LocalTime(std::time_t t);

// Fixes the value TickCount returns (nullopt: back to the system's). Meant
// for tests; not synchronised with concurrent callers of TickCount.
void SetFixedTickCount(std::optional<std::uint32_t> value);

// Fixes the tick count for one scope.
class ScopedFixedTickCount {
public:
    explicit ScopedFixedTickCount(std::uint32_t value) { SetFixedTickCount(value); }
    ~ScopedFixedTickCount() { SetFixedTickCount(std::nullopt); }
    ScopedFixedTickCount(const ScopedFixedTickCount&) = delete;
    ScopedFixedTickCount& operator=(const ScopedFixedTickCount&) = delete;
};

} // namespace velmora::platform
