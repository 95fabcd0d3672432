/*
 * Builds a fixed-size modal window at pixel coordinates and fills it in two steps: the constructor
 * lays out the controls and the maker's details, then Ustaw adds the program's name and version
 * and may borrow a panel from the host. FormClose gives that panel back to its former parent, both
 * when the dialog ends and when it is destroyed. Clicks on the two address labels arrive through
 * the event filter. Text reported by ZuKody1 goes to the host's hook and can toggle the host's
 * mode.
 */
#include "common/ui/about/TOrlimAboutForm.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>

#include "common/ui/about/TZuKody.h"
#include "common/ui/about/TZuOrlimAboutDialog.h"

// The pictures live in this static library; they are registered on first use.
static void InitAboutResources() { Q_INIT_RESOURCE(about); }

namespace velmora {

namespace {

constexpr int kBorder = 1;       // the window's border width
constexpr int kPanelWidth = 219; // Panel1 inside the 221 pixels of the client area
// Ends just below the ShapePU line at y 174, where a borrowed panel's section begins.
constexpr int kPanelHeight = 175;

QLabel* NowaEtykieta(QWidget* parent, const char* name, const QRect& r) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(r);
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->setAutoFillBackground(false);
    return l;
}

// Lowers the label's font size until its text fits the label's width, but
// not below the given smallest size.
void DopasujCzcionke(QLabel* l, int minPointSize) {
    QFont font = l->font();
    // The measuring uses a copy of the font, and the label is changed once at the end. A font
    // sized in pixels reports a point size of -1, so the loop does not touch it.
    while (QFontMetrics(font).horizontalAdvance(l->text()) > l->width() && font.pointSize() > minPointSize)
        font.setPointSize(font.pointSize() - 1);
    l->setFont(font);
}

void UstawKolor(QLabel* l, const QColor& color) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
}

QFont CzcionkaProducenta() {
    // The classic dialog font of the maker's other windows; the system
    // substitutes its sans-serif face where the font is not installed.
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

} // namespace

TOrlimAboutForm::TOrlimAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    // Has to come before the logo is loaded below, since the ":/" path finds nothing until the
    // resources are registered.
    InitAboutResources();
    setObjectName(QStringLiteral("OrlimAboutForm"));
    setWindowTitle(QStringLiteral("O programie"));
    setWindowIcon(QApplication::windowIcon());
    setModal(true);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setFrameShadow(QFrame::Plain);
    Panel1->setLineWidth(0);
    Panel1->setGeometry(kBorder, kBorder, kPanelWidth, kPanelHeight);

    Ikona = NowaEtykieta(Panel1, "Ikona", QRect(0, 0, 41, 44));
    Ikona->setAlignment(Qt::AlignCenter);

    LabelNazwa = NowaEtykieta(Panel1, "LabelNazwa", QRect(48, 0, 161, 26));
    {
        QFont f(QStringLiteral("Tahoma"));
        f.setStyleHint(QFont::SansSerif);
        f.setBold(true);
        f.setPointSize(16); // 21 pixels at 96 dpi
        LabelNazwa->setFont(f);
        LabelNazwa->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    LabelWersja = NowaEtykieta(Panel1, "LabelWersja", QRect(48, 25, 161, 19));
    LabelWersja->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    Shape1 = new QFrame(Panel1);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFrameShape(QFrame::HLine);
    Shape1->setFrameShadow(QFrame::Plain);
    Shape1->setStyleSheet(QStringLiteral("color: grey;"));
    Shape1->setGeometry(4, 50, 209, 1);

    Image6 = NowaEtykieta(Panel1, "Image6", QRect(8, 58, 105, 42));
    Image6->setAlignment(Qt::AlignCenter);
    Image6->setPixmap(QPixmap(QStringLiteral(":/velmora/about/logo")));

    const QFont fontProducenta = CzcionkaProducenta();
    Label18 = NowaEtykieta(Panel1, "Label18", QRect(120, 58, 97, 21));
    Label19 = NowaEtykieta(Panel1, "Label19", QRect(120, 79, 97, 21));
    // QLabel has no clicked signal, so the form watches the events of both labels itself. The font
    // and the text must both be set before DopasujCzcionke measures them.
    for (QLabel* l : {Label18, Label19}) {
        l->setAlignment(Qt::AlignCenter);
        l->setCursor(Qt::PointingHandCursor);
        l->setFont(fontProducenta);
        UstawKolor(l, QColor(0x80, 0, 0)); // maroon
        l->installEventFilter(this);
    }
    Label18->setText(DaneProducenta::Email());
    Label19->setText(DaneProducenta::Www());
    // Where the classic font is missing its substitute runs wider; an
    // address is shown whole in a smaller size rather than cut.
    DopasujCzcionke(Label18, kMinNazwaPointSize);
    DopasujCzcionke(Label19, kMinNazwaPointSize);

    Label20 = NowaEtykieta(Panel1, "Label20", QRect(8, 104, 209, 19));
    Label21 = NowaEtykieta(Panel1, "Label21", QRect(8, 120, 209, 19));
    Label22 = NowaEtykieta(Panel1, "Label22", QRect(8, 136, 209, 19));
    Label23 = NowaEtykieta(Panel1, "Label23", QRect(8, 152, 209, 19));
    for (QLabel* l : {Label20, Label21, Label22, Label23}) {
        l->setFont(fontProducenta);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        UstawKolor(l, QColor(0, 0, 0x80)); // navy
    }
    Label20->setText(DaneProducenta::Firma());
    Label21->setText(DaneProducenta::Ulica());
    Label22->setText(DaneProducenta::KodIMiasto());
    Label23->setText(DaneProducenta::Telefon());

    ShapePU = new QFrame(Panel1);
    ShapePU->setObjectName(QStringLiteral("ShapePU"));
    ShapePU->setFrameShape(QFrame::HLine);
    ShapePU->setFrameShadow(QFrame::Plain);
    ShapePU->setStyleSheet(QStringLiteral("color: grey;"));
    ShapePU->setGeometry(4, 174, 209, 1);
    // Stays hidden until Ustaw receives a panel to put below it.
    ShapePU->hide();

    ZuKody1 = new TZuKody(this);
    ZuKody1->setObjectName(QStringLiteral("ZuKody1"));
    ZuKody1->SetKodKlawiszaStop(13);
    ZuKody1->OnEnterPass = [this](QObject* sender, const QString& pass) { ZuKody1EnterPass(sender, pass); };

    // FormCreate
    LabelWersja->clear();
    // Both labels stay blank until Ustaw fills them.
    LabelNazwa->clear();
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) Ikona->setPixmap(icon.pixmap(32, 32));

    DopasujRozmiar();
}

