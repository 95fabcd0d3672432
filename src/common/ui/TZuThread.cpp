#include "common/ui/TZuThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <deque>

namespace velmora {

namespace {

// Captured while the program's static objects are built, which happens on
// the main thread; used only when no application object exists.
const std::thread::id g_mainThreadId = std::this_thread::get_id();

struct MainThreadCall {
    std::function<void()> fn;
    std::exception_ptr error;
    TZuEvent done;
};

struct MainThreadQueue {
    std::mutex lock;
    std::deque<std::shared_ptr<MainThreadCall>> calls;
    // Signalled while calls wait; a main thread that waits for a worker
    // waits on this too.
    TZuEventHandle pending = std::make_shared<TZuEvent>(false);
};

MainThreadQueue& Queue() {
    static MainThreadQueue queue;
    return queue;
}

void RunOnMainThread(std::function<void()> fn) {
    if (CzyWatekGlowny()) {
        fn();
        return;
    }
    auto call = std::make_shared<MainThreadCall>();
    call->fn = std::move(fn);
    MainThreadQueue& q = Queue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.calls.push_back(call);
        q.pending->Set();
    }
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { ObsluzWywolaniaWatkuGlownego(); }, Qt::QueuedConnection);
    call->done.Wait(kCzekajBezLimitu);
    if (call->error) std::rethrow_exception(call->error);
}

} // namespace

bool CzyWatekGlowny() {
    if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == g_mainThreadId;
}

bool ObsluzWywolaniaWatkuGlownego() {
    if (!CzyWatekGlowny()) return false;
    MainThreadQueue& q = Queue();
    bool ran = false;
    for (;;) {
        std::shared_ptr<MainThreadCall> call;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.calls.empty()) {
                q.pending->Reset();
                return ran;
            }
            call = q.calls.front();
            q.calls.pop_front();
        }
        try {
            call->fn();
        } catch (...) {
            call->error = std::current_exception();
        }
        ran = true;
        // The caller is the last to hold the call, so that an error it
        // rethrows is freed on its own thread. It keeps the call alive until
        // it has seen `done`, and Set touches the call only before that.
        MainThreadCall* c = call.get();
        call.reset();
        c->done.Set();
    }
}

bool CzekajObslugujac(const TZuEventHandle& event, int ms) {
    if (!event) return false;
    if (!CzyWatekGlowny()) return event->Wait(ms);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point koniec = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    TZuEventHandle pending = Queue().pending;
    for (;;) {
        ObsluzWywolaniaWatkuGlownego();
        int zostalo = kCzekajBezLimitu;
        if (ms >= 0) {
            const auto teraz = Clock::now();
            zostalo = teraz >= koniec
                          ? 0
                          : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(koniec - teraz).count());
        }
        const int r = CzekajNaZdarzenia({event.get(), pending.get()}, false, zostalo);
        if (r == 0) return true;
        if (r < 0) return event->IsSet();
    }
}

void WykonajWWatkuGlownym(const TVariantProc& aProc, const QVariant& aData) {
    if (CzyWatekGlowny()) {
        aProc(aData);
        return;
    }
    TForceMainThreadHelpClass help(aProc, aData);
    RunOnMainThread([&help] { help.DoSynch(); });
}

void WykonajWWatkuGlownym(const TProcedureRef& aProc) {
    if (CzyWatekGlowny()) {
        aProc();
        return;
    }
    TForceMainThreadHelpClass help(aProc);
    RunOnMainThread([&help] { help.DoSynch(); });
}

TForceMainThreadHelpClass::TForceMainThreadHelpClass(const TVariantProc& aProc, const QVariant& aData)
    : m_data(aData), m_varProc(aProc) {}

TForceMainThreadHelpClass::TForceMainThreadHelpClass(const TProcedureRef& aProc) : m_procRef(aProc) {}

void TForceMainThreadHelpClass::DoSynch() {
    if (m_varProc)
        m_varProc(m_data);
    else if (m_procRef)
        m_procRef();
}

