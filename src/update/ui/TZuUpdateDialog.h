#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

#include "common/TZuEventList.h"
#include "update/TZuUpdate.h"
#include "update/ui/TUpdateDialogForm.h"

namespace velmora {

class TZuThread;

// The interactive update: a worker checks the server, lists what the update
// holds, downloads it with a progress bar and asks whether to install it
// now, cancel it or roll the last update back, all in the log window
// (TUpdateDialogForm). Every window change runs on the main thread; the
// worker waits for the user's decisions on its event list (1 go on, 2 stop,
// 3 roll back). When an update or a rollback is armed it raises
// OnAktualizacjaEnd, on which the program ends so that the finaliser can
// do its work.
//
// The worker holds the update client for its whole run; a periodic check
// still running when the dialog starts is waited for.
class TZuUpdateDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool AutoCloseAfterAkt READ AutoCloseAfterAkt WRITE SetAutoCloseAfterAkt)

public:
    using TNotifyEvent = std::function<void(TZuUpdateDialog* sender)>;

    explicit TZuUpdateDialog(QObject* owner = nullptr);
    // Ends a running worker first (Zakoncz).
    ~TZuUpdateDialog() override;

    TZuUpdate* ZuUpdate() const { return m_FZuUpdate; }
    void SetZuUpdate(TZuUpdate* u) { m_FZuUpdate = u; }
    bool AutoCloseAfterAkt() const { return m_FAutoCloseAfterAkt; }
    void SetAutoCloseAfterAkt(bool v) { m_FAutoCloseAfterAkt = v; }
    TNotifyEvent OnAktualizacjaEnd;

    // Starts the worker unless one runs.
    void Execute();
    bool Running() const;
    // Ends a running worker as "Przerwij" does, at once: the client is
    // interrupted, nothing is installed, and this returns when the worker
    // has ended and its window is gone. Only on the main thread.
    void Zakoncz();

    // The open log window, or null.
    TUpdateDialogForm* Form() const { return m_FForm.data(); }

private:
    void Praca();
    bool SprawdzIPytaj(TZuUpdate& u, bool& rollback, TZajecieUpdate& zajecie);
    void PokazZawartosc(TZuUpdate& u, TUpdateDialogForm::TLogTyp plik, TUpdateDialogForm::TLogTyp zmiany);
    bool CzekajNaStart(TZuUpdate& u, bool& rollback);
    bool CzekajNaKoniecLubCofniecie(TZuUpdate& u);
    void Postep(const TDownloadingFileInfo& info, TDownloadingFilePos pos);
    // The running worker's event list (null when none runs).
    std::shared_ptr<TZuEventList> Zdarzenia() const;

    // Window operations, each carried out on the main thread.
    void log(const QString& s, TUpdateDialogForm::TLogTyp typ);
    // The client's reason for the last failure, when it gives one.
    void logPowod(const TZuUpdate& u);
    void log_DodajOKDoLast();
    void log_UsunOK_DodajErr();
    void UstawBtn(bool a, bool p, bool c);
    void UstawBtnAktText(const QString& tekst);

    TZuUpdate* m_FZuUpdate = nullptr;
    bool m_FAutoCloseAfterAkt = false;
    TZuThread* m_FUpdateThread = nullptr;
    QPointer<TUpdateDialogForm> m_FForm;
    // The worker's event list, while it runs.
    mutable std::mutex m_lock;
    std::shared_ptr<TZuEventList> m_Fev;
    // Progress reports arrive many times a second; only visible changes go
    // to the window.
    int m_ostatniPostep = -1;
    // OnAktualizacjaEnd is running (on the main thread, for the worker).
    bool m_wKoncu = false;
};

} // namespace velmora
