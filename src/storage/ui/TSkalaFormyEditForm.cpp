/*
 * Lets the user pick the form scale with a slider or three preset buttons and shows the result at
 * once. The slider counts in steps of kSkalaFormyKrok, and its valueChanged signal is the one path
 * by which a choice reaches the label and the storage component. Ustaw has to run before the
 * dialog is shown: it sets the range, remembers the scale to return to and clears m_starting,
 * which until then blocks that path. OK keeps what the preview has applied, while reject puts the
 * remembered scale back.
 */
#include "storage/ui/TSkalaFormyEditForm.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "storage/ui/TGlobalnaSkalaFormy.h"
#include "storage/ui/TZuStorage.h"

namespace velmora {

TSkalaFormyEditForm::TSkalaFormyEditForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SkalaFormyEditForm"));
    setWindowTitle(QStringLiteral("Skalowanie formy"));
    // CustomizeWindowHint switches off the default title bar hints, so the title bar gets only
    // what is listed here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(13);
    setFont(f);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(panel);

    inner->addWidget(new QLabel(QStringLiteral("Ustaw skalę powiększenia okien programu:"), panel));

    auto* row = new QHBoxLayout();
    tbSkala = new QSlider(Qt::Horizontal, panel);
    tbSkala->setObjectName(QStringLiteral("tbSkala"));
    tbSkala->setTickPosition(QSlider::TicksBelow);
    // One slider step is 10 points of scale, so the ticks stand 50 points apart. A page step of 1
    // moves the scale by 10 points; Qt's default of 10 would move it by 100.
    tbSkala->setTickInterval(5);
    tbSkala->setPageStep(1);
    lSkala = new QLabel(panel);
    lSkala->setObjectName(QStringLiteral("lSkala"));
    QFont bold = lSkala->font();
    bold.setBold(true);
    lSkala->setFont(bold);
    // Room for a three-digit value is reserved, so the slider beside the label keeps its width
    // when the text goes from "90%" to "100%".
    lSkala->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("400%")) + 4);
    row->addWidget(tbSkala, 1);
    row->addWidget(lSkala);
    inner->addLayout(row);

    auto* bevel = new QFrame(panel);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    inner->addWidget(bevel);

    auto* quick = new QHBoxLayout();
    auto makeQuick = [&](const char* name, const QString& text, int tag) {
        auto* b = new QPushButton(text, panel);
        b->setObjectName(QLatin1String(name));
        b->setProperty("Tag", tag);
        // An auto-default button becomes the dialog's default while it has the focus, and would
        // take Enter away from OK.
        b->setAutoDefault(false);
        // The handler copies b, because makeQuick and its locals are gone by the time of a click.
        connect(b, &QPushButton::clicked, this, [this, b] { bbSkalaClick(b); });
        quick->addWidget(b);
        return b;
    };
    bb50 = makeQuick("bb50", QStringLiteral("50%"), 50);
    bb100 = makeQuick("bb100", QStringLiteral("100%"), 100);
    bb200 = makeQuick("bb200", QStringLiteral("200%"), 200);
    inner->addLayout(quick);

    auto* note = new QLabel(
        QStringLiteral(
            "Uruchom program ponownie jeśli nie wszystkie elementy graficzne zostały poprawnie przeskalowane."),
        panel);
    note->setObjectName(QStringLiteral("lUwaga"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    QFont noteFont = note->font();
    noteFont.setBold(true);
    note->setFont(noteFont);
    QPalette pal = note->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    note->setPalette(pal);
    inner->addWidget(note);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setDefault(true);
    bbAnuluj = new QPushButton(QStringLiteral("Anuluj"), this);
    bbAnuluj->setObjectName(QStringLiteral("bbAnuluj"));
    bbAnuluj->setAutoDefault(false);
    buttons->addWidget(bbOK);
    buttons->addWidget(bbAnuluj);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(panel);
    outer->addLayout(buttons);
    // The layout holds the dialog at its size hint, so the user cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    connect(tbSkala, &QSlider::valueChanged, this, [this] { tbSkalaChange(); });
    connect(bbOK, &QPushButton::clicked, this, [this] { bbOKClick(); });
    connect(bbAnuluj, &QPushButton::clicked, this, [this] { bbAnulujClick(); });
    m_starting = true;
}

// aZuStor is not owned and must stay alive while the dialog is in use. With null, the global scale
// is shown and slider moves change only the label.
void TSkalaFormyEditForm::Ustaw(TZuStorage* aZuStor) {
    m_zuStor = aZuStor;
    const std::uint16_t skala = aZuStor ? aZuStor->SkalaFormy() : GlobalnaSkalaFormy.Skala();
    m_skalaOld = skala;
    // Setting the range can itself move the slider: a fresh one stands at 0, and the minimum of 5
    // would push it to 5 and preview 50%. A scale of 125 becomes step 12, which would apply 120
    // just by opening the dialog. m_scaleOld keeps the exact 125.
    m_starting = true;
    tbSkala->setMaximum(kSkalaFormyMax / kSkalaFormyKrok);
    tbSkala->setMinimum(kSkalaFormyMin / kSkalaFormyKrok);
    tbSkala->setValue(skala / kSkalaFormyKrok);
    m_starting = false;
    // The label is filled by hand because the slider's handler was blocked above.
    PokazWartosc();
}

void TSkalaFormyEditForm::PokazWartosc() {
    lSkala->setText(QString::asprintf("%d%%", tbSkala->value() * kSkalaFormyKrok));
}

void TSkalaFormyEditForm::tbSkalaChange() {
    if (m_starting) return;
    PokazWartosc();
    if (m_zuStor) m_zuStor->SetSkalaFormy(static_cast<std::uint16_t>(tbSkala->value() * kSkalaFormyKrok));
}

// Goes through the slider, so label and preview follow as they do for a drag: Tag 200 sets step
// 20.
void TSkalaFormyEditForm::bbSkalaClick(QPushButton* b) {
    tbSkala->setValue(b->property("Tag").toInt() / kSkalaFormyKrok);
}

// Nothing is left to apply here; the preview has already set the scale.
void TSkalaFormyEditForm::bbOKClick() { accept(); }

void TSkalaFormyEditForm::bbAnulujClick() { reject(); }

void TSkalaFormyEditForm::reject() {
    // The scale goes back before QDialog::reject ends the dialog, so code waiting for the dialog
    // finds the old value in place.
    if (m_zuStor) m_zuStor->SetSkalaFormy(m_skalaOld);
    QDialog::reject();
}

void TSkalaFormyEditForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimized
    // window; the dialog then stays where the user put it.
    if (!event->spontaneous()) {
        QWidget* main = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w) && w->isVisible()) main = w;
        // A main window at (100, 100) of 800 x 600 has its center at (499, 399); a dialog of 400 x
        // 200 has (199, 99), so it moves to (300, 300).
        if (main) move(main->geometry().center() - rect().center());
    }
}

// Enter and Escape become clicks on the two buttons, so keyboard and mouse share one path, and
// QDialog does not handle these keys a second time.
void TSkalaFormyEditForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        bbOK->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        bbAnuluj->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace velmora
