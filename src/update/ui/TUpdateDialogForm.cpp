/*
 * Shows the course of an update in a log list with a progress bar and three buttons, whose clicks
 * are passed to callbacks set by the owner. A log line is kept as one string, the number of its
 * kind, a semicolon and the text; log builds it and lbDrawItem, called through the list's
 * delegate, takes it apart to choose colours and alignment. The buttons start disabled and the
 * owner switches them with UstawBtn as the work proceeds. Close requests are ignored, and Escape
 * acts as a click on bbAnuluj.
 */
#include "update/ui/TUpdateDialogForm.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "common/ui/RysujTekst.h"
#include "common/ui/TPF_InfoForm.h"
#include "common/ui/TZuThread.h"
#include "storage/ui/TZuDataStorageXml.h"

namespace velmora {

namespace {

// How each kind of line looks; an invalid colour means the list's own.
struct Wyglad {
    QColor tekst;
    QColor tlo;
    bool pogrubiony;
    bool wSrodku;
};

const QColor kCzerwony(0xFF, 0x00, 0x00);
const QColor kNiebieski(0x00, 0x00, 0xFF);
const QColor kGranatowy(0x00, 0x00, 0x80);
const QColor kBordowy(0x80, 0x00, 0x00);
const QColor kBialy(0xFF, 0xFF, 0xFF);

// Indexed by the TLogTyp value, so the rows must stand in the order of the enum.
const Wyglad kWyglad[] = {
    {{}, {}, false, false},          // lNorm
    {kCzerwony, {}, true, true},     // lBlad
    {kNiebieski, {}, true, true},    // lJestAkt
    {kNiebieski, {}, true, false},   // lJestAkt_Plik
    {kNiebieski, {}, true, false},   // lJestAkt_UpdSize
    {kGranatowy, {}, false, false},  // aJestAkt_ChangeLog
    {kBialy, kCzerwony, true, true}, // lJestAkt_Ukr_Info
    {kBordowy, {}, true, true},      // lJestAkt_Ukr
    {kBordowy, {}, true, false},     // lJestAkt_Ukr_Plik
    {kBordowy, {}, true, false},     // lJestAkt_Ukr_UpdSize
    {kBordowy, {}, false, false},    // aJestAkt_Ukr_ChangeLog
    {{}, {}, true, true},            // lBrakAkt
    {{}, {}, true, false},           // lInfoAfterAkt
};
// Catches a kind added without its row, or the reverse, but not two rows that changed places.
static_assert(std::size(kWyglad) == TUpdateDialogForm::lInfoAfterAkt + 1);

// Appended by one log method and looked for at the line's end by another, so both must use this
// constant.
const QString kOK = QStringLiteral("OK");

// Hands painting and row height to the form. The form is also the Qt parent, so the delegate goes
// no later than the form it points to.
class TRysowanieLogu : public QStyledItemDelegate {
public:
    explicit TRysowanieLogu(TUpdateDialogForm* form) : QStyledItemDelegate(form), m_form(form) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        m_form->lbDrawItem(*painter, index.row(), option.rect);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The width of 1 asks for no room, as the list has no horizontal scroll bar; only the
        // height counts.
        return QSize(1, m_form->ItemHeight());
    }

private:
    TUpdateDialogForm* m_form;
};

} // namespace

// --- TPasekPostepu ---

TPasekPostepu::TPasekPostepu(QWidget* parent) : QWidget(parent) {}

void TPasekPostepu::SetProgress(int pos) {
    // std::clamp needs an upper bound not below the lower one; SetMaxValue keeps m_max at zero or
    // more.
    pos = std::clamp(pos, 0, m_max);
    if (pos == m_pos) return;
    m_pos = pos;
    update();
}

// Lowering the maximum pulls the position down with it: at position 80, a new maximum of 50 gives
// 50, a full bar.
void TPasekPostepu::SetMaxValue(int max) {
    m_max = std::max(max, 0);
    m_pos = std::min(m_pos, m_max);
    update();
}

void TPasekPostepu::paintEvent(QPaintEvent*) {
    if (m_max <= 0 || m_pos <= 0) return;
    QPainter p(this);
    // Multiplied before dividing to keep the fraction, and in 64 bits because the product can
    // exceed an int: width 500 at position 5,000,000 already gives 2,500,000,000.
    const int w = static_cast<int>(static_cast<long long>(width()) * m_pos / m_max);
    p.fillRect(0, 0, w, height(), kNiebieski);
}

// --- TUpdateDialogForm ---

