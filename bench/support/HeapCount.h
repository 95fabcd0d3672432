#pragma once

// The heap a benchmark program has in use. Linking HeapCount.cpp into a
// program replaces its operators new and delete, every form of them: an
// arena (std::pmr) takes its blocks through the aligned ones. They count the
// bytes in use and the most that was in use at once since the last look.

namespace velmora::bench {

// Bytes in use now, as counted; only differences mean anything.
long long HeapLive() noexcept;
// The most in use at once since the last call, which starts the next peak
// from what is in use then.
long long TakeHeapPeak() noexcept;
// Counting is on from the start. Off, an allocation pays only for the look
// at the switch, so that timed runs are not slowed; what is freed meanwhile
// is not taken off either.
void CountHeap(bool on) noexcept;

} // namespace velmora::bench
