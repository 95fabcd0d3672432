/*
 * Tests a component that runs its handler on a worker thread, and the functions that carry a call
 * from a worker to the main thread. Execute starts the worker, Terminate signals a stop event that
 * the handler can wait on, and WaitFor blocks until the worker ends. A worker's main-thread call
 * blocks until it has run there, so the main thread must serve it from WaitFor, the event loop or
 * the destructor. Handlers capture test locals by reference, so the worker has to end before those
 * locals go.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "common/ui/TZuThread.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The thread that owns the application object counts as the main one.
bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

TEST(ZuThread, ExecuteTwiceStartsOneWorker) {
    TZuThread th;
    std::atomic<int> starts{0}, runs{0};
    th.OnStart = [&](TZuThread*) { ++starts; };
    th.OnExecute2 = [&](TZuThread*, const TZuThread::TSynchProc&, const TZuThread::TTerminatedFunc&,
                        const TZuEventHandle& stop) {
        ++runs;
        // Keeps the worker alive so that the second Execute meets a running one. Terminate ends
        // the wait early; the limit keeps a lost signal from hanging the test.
        stop->Wait(5000);
    };
    th.Execute();
    th.Execute();
    EXPECT_TRUE(th.Running());
    EXPECT_FALSE(th.Terminated());
    // With true, Terminate returns only after the worker has ended, so the state and the counters
    // below are final.
    th.Terminate(true);
    EXPECT_FALSE(th.Running());
    EXPECT_TRUE(th.Terminated()) << "no worker means terminated";
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(runs.load(), 1);

    // The component runs a new worker once the previous one has ended.
    th.Execute();
    th.Terminate(true);
    EXPECT_EQ(runs.load(), 2);
}

TEST(ZuThread, IdleComponentIgnoresWaitForAndTerminate) {
    TZuThread th;
    int breaks = 0;
    th.OnBreak = [&](TZuThread*) { ++breaks; };
    const auto start = Clock::now();
    th.WaitFor();
    th.Terminate(false);
    th.Terminate(true);
    EXPECT_LT(MsSince(start), 500);
    EXPECT_EQ(breaks, 0);
    // With no worker running, Terminate leaves the stop event unset and does not call OnBreak.
    EXPECT_FALSE(th.OnDoTerminateEvent()->IsSet());
}

TEST(ZuThread, AnErrorInOnStartLeavesTheComponentIdle) {
    TZuThread th;
    std::atomic<int> runs{0};
    th.OnStart = [](TZuThread*) { throw std::runtime_error("start"); };
    th.OnExecute = [&](TZuThread*, const TZuThread::TSynchProc&) { ++runs; };
    // OnStart runs inside Execute, and its error reaches the caller before the handler has run.
    EXPECT_THROW(th.Execute(), std::runtime_error);
    EXPECT_FALSE(th.Running());
    const auto start = Clock::now();
    th.WaitFor();
    EXPECT_LT(MsSince(start), 500);

    // The failed start must not block the component: with the throwing handler removed, the same
    // object runs a worker normally.
    th.OnStart = nullptr;
    th.Execute();
    th.WaitFor();
    EXPECT_EQ(runs.load(), 1);
} // the destructor does not wait for the worker that never started

TEST(ZuThread, TerminateWakesAHandlerWaitingOnTheDoTerminateEvent) {
    TZuThread th;
    std::atomic<bool> sawTerminated{false};
    int breaks = 0;
    th.OnBreak = [&](TZuThread*) {
        ++breaks;
        EXPECT_TRUE(OnMainThread()) << "OnBreak runs on the caller of Terminate";
    };
    th.OnExecute2 = [&](TZuThread*, const TZuThread::TSynchProc&, const TZuThread::TTerminatedFunc& terminated,
                        const TZuEventHandle& stop) {
        // A long wait: only the event can end it in time.
        CzekajNaZdarzenie(10000, stop);
        sawTerminated = terminated();
    };
    th.Execute();
    // Gives the worker time to enter its wait, so that Terminate has to wake it rather than be
    // noticed beforehand.
    QTest::qWait(30);
    const auto start = Clock::now();
    th.Terminate(true);
    EXPECT_LT(MsSince(start), 2000) << "the handler wakes on the event at once";
    EXPECT_TRUE(sawTerminated.load());
    // A plain int is enough, because OnBreak runs on the thread that calls Terminate.
    EXPECT_EQ(breaks, 1);
    EXPECT_TRUE(th.OnThreadEndEvent()->IsSet());
}

// The deadlock case: a worker blocks in a main-thread call while the main
// thread waits for that worker. WaitFor serves the call, so both finish.
TEST(ZuThread, MainThreadWaitForServesTheWorkersMainThreadCalls) {
    TZuThread th;
    // These plain locals need no lock: the main thread writes them while the worker is blocked in
    // its call or has already finished.
    std::vector<std::int32_t> synchData;
    bool synchOnMain = false, terminateOnMain = false, callOnMain = false;
    int terminates = 0;
    th.OnSynchProc = [&](TZuThread* sender, std::int32_t data) {
        synchData.push_back(data);
        synchOnMain = OnMainThread();
        EXPECT_EQ(sender->SynchProcData(), data);
    };
    th.OnTerminate = [&](TZuThread*) {
        ++terminates;
        terminateOnMain = OnMainThread();
    };
    th.OnExecute = [&](TZuThread*, const TZuThread::TSynchProc& synch) {
        // Returns only after OnSynchProc has run on the main thread, which is why the values
        // arrive as 7, 8.
        synch(7);
        WykonajWWatkuGlownym(TProcedureRef([&] { callOnMain = OnMainThread(); }));
        synch(8);
    };
    th.Execute();
    th.WaitFor(); // no event loop runs here: only WaitFor can serve the calls
    EXPECT_FALSE(th.Running());
    EXPECT_EQ(synchData, (std::vector<std::int32_t>{7, 8}));
    EXPECT_TRUE(synchOnMain);
    EXPECT_TRUE(callOnMain);
    // OnTerminate is queued after the thread-end event; the event loop runs it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminates == 1; }, 2000));
    EXPECT_TRUE(terminateOnMain);
}

TEST(ZuThread, ErrorInTheHandlerEndsTheWorkerQuietly) {
    TZuThread th;
    // OnTerminate will now run on the worker instead of being queued to the main thread, so the
    // values it writes are atomic.
    th.SetOnTerminateSynch(false);
    std::atomic<int> terminates{0};
    std::atomic<bool> terminateOnWorker{false};
    th.OnTerminate = [&](TZuThread*) {
        terminateOnWorker = !OnMainThread();
        ++terminates;
    };
    th.OnExecute = [](TZuThread*, const TZuThread::TSynchProc&) { throw std::runtime_error("boom"); };
    th.Execute();
    th.WaitFor();
    EXPECT_FALSE(th.Running());
    // WaitFor may return before OnTerminate has run, so the count is polled instead of read at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminates.load() == 1; }, 2000));
    EXPECT_TRUE(terminateOnWorker.load()) << "OnTerminateSynch off: OnTerminate runs on the worker";
}

TEST(MainThreadCalls, RunAtOnceOnTheMainThreadAndCarryErrorsBackToTheWorker) {
    EXPECT_TRUE(CzyWatekGlowny());
    QVariant got;
    // Already on the main thread, so the call runs directly and the value is there when it
    // returns.
    WykonajWWatkuGlownym([&](const QVariant& v) { got = v; }, QVariant(42));
    EXPECT_EQ(got.toInt(), 42);

    struct Counter {
        int n = 0;
        void Inc() { ++n; }
    } counter;

    TZuThread th;
    std::atomic<bool> workerIsMain{true};
    std::string caught;
    QVariant fromWorker;
    // Uses three forms of the call in turn: a function with a QVariant argument, an object with a
    // member function, and a plain procedure that throws.
    th.OnExecute = [&](TZuThread*, const TZuThread::TSynchProc&) {
        workerIsMain = CzyWatekGlowny();
        WykonajWWatkuGlownym([&](const QVariant& v) { fromWorker = v; }, QVariant(QStringLiteral("dane")));
        WykonajWWatkuGlownym(&counter, &Counter::Inc);
        try {
            // The error is thrown on the main thread, carried back and rethrown here, so the
            // worker can catch it by its own type.
            WykonajWWatkuGlownym(TProcedureRef([] { throw std::runtime_error("z głównego"); }));
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    };
    th.Execute();
    // Serves all three calls and waits for the worker's end, after which the plain locals it wrote
    // can be read.
    th.WaitFor();
    EXPECT_FALSE(workerIsMain.load());
    EXPECT_EQ(fromWorker.toString(), QStringLiteral("dane"));
    EXPECT_EQ(counter.n, 1);
    EXPECT_EQ(caught, "z głównego");
}

TEST(MainThreadCalls, EventLoopServesCallsWithoutWaitFor) {
    TZuThread th;
    std::atomic<bool> done{false};
    int ran = 0;
    th.OnExecute = [&](TZuThread*, const TZuThread::TSynchProc&) {
        WykonajWWatkuGlownym(TProcedureRef([&] { ++ran; }));
        done = true;
    };
    th.Execute();
    // Polling this way runs the event loop, which delivers the worker's queued call; a plain sleep
    // here would leave the worker blocked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 2000));
    EXPECT_EQ(ran, 1);
    // The flag and the counter are declared after the component and so are destroyed before it.
    // The worker must be finished by then.
    th.WaitFor();
}

TEST(ZuThread, DestroyingTheComponentEndsItsWorkerFirst) {
    // Declared outside the inner block, because the worker sets it while the component is being
    // destroyed.
    std::atomic<bool> ended{false};
    {
        TZuThread th;
        th.OnExecute2 = [&](TZuThread* sender, const TZuThread::TSynchProc& synch,
                            const TZuThread::TTerminatedFunc& terminated, const TZuEventHandle& stop) {
            while (!terminated()) {
                synch(1); // blocks on the main thread every step
                CzekajNaZdarzenie(10, stop);
            }
            EXPECT_EQ(sender->objectName(), QStringLiteral("ZuTh")); // still alive
            ended = true;
        };
        th.setObjectName(QStringLiteral("ZuTh"));
        th.OnSynchProc = [](TZuThread*, std::int32_t) {};
        th.Execute();
        // Lets the worker go through several steps, with the event loop serving its calls. The
        // block then ends while it is still looping, so the destructor must stop it, serve a call
        // it may be blocked in, and wait for it.
        QTest::qWait(40);
    }
    EXPECT_TRUE(ended.load());
}

TEST(MainThreadCalls, TopmostSwitchKeepsTheWindowWhereItIs) {
    QWidget w;
    w.setGeometry(30, 40, 200, 100);
    w.show();
    // Qt hides a visible window when its flags change, so the switch has to show it again and keep
    // its position and size.
    UstawNaWierzchu(&w, true);
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.geometry(), QRect(30, 40, 200, 100));
    UstawNaWierzchu(&w, false);
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.isVisible());
    // A null window must be accepted; getting past this call is the whole check.
    UstawNaWierzchu(nullptr, true);
}

} // namespace
} // namespace velmora