TUpdateDialogForm::TUpdateDialogForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("UpdateDialogForm"));
    setWindowTitle(QStringLiteral("Aktualizacja programu"));
    {
        QFont f(QStringLiteral("Tahoma"));
        f.setStyleHint(QFont::SansSerif);
        f.setPixelSize(11);
        setFont(f);
    }

    auto* uklad = new QVBoxLayout(this);
    uklad->setContentsMargins(8, 8, 8, 8);
    uklad->setSpacing(0);

    lb = new QListWidget(this);
    lb->setObjectName(QStringLiteral("lb"));
    // Without focus here, key presses go to the buttons or the window, and both routes handle
    // Escape.
    lb->setFocusPolicy(Qt::NoFocus);
    // The list may measure one row and use its height for all, which holds because sizeHint
    // returns the same value for each.
    lb->setUniformItemSizes(true);
    lb->setSelectionMode(QAbstractItemView::SingleSelection);
    lb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lb->setItemDelegate(new TRysowanieLogu(this));
    {
        QFont f(QStringLiteral("Courier New"));
        f.setStyleHint(QFont::TypeWriter);
        f.setPixelSize(11);
        lb->setFont(f);
    }
    uklad->addWidget(lb);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kWysokoscPanelu);
    uklad->addWidget(Panel1);

    gPostep = new TPasekPostepu(Panel1);
    gPostep->setObjectName(QStringLiteral("gPostep"));
    gPostep->setGeometry(0, 0, kSzerokosc, 5);

    bbAktualizuj = new QPushButton(QStringLiteral("Aktualizuj"), Panel1);
    bbAktualizuj->setObjectName(QStringLiteral("bbAktualizuj"));
    {
        QFont f = bbAktualizuj->font();
        f.setBold(true);
        bbAktualizuj->setFont(f);
    }
    bbAktualizuj->setGeometry(0, 9, kSzerokosc, 32);
    bbCofnij = new QPushButton(QStringLiteral("Cofnij ostatnią aktualizację"), Panel1);
    bbCofnij->setObjectName(QStringLiteral("bbCofnij"));
    bbCofnij->setGeometry(0, 45, 386, 32);
    bbAnuluj = new QPushButton(QStringLiteral("Przerwij"), Panel1);
    bbAnuluj->setObjectName(QStringLiteral("bbAnuluj"));
    bbAnuluj->setGeometry(kSzerokosc - 133, 45, 133, 32);
    for (QPushButton* b : {bbAktualizuj, bbCofnij, bbAnuluj}) {
        b->setAutoDefault(false);
        // A focused button receives key presses before the window does, so Escape has to be caught
        // on the buttons as well.
        b->installEventFilter(this);
    }
    // Resizing the panel is what triggers UlozPanel; no layout manages the controls inside it.
    Panel1->installEventFilter(this);

    // The callbacks are tested at the click, so they can be set after construction or left empty.
    connect(bbAktualizuj, &QPushButton::clicked, this, [this] {
        if (OnAktualizuj) OnAktualizuj(this);
    });
    connect(bbAnuluj, &QPushButton::clicked, this, [this] {
        if (OnAnuluj) OnAnuluj(this);
    });
    connect(bbCofnij, &QPushButton::clicked, this, [this] { bbCofnijClick(); });

    ZuDS = new TZuDataStorageXml(this);
    ZuDS->setObjectName(QStringLiteral("ZuDS"));
    ZuDS->SetAktywny(false);
    ZuDS->SetAutoSekcja(false);
    ZuDS->SetSekcja(QStringLiteral("UpdateDialogForm"));
    ZuDS->SetPrzesunOknoJesliZaEkranem(true);
    ZuDS->SetTylkoPierwszeShow(true);
    ZuDS->SetZachowajPozFormy(true);
    ZuDS->SetZachowajSizeFormy(true);
    ZuDS->SetZachowajSkaleFormy(true);
    ZuDS->SetMainDataStorage(false);
    ZuDS->SetDoAlwaysOnZmianaSkali(true);
    // Recomputes the row height from the base value 16 each time the storage calls back, not from
    // the current height, so scaling doesn't accumulate.
    ZuDS->AfterCzytajWsz = [this](TZuStorage* s) { SetItemHeight(s->SkalaFormy_Skaluj(16, true)); };

    // The extra 16 is the layout's margin of 8 on both sides, which leaves kSzerokosc by kWysokosc
    // for the contents.
    resize(kSzerokosc + 16, kWysokosc + 16);

    // FormCreate
    UstawNaWierzchu(this, true);
    UstawBtn(false, false, false);
    gPostep->SetProgress(0);
}

TUpdateDialogForm::~TUpdateDialogForm() = default;

// Heights below 1 become 1. The list has already placed its rows, so a changed height needs a new
// layout to show.
void TUpdateDialogForm::SetItemHeight(int h) {
    h = std::max(h, 1);
    if (h == m_wysokoscWiersza) return;
    m_wysokoscWiersza = h;
    lb->doItemsLayout();
}

// The text may contain semicolons, since only the first one separates. Making the new line current
// moves the selection along with the log.
void TUpdateDialogForm::log(const QString& s, TLogTyp typ) {
    lb->addItem(QString::number(static_cast<int>(typ)) + QLatin1Char(';') + s);
    lb->setCurrentRow(lb->count() - 1);
    lb->scrollToBottom();
}

