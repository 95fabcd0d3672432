#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace velmora::platform {

void AdviseLargeBuffer([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    // Only the huge pages that lie wholly inside the buffer: the memory
    // around it may belong to other allocations.
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (bytes < kHugePage || last <= first) return;
    // A system without transparent huge pages refuses the advice; the buffer
    // then fills page by page as before.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

} // namespace velmora::platform
