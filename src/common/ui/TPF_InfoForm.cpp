/*
 * Shows a short-lived pop-up whose fading and timing run on a worker, while its widgets are
 * changed on the main thread. A caller sets the text, then the position, then starts the
 * animation; the worker fades the window in, waits for the time or for Ukryj, fades it out and
 * asks it to close. Two events steer the worker: one ends it at once, the other only ends the
 * open-ended wait so that the fade-out still runs. Living windows stand in one list, through which
 * all of them are ended when the application quits.
 */
#include "common/ui/TPF_InfoForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <chrono>
#include <cmath>

#include "common/ui/TZuMessageBox.h"
#include "common/ui/TZuPanel.h"
#include "common/ui/TZuThread.h"
#include "storage/ui/TZuDataStorageXml.h"

namespace velmora {

namespace {

constexpr int kMarginesEtykiety = 4;
constexpr int kKrokAlpha = 30;
constexpr int kKrokMs = 50;
constexpr int kOdswiezanieMs = 250;

QList<TPF_InfoForm*>& Otwarte() {
    static QList<TPF_InfoForm*> list;
    return list;
}

// Lines as a string list splits them: at CR, LF or CR LF, with no empty
// last line after a final break; an empty text has no lines.
QStringList Linie(const QString& tekst) {
    QStringList lines;
    QString current;
    // For example "a\r\nb\n" gives "a" and "b", and "a\n\nb" keeps its empty middle line.
    for (qsizetype i = 0; i < tekst.size(); ++i) {
        const QChar c = tekst.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << current;
            current.clear();
            // Skips the LF of a CR LF pair, which would otherwise add an empty line.
            if (c == QLatin1Char('\r') && i + 1 < tekst.size() && tekst.at(i + 1) == QLatin1Char('\n')) ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) lines << current;
    return lines;
}

} // namespace

TPF_InfoForm::TPF_InfoForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("PF_InfoForm"));
    // The window deletes itself on close, so it must be created with new, and a kept pointer is
    // dead after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A pop-up neither keeps the program running nor ends it.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    resize(193, 97);

    PanelMain = new TZuPanel(this);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    PanelMain->SetMyPaint(true);
    QPen pen(Qt::gray);
    pen.setWidth(3);
    PanelMain->SetMyBevelPen(pen);
    PanelMain->SetDefaultDrawing(true);
    PanelMain->SetMyResize(false);
    PanelMain->setFont(QFont(QStringLiteral("Tahoma"), 8));
    PanelMain->setGeometry(0, 0, 193, 97);

    LabelMain = new QLabel(PanelMain);
    LabelMain->setObjectName(QStringLiteral("LabelMain"));
    LabelMain->setAlignment(Qt::AlignCenter);
    LabelMain->setFont(QFont(QStringLiteral("Tahoma"), 8));
    LabelMain->setAttribute(Qt::WA_TranslucentBackground);
    {
        // The window is disabled while it takes no input; its text stays black.
        QPalette pal = LabelMain->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::WindowText, Qt::black);
        LabelMain->setPalette(pal);
    }
    LabelMain->clear();

    bbPrzerwij = new QPushButton(PanelMain);
    bbPrzerwij->setObjectName(QStringLiteral("bbPrzerwij"));
    bbPrzerwij->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    bbPrzerwij->setFixedSize(43, 23);
    bbPrzerwij->hide();
    connect(bbPrzerwij, &QPushButton::clicked, this, [this] { bbPrzerwijClick(); });

    ZuDS = new TZuDataStorageXml(this);
    ZuDS->setObjectName(QStringLiteral("ZuDS"));
    ZuDS->SetAktywny(false);
    ZuDS->SetZachowajPozFormy(false);
    ZuDS->SetZachowajSizeFormy(false);
    ZuDS->SetZachowajSkaleFormy(true);

    ZuThAuto = new TZuThread(this);
    ZuThAuto->setObjectName(QStringLiteral("ZuThAuto"));
    ZuThAuto->SetOnTerminateSynch(true);
    ZuThAuto->OnExecute2 = [this](TZuThread*, const TZuThread::TSynchProc&, const TZuThread::TTerminatedFunc&,
                                  const TZuEventHandle& doTerminateEvent) { ZuThAutoExecute2(doTerminateEvent); };

    // Shared by Ukryj, which sets it, and the worker, which waits on it; nothing here resets it.
    m_stopEvent = std::make_shared<TZuEvent>(false);
    m_alpha = 100; // the design opacity, used when the window does not fade in
    // No input until SetMoznaPrzerwac offers the button.
    setEnabled(false);
    UkladPanelu();

    Otwarte().append(this);
    // One connection serves all windows of the process. Without an application object the flag
    // stays false, and a later window tries again.
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance()) {
        hooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { ZamknijWszystkie(); });
    }
}