// Appending at the end leaves the kind number in front intact, so the line keeps its look.
void TUpdateDialogForm::log_DodajOKDoLast() {
    if (lb->count() == 0) return;
    QListWidgetItem* it = lb->item(lb->count() - 1);
    it->setText(it->text() + kOK);
}

// "0;Plik OK" becomes "0;Plik Błąd". A last line without the OK ending stays as it is, so a second
// call changes nothing, and the kind, hence the colour, is kept.
void TUpdateDialogForm::log_UsunOK_DodajErr() {
    if (lb->count() == 0) return;
    QListWidgetItem* it = lb->item(lb->count() - 1);
    QString t = it->text();
    if (!t.endsWith(kOK)) return;
    t.chop(kOK.size());
    it->setText(t + QStringLiteral("Błąd"));
}

void TUpdateDialogForm::UstawBtn(bool bAktualizuj, bool bAnuluj, bool bCofnij) {
    bbAktualizuj->setEnabled(bAktualizuj);
    bbAnuluj->setEnabled(bAnuluj);
    bbCofnij->setEnabled(bCofnij);
}

void TUpdateDialogForm::UstawBtnAktText(const QString& tekst) { bbAktualizuj->setText(tekst); }

void TUpdateDialogForm::bbCofnijClick() {
    if (!OnCofnij) return;
    // The question must not hide behind the topmost window.
    UstawNaWierzchu(this, false);
    const bool tak = PytajTak(QStringLiteral("Czy chcesz cofnąć zmiany wywołane ostatnią aktualizacją?"), nullptr,
                              QStringLiteral("Potwierdzenie"));
    // Tested again because the callback may be cleared while the question is open.
    if (tak && OnCofnij) OnCofnij(this);
    // Restored after either answer.
    UstawNaWierzchu(this, true);
}

// "7;a;b" gives kind 7 and the text "a;b". A prefix that is no number or lies outside the table
// falls back to kind 0, which keeps the table access in range; a line with no semicolon is drawn
// whole as kind 0.
void TUpdateDialogForm::lbDrawItem(QPainter& painter, int index, const QRect& rect) const {
    const QListWidgetItem* it = lb->item(index);
    if (!it) return;
    const QString t = it->text();
    const qsizetype sep = t.indexOf(QLatin1Char(';'));
    int typ = 0;
    QString tekst = t;
    if (sep >= 0) {
        bool ok = false;
        typ = t.left(sep).toInt(&ok);
        if (!ok || typ < 0 || typ >= static_cast<int>(std::size(kWyglad))) typ = 0;
        tekst = t.mid(sep + 1);
    }
    const Wyglad& w = kWyglad[typ];
    // A selected line looks like any other: the selection only scrolls.
    const QPalette& pal = lb->palette();
    QFont f = lb->font();
    f.setBold(w.pogrubiony);
    // The view uses the same painter for other rows, so the font and pen set here must not leak
    // out.
    painter.save();
    painter.setFont(f);
    painter.fillRect(rect, w.tlo.isValid() ? w.tlo : pal.color(QPalette::Base));
    painter.setPen(w.tekst.isValid() ? w.tekst : pal.color(QPalette::Text));
    RysujTekst(painter, rect, tekst, w.wSrodku ? 1 : 0, 1, 2, 2, true);
    painter.restore();
}

void TUpdateDialogForm::closeEvent(QCloseEvent* event) {
    // No close box: the window goes when the update's worker is done with it.
    event->ignore();
}

void TUpdateDialogForm::UlozPanel() {
    // Anchors: the bar and the first button follow the panel's width, the
    // second row keeps "Przerwij" at the right edge and stretches "Cofnij".
    const int w = Panel1->width();
    gPostep->setGeometry(0, gPostep->y(), w, gPostep->height());
    // The left offset is repeated on the right; the lower limit of 0 avoids a negative width in a
    // very narrow panel.
    bbAktualizuj->setGeometry(bbAktualizuj->x(), bbAktualizuj->y(), std::max(w - 2 * bbAktualizuj->x(), 0),
                              bbAktualizuj->height());
    // Moved first, because the width of bbCofnij is measured up to its new position. At panel
    // width 520 it lands at 520 - 133 = 387, and bbCofnij gets 387 - 1 - 0 = 386.
    bbAnuluj->move(w - bbAnuluj->width(), bbAnuluj->y());
    bbCofnij->resize(std::max(bbAnuluj->x() - 1 - bbCofnij->x(), 0), bbCofnij->height());
}

// Escape is consumed even while bbAnuluj is disabled. Going through click() takes the same path to
// OnAnuluj as the mouse.
void TUpdateDialogForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (bbAnuluj->isEnabled()) bbAnuluj->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The resize event is only observed and still reaches the panel.
bool TUpdateDialogForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel1 && event->type() == QEvent::Resize) {
        UlozPanel();
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Key preview: Escape answers "Przerwij" wherever the focus is.
        if (bbAnuluj->isEnabled()) bbAnuluj->click();
        // Consumes the key, so that one press isn't handled again by keyPressEvent and doesn't
        // click twice.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
