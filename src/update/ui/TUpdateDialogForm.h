#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QListWidget;
class QPainter;
class QPushButton;

namespace velmora {

class TZuDataStorageXml;

// The thin progress bar across the top of the update window's button panel:
// a blue bar, no text, no border.
class TPasekPostepu : public QWidget {
    Q_OBJECT

public:
    explicit TPasekPostepu(QWidget* parent = nullptr);
    int Progress() const { return m_pos; }
    void SetProgress(int pos);
    int MaxValue() const { return m_max; }
    void SetMaxValue(int max);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_pos = 0;
    int m_max = 100;
};

// The update log window: every step of an update as one coloured line, the
// progress of the running download, and the user's three decisions. The
// window only reports the buttons; the update dialog's worker decides.
class TUpdateDialogForm : public QWidget {
    Q_OBJECT

public:
    // The kind of a log line; the ordinal is stored with the line.
    enum TLogTyp {
        lNorm,
        lBlad,
        lJestAkt,
        lJestAkt_Plik,
        lJestAkt_UpdSize,
        aJestAkt_ChangeLog,
        lJestAkt_Ukr_Info,
        lJestAkt_Ukr,
        lJestAkt_Ukr_Plik,
        lJestAkt_Ukr_UpdSize,
        aJestAkt_Ukr_ChangeLog,
        lBrakAkt,
        lInfoAfterAkt,
    };

    // The client area at design size, and the button panel's height.
    static constexpr int kSzerokosc = 520;
    static constexpr int kWysokosc = 308;
    static constexpr int kWysokoscPanelu = 81;

    explicit TUpdateDialogForm(QWidget* parent = nullptr);
    ~TUpdateDialogForm() override;

    // Appends "%d;%s" (the kind's ordinal and s) and shows the new line.
    void log(const QString& s, TLogTyp typ);
    void log_DodajOKDoLast();
    void log_UsunOK_DodajErr();
    void UstawBtn(bool bAktualizuj, bool bAnuluj, bool bCofnij);
    void UstawBtnAktText(const QString& tekst);

    // The row height of the log, in pixels.
    int ItemHeight() const { return m_wysokoscWiersza; }
    void SetItemHeight(int h);

    using TNotifyEvent = std::function<void(TUpdateDialogForm* sender)>;
    TNotifyEvent OnCofnij, OnAktualizuj, OnAnuluj;

    // Draws one log line (the list's delegate calls it).
    void lbDrawItem(QPainter& painter, int index, const QRect& rect) const;

    QListWidget* lb = nullptr;
    QWidget* Panel1 = nullptr;
    TPasekPostepu* gPostep = nullptr;
    QPushButton* bbAktualizuj = nullptr;
    QPushButton* bbCofnij = nullptr;
    QPushButton* bbAnuluj = nullptr;
    TZuDataStorageXml* ZuDS = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void bbCofnijClick();
    void UlozPanel();

    int m_wysokoscWiersza = 16;
};

} // namespace velmora