void UstawNaWierzchu(QWidget* window, bool on) {
    if (!window) return;
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
    // Changing window flags hides a visible window; show it again as it
    // was, without taking the focus and at the same place.
    const bool visible = window->isVisible();
    const QRect geometry = window->geometry();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) {
        const bool had = window->testAttribute(Qt::WA_ShowWithoutActivating);
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->setGeometry(geometry);
        window->show();
        window->setAttribute(Qt::WA_ShowWithoutActivating, had);
    }
}

// ---------------------------------------------------------------------------

TZuThread::TZuThread(QObject* owner) : QObject(owner) {}

TZuThread::~TZuThread() {
    // Handlers that run on the main thread belong to an owner that may be
    // half gone; a worker still running is ended without calling them.
    OnBreak = nullptr;
    OnSynchProc = nullptr;
    OnStart = nullptr;
    if (m_onTerminateSynch) OnTerminate = nullptr;
    if (auto w = Current()) {
        w->terminateRequested = true;
        m_doTerminateEvent->Set();
    }
    JoinFinished(true);
}

std::shared_ptr<TZuThread::Worker> TZuThread::Current() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_thread;
}

bool TZuThread::Running() const { return Current() != nullptr; }

bool TZuThread::Terminated() const {
    auto w = Current();
    return !w || w->terminateRequested.load();
}

void TZuThread::Execute() {
    if (Running()) return;
    JoinFinished(false);
    m_threadEndEvent->Reset();
    m_doTerminateEvent->Reset();
    auto worker = std::make_shared<Worker>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_thread = worker;
        m_workers.push_back(worker);
    }
    try {
        if (OnStart) OnStart(this);
        worker->thread = std::thread([this, worker] { Body(worker); });
    } catch (...) {
        // No worker runs after all: without this rollback the component
        // would count as running for ever and its destructor would wait for
        // a worker that never started.
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_thread == worker) m_thread.reset();
            m_workers.erase(std::remove(m_workers.begin(), m_workers.end(), worker), m_workers.end());
        }
        m_threadEndEvent->Set();
        throw;
    }
}

void TZuThread::Body(const std::shared_ptr<Worker>& worker) {
    TSynchProc synch = [this](std::int32_t data) { SynchProc(data); };
    try {
        if (OnExecute) {
            OnExecute(this, synch);
        } else if (OnExecute2) {
            TTerminatedFunc terminated = [this] { return Terminated(); };
            OnExecute2(this, synch, terminated, m_doTerminateEvent);
        }
    } catch (...) {
        // An error escaping the handler only ends the worker.
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_thread == worker) m_thread.reset();
    }
    m_threadEndEvent->Set();
    try {
        if (m_onTerminateSynch) {
            WykonajWWatkuGlownym(TProcedureRef([this] {
                if (OnTerminate) OnTerminate(this);
            }));
        } else if (OnTerminate) {
            OnTerminate(this);
        }
    } catch (...) {}
    worker->done->Set();
}

void TZuThread::SynchProc(std::int32_t data) {
    if (!Running()) return;
    m_synchProcData = data;
    WykonajWWatkuGlownym(TProcedureRef([this, data] {
        if (OnSynchProc) OnSynchProc(this, data);
    }));
}

void TZuThread::Terminate(bool aWaitFor) {
    auto w = Current();
    if (!w) return;
    if (OnBreak) OnBreak(this);
    w->terminateRequested = true;
    m_doTerminateEvent->Set();
    if (aWaitFor) WaitFor();
}

void TZuThread::WaitFor() {
    if (!Current()) return;
    if (CzyWatekGlowny())
        WaitServing(m_threadEndEvent);
    else
        m_threadEndEvent->Wait(kCzekajBezLimitu);
}

void TZuThread::WaitServing(const TZuEventHandle& event) { CzekajObslugujac(event, kCzekajBezLimitu); }

void TZuThread::JoinFinished(bool all) {
    std::vector<std::shared_ptr<Worker>> toJoin;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (all || (*it)->done->IsSet()) {
                toJoin.push_back(*it);
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : toJoin) {
        if (CzyWatekGlowny())
            WaitServing(w->done);
        else
            w->done->Wait(kCzekajBezLimitu);
        if (w->thread.joinable()) w->thread.join();
    }
}

} // namespace velmora
