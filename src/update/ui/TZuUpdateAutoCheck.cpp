/*
 * Runs silent update checks and downloads on two worker threads, started by a timer or by a call.
 * A check takes a claim on the shared client, stores its result in m_FJestUpdate, asks the host on
 * the main thread whether to download, and on yes moves the claim to the download worker. That
 * worker releases the client before it reports the end. New requests are ignored while either
 * worker runs, and shutdown keeps interrupting the client until both are done.
 */
#include "update/ui/TZuUpdateAutoCheck.h"

#include <QTimer>

#include "common/ui/TZuThread.h"

namespace velmora {

namespace {
constexpr int kMinuta = 60000;
constexpr int kCzekanie = 50;
} // namespace

TZuUpdateAutoCheck::TZuUpdateAutoCheck(QObject* owner) : QObject(owner) {
    m_FTimer = new QTimer(this);
    m_FTimer->setObjectName(QStringLiteral("FTimer"));
    connect(m_FTimer, &QTimer::timeout, this, [this] { CheckForNewVersionNow(); });
    m_FCheckThread = new TZuThread(this);
    m_FCheckThread->SetOnTerminateSynch(false);
    m_FCheckThread->OnExecute = [this](TZuThread*, const TZuThread::TSynchProc&) { Sprawdzanie(); };
    m_FDownloadThread = new TZuThread(this);
    m_FDownloadThread->SetOnTerminateSynch(false);
    m_FDownloadThread->OnExecute = [this](TZuThread*, const TZuThread::TSynchProc&) { Pobieranie(); };
    SetIntervalMin(30);
    m_FTimer->start();
}

TZuUpdateAutoCheck::~TZuUpdateAutoCheck() {
    m_FTimer->stop();
    // The handlers belong to an owner that may be half gone.
    OnUpdateAvailable = nullptr;
    OnUpdateEnd = nullptr;
    Zakoncz();
    // Deleted here and not left to QObject as children, because the handlers use members that
    // would be gone by then.
    delete m_FCheckThread;
    delete m_FDownloadThread;
}

bool TZuUpdateAutoCheck::Enabled() const { return m_FTimer->isActive(); }

void TZuUpdateAutoCheck::SetEnabled(bool v) {
    // Starting a QTimer that already runs would restart its interval, so an unchanged value leaves
    // the timer alone.
    if (v == m_FTimer->isActive()) return;
    if (v)
        m_FTimer->start();
    else
        m_FTimer->stop();
}

int TZuUpdateAutoCheck::IntervalMin() const { return m_FTimer->interval() / kMinuta; }

void TZuUpdateAutoCheck::SetIntervalMin(int minuty) { m_FTimer->setInterval(std::max(minuty, 0) * kMinuta); }

bool TZuUpdateAutoCheck::Running() const { return m_FCheckThread->Running() || m_FDownloadThread->Running(); }

void TZuUpdateAutoCheck::CheckForNewVersionNow() {
    if (Running() || !m_FZuUpdate) return;
    m_FCheckThread->Execute();
}

void TZuUpdateAutoCheck::DownloadUpdate() {
    if (!m_FZuUpdate || !m_FJestUpdate || Running()) return;
    UruchomPobieranie(TZajecieUpdate());
}

// Does not test Running(): the check worker calls this while it is still running itself.
void TZuUpdateAutoCheck::UruchomPobieranie(TZajecieUpdate zajecie) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_przekazane = std::move(zajecie);
    }
    m_FDownloadThread->Execute();
}

void TZuUpdateAutoCheck::Zakoncz() {
    // A check can start the download while this waits, so each pass looks at both workers again.
    while (Running()) {
        if (m_FZuUpdate) m_FZuUpdate->Przerwij();
        const TZuEventHandle koniec =
            m_FCheckThread->Running() ? m_FCheckThread->OnThreadEndEvent() : m_FDownloadThread->OnThreadEndEvent();
        CzekajObslugujac(koniec, kCzekanie);
    }
}

void TZuUpdateAutoCheck::Sprawdzanie() {
    TZuUpdate* u = m_FZuUpdate;
    if (!u) return;
    TZajecieUpdate zajecie(*u);
    // The update dialog works with the client: its check says it all.
    if (!zajecie) return;
    m_FJestUpdate = u->SprawdzAktualizacje(false) == srOK;
    if (!m_FJestUpdate) return;
    bool download = m_FAutoUpdate;
    // The handler may change the local download through the reference, so this call must return
    // before the value is read below.
    WykonajWWatkuGlownym(TProcedureRef([this, &download] {
        if (OnUpdateAvailable) OnUpdateAvailable(this, download);
    }));
    if (download) UruchomPobieranie(std::move(zajecie));
}

void TZuUpdateAutoCheck::Pobieranie() {
    TZuUpdate* u = m_FZuUpdate;
    if (!u) return;
    TZajecieUpdate zajecie;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        zajecie = std::move(m_przekazane);
    }
    // DownloadUpdate() passes an empty claim, so the worker takes its own here; if the client is
    // busy it ends without OnUpdateEnd.
    if (!zajecie) zajecie = TZajecieUpdate(*u);
    if (!zajecie) return;
    const bool ok = u->Aktualizuj();
    zajecie.Zwolnij();
    WykonajWWatkuGlownym(TProcedureRef([this, ok] {
        if (OnUpdateEnd) OnUpdateEnd(this, ok);
        if (ok && m_FDisableAfterInfo) SetEnabled(false);
    }));
}

} // namespace velmora
