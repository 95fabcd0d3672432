#include "platform/Clock.h"

#include <atomic>

namespace velmora::platform {

namespace {
// Bit 32 marks "fixed"; the low 32 bits hold the value.
std::atomic<std::uint64_t> g_fixed{0};
constexpr std::uint64_t kFixedFlag = std::uint64_t{1} << 32;
} // namespace

std::uint32_t TickCount() {
    const std::uint64_t fixed = g_fixed.load(std::memory_order_relaxed);
    if (fixed & kFixedFlag) {
        return static_cast<std::uint32_t>(fixed);
    }
    return SystemTickCount();
}

void SetFixedTickCount(std::optional<std::uint32_t> value) {
    g_fixed.store(value ? (kFixedFlag | *value) : 0, std::memory_order_relaxed);
}

} // namespace velmora::platform
