#pragma once

#include <QDialog>
#include <QPointer>

class QFrame;
class QLabel;

namespace velmora {

class TZuKody;
class TZuOrlimAboutDialog;

// The About window: program name and version, the program's icon, the
// maker's logo, addresses and phone number. Created by TZuOrlimAboutDialog
// for each showing. Its layout is fixed in pixels (it is not rescaled).
class TOrlimAboutForm : public QDialog {
    Q_OBJECT

public:
    // Width available to the program name (LabelNazwa); the name's font
    // shrinks until the name fits, but not below kMinNazwaPointSize.
    static constexpr int kNazwaWidth = 161;
    static constexpr int kMinNazwaPointSize = 6;

    explicit TOrlimAboutForm(QWidget* parent = nullptr);
    ~TOrlimAboutForm() override;

    // Fills and arranges the window for the dialog (nothing when null).
    void Ustaw(TZuOrlimAboutDialog* aboutDlg);

    TZuOrlimAboutDialog* AboutDlg() const { return m_FAboutDlg; }

    QFrame* Panel1 = nullptr;
    QLabel* Ikona = nullptr;
    QLabel* LabelNazwa = nullptr;
    QLabel* LabelWersja = nullptr;
    QFrame* Shape1 = nullptr;
    QLabel* Image6 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QLabel* Label20 = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* Label22 = nullptr;
    QLabel* Label23 = nullptr;
    QFrame* ShapePU = nullptr;
    TZuKody* ZuKody1 = nullptr;

    // The handlers of the window, public so that they can be driven alone.
    void Label18Click();
    void Label19Click();
    void ZuKody1EnterPass(QObject* sender, const QString& pass);

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormClose();
    void DopasujRozmiar();

    TZuOrlimAboutDialog* m_FAboutDlg = nullptr;
    QPointer<QWidget> m_FUserPanelOldP; // former parent of the borrowed host panel
    QPointer<QWidget> m_panelPozyczony; // the borrowed host panel itself
};

} // namespace velmora
