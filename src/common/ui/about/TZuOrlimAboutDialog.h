#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "common/TPF_WersjaPliku.h"
#include "common/ui/about/TOrlimAboutForm.h"
#include "common/ui/about/TZuKody.h"

namespace velmora {

// Called after the service code toggled the mode: the new mode, and whether
// the About window closes (in: ZamknijOknoPoKlamerie; out: close it).
using TOnKlamer = std::function<void(QObject* sender, bool trybKlamerowy, bool& zamknijOkno)>;

// The About dialog component. The host keeps one on its window and calls
// Show, which opens the About window modally and frees it afterwards.
class TZuOrlimAboutDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString NazwaProgramu READ NazwaProgramu WRITE SetNazwaProgramu)
    Q_PROPERTY(bool NazwaProgramu_Auto READ NazwaProgramu_Auto WRITE SetNazwaProgramu_Auto)
    Q_PROPERTY(bool ZamknijOknoPoKlamerie READ ZamknijOknoPoKlamerie WRITE SetZamknijOknoPoKlamerie)
    Q_PROPERTY(QString KodTrybu READ KodTrybu WRITE SetKodTrybu)
    Q_PROPERTY(bool TrybKlamerowy READ TrybKlamerowy WRITE SetTrybKlamerowy)

public:
    explicit TZuOrlimAboutDialog(QObject* owner = nullptr);
    ~TZuOrlimAboutDialog() override;

    // The host calls it once its own components exist: the automatic name is
    // taken again from the program identity set before the host was made.
    void Loaded();

    QString NazwaProgramu() const { return m_FNazwaProgramu; }
    void SetNazwaProgramu(const QString& value);
    bool NazwaProgramu_Auto() const { return m_FNazwaProgramu_Auto; }
    void SetNazwaProgramu_Auto(bool value);
    bool ZamknijOknoPoKlamerie() const { return m_FZamknijOknoPoKlamerie; }
    void SetZamknijOknoPoKlamerie(bool value) { m_FZamknijOknoPoKlamerie = value; }
    // The service code, in upper case; empty accepts no code.
    QString KodTrybu() const { return m_FKodTrybu; }
    void SetKodTrybu(const QString& value) { m_FKodTrybu = value; }
    bool TrybKlamerowy() const { return m_FTrybKlamerowy; }
    void SetTrybKlamerowy(bool value) { m_FTrybKlamerowy = value; }

    // The host's own panel shown at the bottom of the About window (not
    // owned; it is lent to the window while it is open).
    QWidget* PanelUser() const { return m_FPanelUser; }
    void SetPanelUser(QWidget* value);

    const TPF_WersjaPliku& WersjaPliku() const { return m_FPF_WersjaPliku; }

    TOnEnterPass OnEnterPass;
    TOnKlamer OnKlamer;

    // Opens the About window modally; returns when it has closed.
    void Show();
    // Closes the open About window, if any, which ends Show.
    void Close();

    // The About window while it is open, else null.
    TOrlimAboutForm* Forma() const { return m_FForma; }

private:
    QString m_FNazwaProgramu;
    bool m_FNazwaProgramu_Auto = true;
    bool m_FTrybKlamerowy = false;
    bool m_FZamknijOknoPoKlamerie = false;
    QPointer<TOrlimAboutForm> m_FForma;
    TPF_WersjaPliku m_FPF_WersjaPliku;
    QPointer<QWidget> m_FPanelUser;
    QString m_FKodTrybu;
};

// The maker's data shown by the About window (build settings).
struct DaneProducenta {
    static QString Firma();
    static QString Email();
    static QString Www();    // host name, as shown
    static QString WwwUrl(); // the address the browser opens
    static QString Ulica();
    static QString KodIMiasto();
    static QString Telefon();
};

} // namespace velmora
