/*
 * Checks a list of manual-reset events known by number: entries come into being when first
 * mentioned, are signalled singly or in bulk, and are waited on as any-of or all-of sets with time
 * limits in milliseconds. A wait without a bool argument gives back the satisfied ID or -1, one
 * with a bool argument gives true or false. Each test has its own list, and one test shares it
 * with a second thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/TZuEventList.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates, so up to one millisecond of the real time is lost.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(EventList, AnyOfWaitReportsTheSignalledIdAndDoesNotResetIt) {
    TZuEventList list;
    list.SetEvent(2, true);
    EXPECT_EQ(list.Wait({1, 2, 3}), 2);
    EXPECT_EQ(list.Wait({1, 2, 3}), 2) << "a wait must not reset a manual-reset event";
    EXPECT_TRUE(list.GetEvent(2));
    list.SetEvent(3, true);
    EXPECT_EQ(list.Wait({3, 2}, 0), 3) << "the first signalled ID in the order given";
    list.ResetAll();
    // Nothing is signalled after ResetAll, so this runs out its 20 ms and gives -1; the bool form
    // below reports the same as false.
    EXPECT_EQ(list.Wait({1, 2, 3}, 20), -1);
    EXPECT_FALSE(list.Wait({1, 2, 3}, 0, false));
}

TEST(EventList, EmptyAndOversizedIdListsFailAtOnce) {
    TZuEventList list;
    const auto start = Clock::now();
    EXPECT_EQ(list.Wait({}), -1);
    EXPECT_FALSE(list.Wait({}, true));
    std::vector<std::uint16_t> many(65);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint16_t>(i);
    list.SetAll();
    EXPECT_EQ(list.Wait(many), -1) << "at most 64 events can be waited on together";
    // A wide bound: it only tells a refusal at once from a real wait.
    EXPECT_LT(MsSince(start), 1000);
}

TEST(EventList, UnknownIdIsCreatedUnsignalled) {
    TZuEventList list;
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(list.GetEvent(7));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.GetEventHandle(7), list.GetEventHandle(7));
    EXPECT_EQ(list.Count(), 1u);
    list.UsunWszystkie();
    EXPECT_EQ(list.Count(), 0u);
}

TEST(EventList, AllOfWaitNeedsEveryEventAndReportsTheFirstId) {
    TZuEventList list;
    list.SetEvent(4, true);
    EXPECT_EQ(list.Wait({9, 4}, 20), 4) << "any-of is satisfied by one";
    EXPECT_FALSE(list.Wait({4, 9}, 20, true));
    list.SetEvent(9, true);
    EXPECT_TRUE(list.Wait({4, 9}, 0, true));
    EXPECT_TRUE(list.Wait({9, 4}, true));
}

TEST(EventList, SetAndResetAllSpareTheExceptedIds) {
    TZuEventList list;
    // GetEvent is called for its side effect, so that SetAll finds three unsignalled entries.
    for (std::uint16_t id : {1, 2, 3}) list.GetEvent(id);
    list.SetAll({2});
    EXPECT_TRUE(list.GetEvent(1));
    EXPECT_FALSE(list.GetEvent(2));
    EXPECT_TRUE(list.GetEvent(3));
    list.SetEvent(2, true);
    list.ResetAll({3});
    EXPECT_FALSE(list.GetEvent(1));
    EXPECT_FALSE(list.GetEvent(2));
    EXPECT_TRUE(list.GetEvent(3));
}

TEST(EventList, WaiterOnAnotherThreadWakesWhenTheMainThreadSignals) {
    TZuEventList list;
    // -2 differs from both a valid ID and the -1 of a failed wait.
    std::int32_t got = -2;
    std::thread waiter([&] { got = list.Wait({5, 6}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The waiter created its entries concurrently with this lookup.
    list.SetEvent(6, true);
    // The join must come before got is read, as got is a plain variable written by the other
    // thread.
    waiter.join();
    EXPECT_EQ(got, 6);
}

TEST(EventList, SingleEventWaitAndSleep) {
    auto e = std::make_shared<TZuEvent>(false);
    EXPECT_FALSE(CzekajNaZdarzenie(10, e)) << "a time-out";
    e->Set();
    EXPECT_TRUE(CzekajNaZdarzenie(10, e));
    EXPECT_TRUE(CzekajNaZdarzenie(10, nullptr)) << "a failed wait is not a time-out";

    const auto start = Clock::now();
    EXPECT_FALSE(Czekaj(120));
    const auto waited = MsSince(start);
    EXPECT_GE(waited, 115);
    EXPECT_LT(waited, 2000);
}

} // namespace
} // namespace velmora
