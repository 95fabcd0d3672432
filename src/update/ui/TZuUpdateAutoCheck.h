#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>

#include "update/TZuUpdate.h"

class QTimer;

namespace velmora {

class TZuThread;

// Looks for a new version without any window: on demand and every
// IntervalMin minutes it runs the client's check on a worker, tells its host
// when an update is available and, when the host (or AutoUpdate) wants it,
// downloads and prepares the update on a second worker, so that it is
// installed when the program ends.
//
// The client serves one user at a time: a check finds it busy (the update
// dialog works) and is skipped; the download after a check takes the
// client over from that check without letting it go in between.
class TZuUpdateAutoCheck : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool AutoUpdate READ AutoUpdate WRITE SetAutoUpdate)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(int IntervalMin READ IntervalMin WRITE SetIntervalMin)
    Q_PROPERTY(bool DisableAfterInfo READ DisableAfterInfo WRITE SetDisableAfterInfo)

public:
    using TOnUpdateAvailable = std::function<void(TZuUpdateAutoCheck* sender, bool& Download)>;
    using TOnUpdateEnd = std::function<void(TZuUpdateAutoCheck* sender, bool OK)>;

    explicit TZuUpdateAutoCheck(QObject* owner = nullptr);
    // Interrupts the client and waits for the workers.
    ~TZuUpdateAutoCheck() override;

    TZuUpdate* ZuUpdate() const { return m_FZuUpdate; }
    void SetZuUpdate(TZuUpdate* u) { m_FZuUpdate = u; }
    bool AutoUpdate() const { return m_FAutoUpdate; }
    void SetAutoUpdate(bool v) { m_FAutoUpdate = v; }
    bool Enabled() const;
    void SetEnabled(bool v);
    int IntervalMin() const;
    void SetIntervalMin(int minuty);
    bool DisableAfterInfo() const { return m_FDisableAfterInfo; }
    void SetDisableAfterInfo(bool v) { m_FDisableAfterInfo = v; }
    bool JestUpdate() const { return m_FJestUpdate; }

    TOnUpdateAvailable OnUpdateAvailable;
    TOnUpdateEnd OnUpdateEnd;

    void CheckForNewVersionNow();
    void DownloadUpdate();
    bool Running() const;
    // Ends the running workers at once (the client is interrupted, an
    // interrupted download arms nothing). Only on the main thread.
    void Zakoncz();

    QTimer* Timer() const { return m_FTimer; }

private:
    void Sprawdzanie();
    void Pobieranie();
    void UruchomPobieranie(TZajecieUpdate zajecie);

    TZuUpdate* m_FZuUpdate = nullptr;
    TZuThread* m_FCheckThread = nullptr;
    TZuThread* m_FDownloadThread = nullptr;
    QTimer* m_FTimer = nullptr;
    std::atomic<bool> m_FJestUpdate{false};
    std::atomic<bool> m_FAutoUpdate{false};
    std::atomic<bool> m_FDisableAfterInfo{true};
    // The client as the check hands it to its download.
    std::mutex m_lock;
    TZajecieUpdate m_przekazane;
};

} // namespace velmora