TOrlimAboutForm::~TOrlimAboutForm() {
    // A host panel still lent to the window must not be destroyed with it.
    FormClose();
}

// Fits the window around Panel1 and keeps the panel's present height, so a caller changes that
// height first. The usual 219 by 175 gives a window of 221 by 177.
void TOrlimAboutForm::DopasujRozmiar() {
    Panel1->setGeometry(kBorder, kBorder, kPanelWidth, Panel1->height());
    setFixedSize(Panel1->width() + 2 * kBorder, Panel1->height() + 2 * kBorder);
}

// A null dialog only clears the link and leaves the labels as they are. FormClose has to run
// between two calls that lend a panel, because the parent noted here would otherwise be Panel1
// instead of the host's widget.
void TOrlimAboutForm::Ustaw(TZuOrlimAboutDialog* aboutDlg) {
    m_FAboutDlg = aboutDlg;
    if (!aboutDlg) return;

    const QString nazwa = aboutDlg->NazwaProgramu();
    LabelNazwa->setText(nazwa);
    LabelWersja->setText(QStringLiteral("v") + QString::fromStdU16String(aboutDlg->WersjaPliku().FileVersion));

    // A long name gets a smaller font until it fits; the smallest size ends
    // the search even for a name that never fits.
    DopasujCzcionke(LabelNazwa, kMinNazwaPointSize);

    QWidget* panel = aboutDlg->PanelUser();
    ShapePU->setVisible(panel != nullptr);
    if (panel) {
        // Must be read before setParent below replaces it; FormClose needs it to return the panel.
        m_FUserPanelOldP = panel->parentWidget();
        m_panelPozyczony = panel;
        // The 16 is 8 pixels above the borrowed panel and 8 below. A panel 60 high makes Panel1
        // 174 + 60 + 16 = 250 high; it sits at y 182 and ends at 242.
        Panel1->resize(Panel1->width(), ShapePU->y() + panel->height() + 16);
        panel->setParent(Panel1);
        panel->move(4, ShapePU->y() + 8);
        // Changing the parent hides a widget, so it has to be shown again.
        panel->show();
        DopasujRozmiar();
    }
}

// Accepting, rejecting and closing the visible dialog all come through here. The panel goes back
// first, so code notified by QDialog::done already finds it with its old parent.
void TOrlimAboutForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

// Clearing m_panelPozyczony makes a repeated call harmless: after done has returned the panel, the
// destructor's call finds nothing to do.
void TOrlimAboutForm::FormClose() {
    if (!m_panelPozyczony) return;
    QWidget* panel = m_panelPozyczony;
    m_panelPozyczony = nullptr;
    // An explicit hide lasts through the change of parent, so the panel does not appear on its own
    // when the old parent is next shown.
    panel->hide();
    panel->setParent(m_FUserPanelOldP);
    m_FUserPanelOldP = nullptr;
}

void TOrlimAboutForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TOrlimAboutForm::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested first because the cast is valid only for a mouse event. A left release on
    // either label is consumed here, and other events go on to QDialog.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == Label18) {
            Label18Click();
            return true;
        }
        if (watched == Label19) {
            Label19Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TOrlimAboutForm::Label18Click() {
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + DaneProducenta::Email()));
}

void TOrlimAboutForm::Label19Click() { QDesktopServices::openUrl(QUrl(DaneProducenta::WwwUrl())); }

void TOrlimAboutForm::ZuKody1EnterPass(QObject* /*sender*/, const QString& pass) {
    TZuOrlimAboutDialog* dlg = m_FAboutDlg;
    if (!dlg) return;
    // The host sees whatever was entered, whether or not it matches the mode code below.
    if (dlg->OnEnterPass) dlg->OnEnterPass(dlg, pass);
    const QString kod = dlg->KodTrybu();
    // Only the entered text is raised to upper case, so the code itself must hold no lower-case
    // letters: "abc" matches a code "ABC" but not "Abc". An empty code turns the switching off.
    if (!kod.isEmpty() && pass.toUpper() == kod) {
        bool zamknijOkno = dlg->ZamknijOknoPoKlamerie();
        // The mode is toggled before OnKlamer runs, so the handler gets the new state. Closing
        // comes last, and through done it also returns a borrowed panel.
        dlg->SetTrybKlamerowy(!dlg->TrybKlamerowy());
        if (dlg->OnKlamer) dlg->OnKlamer(dlg, dlg->TrybKlamerowy(), zamknijOkno);
        if (zamknijOkno) close();
    }
}

} // namespace velmora
