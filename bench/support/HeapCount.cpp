/*
 * Replaces the global operators new and delete with versions that keep a running total of heap
 * bytes and its peak. Every form ends in CountedNew or CountedDelete, which update two atomics
 * shared by all threads; the functions in velmora::bench read them, restart the peak and switch
 * the counting.
 */
#include "HeapCount.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so the counters are ready for allocations made by constructors of other
// static objects.
std::atomic<bool> g_on{true};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// Zero align means plain malloc. posix_memalign accepts no alignment below the pointer size, so 4
// becomes 8 on a 64-bit system; size 0 becomes 1 to get a real block.
void* CountedNew(std::size_t size, std::size_t align = 0) {
    void* p = nullptr;
    if (align == 0) {
        p = std::malloc(size ? size : 1);
    } else if (posix_memalign(&p, std::max(align, sizeof(void*)), size ? size : 1) != 0) {
        p = nullptr;
    }
    if (!p) throw std::bad_alloc();
    if (g_on.load(std::memory_order_relaxed)) {
        // The usable size can be asked for again on delete, so no block needs a header holding its
        // size.
        const auto bytes = static_cast<long long>(malloc_usable_size(p));
        const long long live = g_live.fetch_add(bytes) + bytes;
        long long peak = g_peak.load();
        // A failed exchange reloads peak: with live 900 and peak 800, another thread storing 950
        // ends the loop and 950 stays.
        while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    }
    return p;
}

void CountedDelete(void* p) noexcept {
    if (!p) return;
    // The size must be read before free, after which p is invalid.
    if (g_on.load(std::memory_order_relaxed)) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

} // namespace

namespace velmora::bench {

long long HeapLive() noexcept { return g_live.load(); }

long long TakeHeapPeak() noexcept {
    const long long peak = g_peak.load();
    g_peak.store(g_live.load());
    return peak;
}

// A block allocated while off but freed while on is subtracted without having been added, so
// HeapLive can drop below zero.
void CountHeap(bool on) noexcept { g_on.store(on); }

} // namespace velmora::bench

void* operator new(std::size_t size) { return CountedNew(size); }
void* operator new[](std::size_t size) { return CountedNew(size); }
void* operator new(std::size_t size, std::align_val_t al) { return CountedNew(size, static_cast<std::size_t>(al)); }
void* operator new[](std::size_t size, std::align_val_t al) { return CountedNew(size, static_cast<std::size_t>(al)); }
// free takes blocks from malloc and posix_memalign alike, so the size and alignment passed to the
// other forms can be ignored.
void operator delete(void* p) noexcept { CountedDelete(p); }
void operator delete[](void* p) noexcept { CountedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedDelete(p); }
