/*
 * Holds the About window's settings between showings and runs the window modally. Show builds a
 * new form, lets it fill itself from this component through Ustaw, and deletes it when its loop
 * ends. The form and the host panel are held by QPointer, because either may be destroyed
 * elsewhere first.
 */
#include "common/ui/about/TZuOrlimAboutDialog.h"

#include "common/Tpf_GlobalProgramInfo.h"
#include "common/ui/about/AboutConfig.h"
#include "common/ui/about/TOrlimAboutForm.h"
#include "platform/FileSystem.h"
#include "velmora/BuildConfig.h"

namespace velmora {

TZuOrlimAboutDialog::TZuOrlimAboutDialog(QObject* owner) : QObject(owner) {
    m_FPF_WersjaPliku = TPF_WersjaPliku{};
    CzytajWersjePliku(platform::ExecutablePath(), m_FPF_WersjaPliku);
    SetNazwaProgramu_Auto(true);
}

// Deleting the form here covers destruction while Show is still in its modal loop.
TZuOrlimAboutDialog::~TZuOrlimAboutDialog() { delete m_FForma.data(); }

void TZuOrlimAboutDialog::Loaded() { SetNazwaProgramu_Auto(m_FNazwaProgramu_Auto); }

void TZuOrlimAboutDialog::SetNazwaProgramu(const QString& value) {
    // While the automatic name is on, the passed value is ignored; switch it off first to set a
    // name of one's own.
    if (m_FNazwaProgramu_Auto)
        m_FNazwaProgramu = QString::fromStdU16String(ProgramInfo().NazwaProgramu());
    else
        m_FNazwaProgramu = value;
}

void TZuOrlimAboutDialog::SetNazwaProgramu_Auto(bool value) {
    m_FNazwaProgramu_Auto = value;
    if (value) m_FNazwaProgramu = QString::fromStdU16String(ProgramInfo().NazwaProgramu());
}

void TZuOrlimAboutDialog::SetPanelUser(QWidget* value) {
    if (value == m_FPanelUser) return;
    // The panel given up gets Qt's default width limits back, otherwise it would stay fixed at 209
    // pixels in its host.
    if (m_FPanelUser) {
        m_FPanelUser->setMinimumWidth(0);
        m_FPanelUser->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_FPanelUser = value;
    if (m_FPanelUser) {
        m_FPanelUser->setFixedWidth(209);
    }
}

void TZuOrlimAboutDialog::Show() {
    // One window at a time: a form still open from an earlier Show is deleted first, and that
    // call's own pointer then turns null.
    delete m_FForma.data();
    // Owned by the application, not by the host window, and freed here
    // whatever happens while it is shown. The modal loop may outlive this
    // component (its host destroyed meanwhile), which then has already freed
    // the window.
    QPointer<TZuOrlimAboutDialog> ja(this);
    QPointer<TOrlimAboutForm> forma(new TOrlimAboutForm(nullptr));
    m_FForma = forma;
    const auto sprzataj = [&] {
        // Both pointers are checked by their current state: deleting a null form does nothing, and
        // m_FForma is written only if the component still exists.
        delete forma.data();
        if (ja) m_FForma = nullptr;
    };
    try {
        forma->Ustaw(this);
        forma->exec();
    } catch (...) {
        sprzataj();
        throw;
    }
    sprzataj();
}

void TZuOrlimAboutDialog::Close() {
    // Only closes the form; deleting it is left to Show once exec returns.
    if (m_FForma) m_FForma->close();
}

QString DaneProducenta::Firma() { return QStringLiteral("Orlim"); }
QString DaneProducenta::Email() { return QString::fromUtf8(VELMORA_MAKER_MAIL); }
QString DaneProducenta::Www() { return QString::fromStdU16String(VELMORA_MAKER_WEB); }
QString DaneProducenta::WwwUrl() { return QStringLiteral("http://") + Www(); }
QString DaneProducenta::Ulica() { return QString::fromUtf8(VELMORA_MAKER_STREET); }
QString DaneProducenta::KodIMiasto() { return QString::fromUtf8(VELMORA_MAKER_TOWN); }
QString DaneProducenta::Telefon() { return QString::fromUtf8(VELMORA_MAKER_PHONE); }

} // namespace velmora
