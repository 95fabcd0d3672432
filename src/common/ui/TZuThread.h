#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/TZuEventList.h"

class QWidget;

namespace velmora {

// ---------------------------------------------------------------------------
// Main-thread calls. Every form is synchronous: the caller is blocked until
// the main thread has run the call; on the main thread itself the call runs
// at once. An error thrown by the call on the main thread is thrown again in
// the calling thread.
//
// The calls are queued in a queue of our own, which the main thread drains
// from its event loop and from TZuThread::WaitFor; a main thread that waits
// for a worker therefore keeps serving that worker's calls and cannot
// deadlock with it.

using TProcedureRef = std::function<void()>;
using TVariantProc = std::function<void(const QVariant&)>;
// In C++ a method bound to its object and a closure are the same callable.
using TVariantProcRef = TVariantProc;

bool CzyWatekGlowny();

void WykonajWWatkuGlownym(const TVariantProc& aProc, const QVariant& aData);
void WykonajWWatkuGlownym(const TProcedureRef& aProc);
template <class T>
void WykonajWWatkuGlownym(T* object, void (T::*method)()) {
    WykonajWWatkuGlownym(TProcedureRef([object, method] { (object->*method)(); }));
}

// Runs the main-thread calls queued so far; true when any ran. Only on the
// main thread (elsewhere it does nothing).
bool ObsluzWywolaniaWatkuGlownego();

// Waits up to ms (negative: without limit) until the event is set; true when
// it is. On the main thread the queued main-thread calls are served
// meanwhile, so a worker that needs the main thread can still finish.
bool CzekajObslugujac(const TZuEventHandle& event, int ms);

// One pending main-thread call with a variant argument or none.
class TForceMainThreadHelpClass {
public:
    TForceMainThreadHelpClass(const TVariantProc& aProc, const QVariant& aData);
    explicit TForceMainThreadHelpClass(const TProcedureRef& aProc);
    void DoSynch();

private:
    QVariant m_data;
    TVariantProc m_varProc;
    TProcedureRef m_procRef;
};

// Makes a window topmost (on) or not, without moving, resizing or activating
// anything else. A null window is ignored.
void UstawNaWierzchu(QWidget* window, bool on);

// ---------------------------------------------------------------------------
// Runs one handler on a worker thread and reports start, break and end.
// The component must outlive its worker; its destructor ends a running worker
// (terminate request, then a wait that keeps serving main-thread calls) so
// that a forgotten worker never touches a destroyed component.
class TZuThread : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant UserData READ UserData WRITE SetUserData)
    Q_PROPERTY(bool OnTerminateSynch READ OnTerminateSynch WRITE SetOnTerminateSynch)

public:
    using TSynchProc = std::function<void(std::int32_t data)>;
    using TTerminatedFunc = std::function<bool()>;
    using TOnSynchProc = std::function<void(TZuThread* sender, std::int32_t data)>;
    using TOnExecute = std::function<void(TZuThread* sender, const TSynchProc& synchProc)>;
    using TOnExecute2 = std::function<void(TZuThread* sender, const TSynchProc& synchProc,
                                           const TTerminatedFunc& terminated, const TZuEventHandle& doTerminateEvent)>;
    using TNotifyEvent = std::function<void(TZuThread* sender)>;

    explicit TZuThread(QObject* owner = nullptr);
    ~TZuThread() override;

    // Starts the worker; ignored while one runs. OnStart runs on the caller.
    void Execute();
    // With a worker: OnBreak on the caller, terminate request and the
    // do-terminate event set; with aWaitFor also WaitFor. Idle: nothing.
    void Terminate(bool aWaitFor = false);
    // Waits without limit for the thread-end event, if a worker exists. On
    // the main thread it serves the queued main-thread calls meanwhile.
    void WaitFor();

    // The callable handed to the handlers: runs OnSynchProc on the main
    // thread and blocks the worker until it has run.
    void SynchProc(std::int32_t data);

    bool Terminated() const;
    bool Running() const;
    TZuEventHandle OnDoTerminateEvent() const { return m_doTerminateEvent; }
    TZuEventHandle OnThreadEndEvent() const { return m_threadEndEvent; }
    std::int32_t SynchProcData() const { return m_synchProcData.load(); }

    QVariant UserData() const { return m_userData; }
    void SetUserData(const QVariant& v) { m_userData = v; }
    bool OnTerminateSynch() const { return m_onTerminateSynch; }
    void SetOnTerminateSynch(bool v) { m_onTerminateSynch = v; }

    TOnSynchProc OnSynchProc;
    TNotifyEvent OnStart;
    TOnExecute OnExecute;
    TOnExecute2 OnExecute2;
    TNotifyEvent OnTerminate;
    TNotifyEvent OnBreak;

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> terminateRequested{false};
        TZuEventHandle done = std::make_shared<TZuEvent>(false);
    };
    void Body(const std::shared_ptr<Worker>& worker);
    std::shared_ptr<Worker> Current() const;
    static void WaitServing(const TZuEventHandle& event);
    void JoinFinished(bool all);

    QVariant m_userData;
    bool m_onTerminateSynch = true;
    TZuEventHandle m_threadEndEvent = std::make_shared<TZuEvent>(true);
    TZuEventHandle m_doTerminateEvent = std::make_shared<TZuEvent>(false);
    std::atomic<std::int32_t> m_synchProcData{0};

    mutable std::mutex m_lock;
    std::shared_ptr<Worker> m_thread;               // the running worker, or null
    std::vector<std::shared_ptr<Worker>> m_workers; // every worker not joined yet
};

} // namespace velmora
