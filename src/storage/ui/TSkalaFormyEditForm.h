#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;
class QSlider;

namespace velmora {

class TZuStorage;

// The modal form-scale editor with a live preview: every move of the track
// bar rescales all other windows at once; Anuluj returns them to the scale
// the editor was opened with.
class TSkalaFormyEditForm : public QDialog {
    Q_OBJECT

public:
    explicit TSkalaFormyEditForm(QWidget* parent = nullptr);

    void Ustaw(TZuStorage* aZuStor);

    QSlider* tbSkala;
    QLabel* lSkala;
    QPushButton* bb50;
    QPushButton* bb100;
    QPushButton* bb200;
    QPushButton* bbOK;
    QPushButton* bbAnuluj;

    void reject() override; // Escape and the close box act as Anuluj

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void tbSkalaChange();
    void bbSkalaClick(QPushButton* b);
    void bbOKClick();
    void bbAnulujClick();
    void PokazWartosc();

    TZuStorage* m_zuStor = nullptr;
    bool m_starting = true;
    std::uint16_t m_skalaOld = 100;
};

} // namespace velmora
