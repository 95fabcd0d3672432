#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <atomic>

#include "common/TZuEventList.h"

class QLabel;
class QPushButton;

namespace velmora {

class TZuPanel;
class TZuThread;
class TZuDataStorageXml;

// A small borderless window that shows a short text over the active window
// and goes away by itself: it fades in, stays, and fades out, animated by its
// own worker so the main window stays responsive. It takes no focus and no
// input (unless the interrupt button is offered).
//
// The window deletes itself after closing. Its worker is always ended before
// the window goes: on close, on destruction, and when the application quits
// (ZamknijWszystkie runs on aboutToQuit).
class TPF_InfoForm : public QWidget {
    Q_OBJECT

public:
    explicit TPF_InfoForm(QWidget* parent = nullptr);
    ~TPF_InfoForm() override;

    void UstawTekst(const QString& tekst);
    void DodajTekst(const QString& tekst);
    // A negative time keeps the window until Ukryj.
    void ZacznijAnim(int czasShowMS);
    void UstawPozycjeNaDoleFormy();
    void Pokaz();
    void Ukryj();

    bool Przerwano() const { return m_przerwano.load(); }
    bool DoFadeIn() const { return m_doFadeIn; }
    void SetDoFadeIn(bool v) { m_doFadeIn = v; }
    bool DoFadeOut() const { return m_doFadeOut; }
    void SetDoFadeOut(bool v) { m_doFadeOut = v; }
    bool MoznaPrzerwac() const;
    void SetMoznaPrzerwac(bool value);

    // The current opacity step, 0..255 (255 when blending is off).
    int Przezroczystosc() const { return m_alpha.load(); }
    bool Widoczne() const { return m_widoczne; }

    TZuPanel* PanelMain;
    QLabel* LabelMain;
    QPushButton* bbPrzerwij;
    TZuDataStorageXml* ZuDS;
    TZuThread* ZuThAuto;

    // Pop-ups alive right now, and a way to end them all at once (their
    // workers first).
    static int LiczbaOtwartych();
    static void ZamknijWszystkie();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void bbPrzerwijClick();
    void ZakonczWatek();
    void UkladPanelu();
    void UstawAlpha(int alpha, bool blending);
    void ZuThAutoExecute2(const TZuEventHandle& doTerminateEvent);

    int m_czasShow = 0;
    TZuEventHandle m_stopEvent;
    std::atomic<bool> m_przerwano{false};
    std::atomic<bool> m_doFadeIn{true};
    std::atomic<bool> m_doFadeOut{true};
    std::atomic<int> m_alpha{255};
    bool m_widoczne = false;
    bool m_skalaZastosowana = false;
    QString m_tekst;
};

// Shows a self-closing pop-up with the text for czasShowMS (negative: until
// hidden) and returns at once. The pointer is only for whoever wants to
// watch it; the pop-up deletes itself.
TPF_InfoForm* PokazInfo(const QString& tekst, int czasShowMS);

// A modal Yes/No box with the question icon; owner null means the
// application's main window, an empty caption means "Potwierdzenie".
QMessageBox::StandardButton PytajTakNie(const QString& tekst, QWidget* owner = nullptr,
                                        const QString& caption = QString());
bool PytajTak(const QString& tekst, QWidget* owner = nullptr, const QString& caption = QString());

} // namespace velmora
