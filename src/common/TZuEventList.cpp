/*
 * Provides events that stay set until reset, waits on one or several of them, and a list that
 * finds events by numeric id. All events share one mutex and one condition variable, so a wait can
 * test several flags as one consistent state; each Set wakes the waiters to test their own
 * condition again. The list guards its entries with a separate lock and hands out shared handles,
 * waiting on them only after that lock is released.
 */
#include "common/TZuEventList.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace velmora {

namespace {

// A local static is built on first use, so events in global objects can use it whatever the
// initialisation order.
std::mutex& HubLock() {
    static std::mutex lock;
    return lock;
}

std::condition_variable& HubChanged() {
    static std::condition_variable cv;
    return cv;
}

// Waits under the shared lock until pred() holds or the time runs out; the
// predicate is checked once more at the end, so a zero time is a poll.
template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lock, int ms, Pred pred) {
    // A negative time means no limit.
    if (ms < 0) {
        HubChanged().wait(lock, pred);
        return true;
    }
    return HubChanged().wait_for(lock, std::chrono::milliseconds(ms), pred);
}

} // namespace

void TZuEvent::Set() {
    {
        // The flag changes under the lock, so a waiter cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> guard(HubLock());
        m_signalled = true;
    }
    // Must wake everyone: with one condition variable for all events, notify_one could pick a
    // thread waiting for a different event.
    HubChanged().notify_all();
}

void TZuEvent::Reset() {
    std::lock_guard<std::mutex> guard(HubLock());
    m_signalled = false;
}

bool TZuEvent::IsSet() const {
    std::lock_guard<std::mutex> guard(HubLock());
    return m_signalled;
}

bool TZuEvent::Wait(int ms) const {
    std::unique_lock<std::mutex> lock(HubLock());
    // The flag is left set after a successful wait, so later waiters pass too until Reset.
    return WaitUntil(lock, ms, [this] { return m_signalled; });
}

// Returns the lowest index that is set, or 0 when waitAll is met; -1 means timeout or unusable
// input. With waitAll the flags must all be set at the same moment.
int CzekajNaZdarzenia(const std::vector<const TZuEvent*>& events, bool waitAll, int ms) {
    if (events.empty() || events.size() > kMaxCzekanie) return -1;
    if (std::any_of(events.begin(), events.end(), [](const TZuEvent* e) { return e == nullptr; })) return -1;
    int found = -1;
    // Reads m_signalled directly because the lock is already held; IsSet would lock the same
    // non-recursive mutex again.
    auto ready = [&] {
        if (waitAll) {
            if (std::all_of(events.begin(), events.end(), [](const TZuEvent* e) { return e->m_signalled; })) {
                found = 0;
                return true;
            }
            return false;
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->m_signalled) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(HubLock());
    return WaitUntil(lock, ms, ready) ? found : -1;
}

bool CzekajNaZdarzenie(int ms, const TZuEventHandle& handle) {
    if (!handle) return true;
    return CzekajNaZdarzenia({handle.get()}, false, ms) == 0;
}

bool Czekaj(int ms) {
    TZuEvent never;
    // No other thread can reach this local event, so the wait serves as a pause. Negative times
    // become 0, as Wait would take them as unlimited.
    never.Wait(ms < 0 ? 0 : ms);
    return false;
}

// Handles already given out stay valid, but the next use of an id creates a new event unconnected
// to the old one.
void TZuEventList::UsunWszystkie() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_list.clear();
}

// Search and insertion share one lock, so two threads asking for a new id get the same event. Even
// a plain query through GetEvent adds an entry, unset.
TZuEventHandle TZuEventList::Find(std::uint16_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Entry& e : m_list)
        if (e.id == id) return e.event;
    m_list.push_back({id, std::make_shared<TZuEvent>(false)});
    return m_list.back().event;
}

bool TZuEventList::GetEvent(std::uint16_t id) { return Find(id)->IsSet(); }

void TZuEventList::SetEvent(std::uint16_t id, bool value) {
    TZuEventHandle e = Find(id);
    if (value)
        e->Set();
    else
        e->Reset();
}

TZuEventHandle TZuEventList::GetEventHandle(std::uint16_t id) { return Find(id); }

void TZuEventList::SetAllExcept(const std::vector<std::uint16_t>& exceptIds, bool value) {
    // Handles are copied first so that m_lock is free while the events are changed. Ids not yet in
    // the list are not created.
    std::vector<TZuEventHandle> chosen;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Entry& e : m_list)
            if (std::find(exceptIds.begin(), exceptIds.end(), e.id) == exceptIds.end()) chosen.push_back(e.event);
    }
    for (const TZuEventHandle& e : chosen) {
        if (value)
            e->Set();
        else
            e->Reset();
    }
}

void TZuEventList::SetAll() { SetAllExcept({}, true); }
void TZuEventList::ResetAll() { SetAllExcept({}, false); }
void TZuEventList::SetAll(const std::vector<std::uint16_t>& exceptIds) { SetAllExcept(exceptIds, true); }
void TZuEventList::ResetAll(const std::vector<std::uint16_t>& exceptIds) { SetAllExcept(exceptIds, false); }

std::int32_t TZuEventList::WaitIds(const std::vector<std::uint16_t>& ids, int ms, bool waitAll) {
    if (ids.empty() || ids.size() > kMaxCzekanie) return -1;
    // The handles are held for the whole wait, so UsunWszystkie on another
    // thread cannot pull an event away from under the waiter.
    std::vector<TZuEventHandle> held;
    std::vector<const TZuEvent*> events;
    held.reserve(ids.size());
    for (std::uint16_t id : ids) {
        held.push_back(Find(id));
        events.push_back(held.back().get());
    }
    int pos = CzekajNaZdarzenia(events, waitAll, ms);
    // Turns the position back into an id: for ids {7, 9} with only 9 set, position 1 gives 9. With
    // waitAll the result is the first id.
    return pos < 0 ? -1 : static_cast<std::int32_t>(ids[static_cast<std::size_t>(pos)]);
}

bool TZuEventList::Wait(const std::vector<std::uint16_t>& ids, int ms, bool waitAll) {
    // Compared with -1 because 0 is a valid id.
    return WaitIds(ids, ms, waitAll) != -1;
}

std::int32_t TZuEventList::Wait(const std::vector<std::uint16_t>& ids, int ms) { return WaitIds(ids, ms, false); }

// The argument's type selects the overload: a bool waits without a time argument and reports
// success, an int is a time and yields an id.
bool TZuEventList::Wait(const std::vector<std::uint16_t>& ids, bool waitAll) {
    return WaitIds(ids, kCzekajBezLimitu, waitAll) != -1;
}

std::int32_t TZuEventList::Wait(const std::vector<std::uint16_t>& ids) { return WaitIds(ids, kCzekajBezLimitu, false); }

std::size_t TZuEventList::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_list.size();
}

} // namespace velmora