TPF_InfoForm::~TPF_InfoForm() {
    // The worker's calls capture this, so it has to end before the members go.
    ZakonczWatek();
    Otwarte().removeAll(this);
}

int TPF_InfoForm::LiczbaOtwartych() { return static_cast<int>(Otwarte().size()); }

void TPF_InfoForm::ZamknijWszystkie() {
    // Works on a copy, because each destructor removes its window from the list being walked.
    const QList<TPF_InfoForm*> all = Otwarte();
    for (TPF_InfoForm* f : all) {
        f->ZakonczWatek();
        delete f;
    }
}

void TPF_InfoForm::ZakonczWatek() {
    if (ZuThAuto && ZuThAuto->Running()) ZuThAuto->Terminate(true);
}

// Fits the children to the panel's current size. At 193 x 97 the label gets 185 x 89 and the 43 x
// 23 button lands at 146, 70, in the lower right corner.
void TPF_InfoForm::UkladPanelu() {
    const int pw = PanelMain->width();
    const int ph = PanelMain->height();
    LabelMain->setGeometry(kMarginesEtykiety, kMarginesEtykiety, std::max(0, pw - 2 * kMarginesEtykiety),
                           std::max(0, ph - 2 * kMarginesEtykiety));
    bbPrzerwij->move(pw - bbPrzerwij->width() - kMarginesEtykiety, ph - bbPrzerwij->height() - kMarginesEtykiety);
}

// Resizes the window to its text but keeps its centre where it was, so the centre is taken before
// anything changes. The width is the longest line plus 50, the height the sum of the lines plus
// 40.
void TPF_InfoForm::UstawTekst(const QString& tekst) {
    const QRect g = geometry();
    const int cx = g.x() + g.width() / 2;
    const int cy = g.y() + g.height() / 2;

    m_tekst = tekst;
    const QStringList lines = Linie(tekst);
    LabelMain->setText(lines.join(QLatin1Char('\n')));

    const QFontMetrics fm(LabelMain->font());
    int h = 0;
    int w = 0;
    for (const QString& line : lines) {
        h += fm.height();
        w = std::max(w, fm.horizontalAdvance(line));
    }
    // An empty text still gets the height of one line.
    if (h == 0) h = fm.size(Qt::TextSingleLine, QStringLiteral("Wj")).height();
    // isHidden tells the button's own state, so an offered button counts even while the window is
    // not shown yet.
    if (!bbPrzerwij->isHidden()) h += bbPrzerwij->height();

    PanelMain->setGeometry(0, 0, w + 50, h + 40);
    resize(PanelMain->size());
    UkladPanelu();
    move(cx - width() / 2, cy - height() / 2);
    update();
}

// Joined with a CR, which Linie treats as a line break.
void TPF_InfoForm::DodajTekst(const QString& tekst) { UstawTekst(m_tekst + QLatin1Char('\r') + tekst); }

// Needs the final size, so call it after UstawTekst. Without another visible active window the
// position stays as it is.
void TPF_InfoForm::UstawPozycjeNaDoleFormy() {
    QWidget* active = QApplication::activeWindow();
    if (!active || active == this || !active->isVisible()) return;
    const QRect a = active->frameGeometry();
    // Puts the lower edge at 90% of the active window's height: top 100, height 600 and an own
    // height of 97 give 100 + 540 - 97 = 543.
    const int top = static_cast<int>(std::lround(a.top() + a.height() * 90.0 / 100.0 - height()));
    const int left = a.left() + (a.width() - width()) / 2;
    move(left, top);
}

void TPF_InfoForm::ZacznijAnim(int czasShowMS) {
    m_czasShow = czasShowMS;
    // Without a fade-in the window appears here, before the worker starts; otherwise the worker
    // shows it once its opacity is 0, so it does not flash up.
    if (!m_doFadeIn) {
        setWindowOpacity(1.0);
        Pokaz();
        repaint();
    }
    ZuThAuto->Execute();
}

void TPF_InfoForm::Pokaz() {
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    m_widoczne = true;
}

void TPF_InfoForm::Ukryj() {
    // With a fade-out the window must stay visible, since the worker still has to dim it.
    if (!m_doFadeOut) {
        hide();
        m_widoczne = false;
    }
    // Only the wait for a negative m_czasShow watches this event; a timed display runs to its end.
    m_stopEvent->Set();
}

bool TPF_InfoForm::MoznaPrzerwac() const { return !bbPrzerwij->isHidden(); }

// Enabling goes with the button, as a disabled window passes it no clicks. Setting the same text
// again makes the layout add or drop the button's height.
void TPF_InfoForm::SetMoznaPrzerwac(bool value) {
    bbPrzerwij->setVisible(value);
    setEnabled(value);
    UstawTekst(m_tekst);
}

