#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

// Wait without a time limit, for every wait of this unit that takes a time in
// milliseconds.
constexpr int kCzekajBezLimitu = -1;

// A manual-reset event: once set it stays set, and every waiter wakes, until
// somebody resets it. Standard C++ only, so the core can use it too.
//
// All events of the process share one lock and one condition variable. That
// makes a wait on several events at once (any-of or all-of) a plain predicate
// wait, at the price of waking every waiter on each change; the program has a
// handful of events, so that price is nothing.
class TZuEvent {
public:
    explicit TZuEvent(bool signalled = false) : m_signalled(signalled) {}
    TZuEvent(const TZuEvent&) = delete;
    TZuEvent& operator=(const TZuEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was (or became) signalled within ms; a negative ms
    // waits without limit.
    bool Wait(int ms) const;

private:
    friend int CzekajNaZdarzenia(const std::vector<const TZuEvent*>& events, bool waitAll, int ms);
    bool m_signalled; // guarded by the shared lock
};

// The handle by which events are passed around; the holder keeps the event
// alive even when the list that created it forgets it.
using TZuEventHandle = std::shared_ptr<TZuEvent>;

// Waits on several events together for at most ms (negative: no limit).
// Any-of: the position of the first signalled event in the order given;
// all-of: 0 once every event is signalled. -1 on a time-out, on an empty
// list, on a null entry or on more than kMaxCzekanie events.
constexpr std::size_t kMaxCzekanie = 64;
int CzekajNaZdarzenia(const std::vector<const TZuEvent*>& events, bool waitAll, int ms);

// True unless the wait timed out; so also true when there is nothing to wait
// on (a null handle counts as a failed wait).
bool CzekajNaZdarzenie(int ms, const TZuEventHandle& handle);

// Sleeps ms milliseconds on a fresh event that nobody signals. Always false.
bool Czekaj(int ms);

// Manual-reset events addressed by 16-bit IDs. An entry is created the first
// time any operation names its ID. The list is used from the main thread and
// from a worker at the same time, so lookup and creation take the list's lock;
// the waits themselves do not hold it.
class TZuEventList {
public:
    TZuEventList() = default;
    TZuEventList(const TZuEventList&) = delete;
    TZuEventList& operator=(const TZuEventList&) = delete;

    void UsunWszystkie();

    bool GetEvent(std::uint16_t id);
    void SetEvent(std::uint16_t id, bool value);
    TZuEventHandle GetEventHandle(std::uint16_t id);

    void SetAll();
    void ResetAll();
    void SetAll(const std::vector<std::uint16_t>& exceptIds);
    void ResetAll(const std::vector<std::uint16_t>& exceptIds);

    // The ID at the position the wait reports (the first ID for an all-of
    // wait), or -1 on a time-out, a failure or an empty list. Waits do not
    // reset the events.
    bool Wait(const std::vector<std::uint16_t>& ids, int ms, bool waitAll);
    std::int32_t Wait(const std::vector<std::uint16_t>& ids, int ms);
    bool Wait(const std::vector<std::uint16_t>& ids, bool waitAll);
    std::int32_t Wait(const std::vector<std::uint16_t>& ids);

    std::size_t Count() const;

private:
    struct Entry {
        std::uint16_t id;
        TZuEventHandle event;
    };
    TZuEventHandle Find(std::uint16_t id); // creates the entry; takes the lock
    void SetAllExcept(const std::vector<std::uint16_t>& exceptIds, bool value);
    std::int32_t WaitIds(const std::vector<std::uint16_t>& ids, int ms, bool waitAll);

    mutable std::mutex m_lock;
    std::vector<Entry> m_list;
};

} // namespace velmora