void TPF_InfoForm::bbPrzerwijClick() { m_przerwano = true; }

// The step is stored even when blending is off; step 51 then still means opacity 1.0 instead of
// 0.2.
void TPF_InfoForm::UstawAlpha(int alpha, bool blending) {
    m_alpha = alpha;
    setWindowOpacity(blending ? alpha / 255.0 : 1.0);
}

void TPF_InfoForm::showEvent(QShowEvent* event) {
    // The form scale is applied once, to the design layout.
    if (!m_skalaZastosowana && !event->spontaneous()) {
        m_skalaZastosowana = true;
        ZuDS->CzytajKomponenty();
    }
    QWidget::showEvent(event);
}

// Ends the worker first, because the accepted close leads to deletion.
void TPF_InfoForm::closeEvent(QCloseEvent* event) {
    ZakonczWatek();
    QWidget::closeEvent(event);
}

void TPF_InfoForm::ZuThAutoExecute2(const TZuEventHandle& doTerminateEvent) {
    // Every change of the window runs on the main thread and blocks the
    // worker until done; the worker itself only posts repaint requests.
    auto naGlownym = [](TProcedureRef fn) { WykonajWWatkuGlownym(fn); };
    // Both the pause between steps and the check for the end: true as soon as the event is set,
    // false after the full ms.
    auto przerwane = [&](int ms) { return CzekajNaZdarzenie(ms, doTerminateEvent); };
    // Queued, so the worker does not wait for the painting.
    auto odswiez = [this] {
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    };

    if (m_doFadeIn) {
        naGlownym([this] {
            UstawAlpha(0, true);
            Pokaz();
        });
        // Read after the blocking call above, so the fade starts at 0. Steps of 30 give 30, 60 and
        // so on to 240, then 255: nine steps of 50 ms, about 450 ms.
        int i = m_alpha;
        while (m_alpha < 255) {
            i = std::min(i + kKrokAlpha, 255);
            naGlownym([this, i] { UstawAlpha(i, true); });
            if (przerwane(kKrokMs)) return;
        }
        naGlownym([this] {
            UstawAlpha(m_alpha, false);
            Pokaz();
            repaint();
        });
    }

    if (m_czasShow < 0) {
        for (;;) {
            // The order matters: the end event comes first and wins when both are set. Position 1
            // is Ukryj and goes on to the fade-out; a time-out gives -1 and only repaints.
            const int r = CzekajNaZdarzenia({doTerminateEvent.get(), m_stopEvent.get()}, false, kOdswiezanieMs);
            if (r == 1) break;
            if (r == 0) return;
            odswiez();
        }
    } else {
        const auto start = std::chrono::steady_clock::now();
        // The time is checked between waits of 250 ms, so it rounds up: 600 ms lasts about 750.
        // Zero skips the loop.
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(m_czasShow)) {
            if (przerwane(kOdswiezanieMs)) return;
            odswiez();
        }
    }

    if (m_doFadeOut) {
        int i = m_alpha;
        naGlownym([this] { UstawAlpha(m_alpha, true); });
        while (m_alpha > 0) {
            if (ZuThAuto->Terminated()) return;
            // From 255 the steps are 225, 195 and so on to 15, then 0; the limit keeps the last
            // one from going negative.
            i = std::max(i - kKrokAlpha, 0);
            naGlownym([this, i] { UstawAlpha(i, true); });
            if (przerwane(kKrokMs)) return;
        }
    }
    // Queued, not blocking: closeEvent ends this very worker, which therefore must not sit waiting
    // for the close to finish.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------

TPF_InfoForm* PokazInfo(const QString& tekst, int czasShowMS) {
    TPF_InfoForm* f = nullptr;
    WykonajWWatkuGlownym(TProcedureRef([&] {
        // No parent is given; closing deletes the window. The text comes before the position,
        // which is computed from the resulting size.
        f = new TPF_InfoForm();
        f->UstawTekst(tekst);
        f->UstawPozycjeNaDoleFormy();
        f->ZacznijAnim(czasShowMS);
    }));
    return f;
}

QMessageBox::StandardButton PytajTakNie(const QString& tekst, QWidget* owner, const QString& caption) {
    return TZuMessageBox::Pokaz(QMessageBox::Question, owner,
                                caption.isEmpty() ? QStringLiteral("Potwierdzenie") : caption, tekst,
                                QMessageBox::Yes | QMessageBox::No);
}

bool PytajTak(const QString& tekst, QWidget* owner, const QString& caption) {
    // Every answer other than Yes counts as a refusal.
    return PytajTakNie(tekst, owner, caption) == QMessageBox::Yes;
}

} // namespace velmora
