/*
 * Runs the main window over one profile list: commands change the list, then bring the rows and
 * the enabled actions back in step with it. Row numbers double as list indexes, so a change in the
 * number or order of profiles must reach the widget too. The profile commands, the timer tick and
 * the start-up steps go through Wykonaj, which turns an exception into a message box. The
 * constructor builds the widgets before the settings storage, whose after-read callback runs the
 * start-up backup and import once.
 */
#include "profiles/ui/TMainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <ctime>
#include <exception>

#include "base/Error.h"
#include "common/TPF_WersjaPliku.h"
#include "common/ui/TPF_InfoForm.h"
#include "common/ui/TZuFileDialog.h"
#include "common/ui/TZuMessageBox.h"
#include "common/ui/about/TZuOrlimAboutDialog.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "profiles/TS3DProfile.h"
#include "profiles/TWczesnyImport.h"
#include "profiles/sp_S3DOkno.h"
#include "storage/ui/TZuDataStorageXml.h"

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one. Obrazek,
// IkonaProgramu and the constructor each call it, so none of them depends on another having run
// first.
static void InitProfilesUiResources() { Q_INIT_RESOURCE(profiles_ui); }

namespace velmora {

namespace {

// The window's name, which is also its section of the settings.
QString NazwaOkna() { return QStringLiteral("MainForm"); }

const QString kPytanieClear = QStringLiteral("Czy chcesz usunąć wszystkie profile z listy?");
const QString kPytanieEksport = QStringLiteral("Czy chcesz wyeksportować profile do rejestru?");
const QString kPytanieS3D =
    QStringLiteral("W tle pracuje S3D! Nadpisze on profile podczas zamykania. Czy mimo to chcesz kontynuować?");
const QString kInfoZapisane = QStringLiteral("Profile zostały zapisane.");
const QString kInfoKopia = QStringLiteral("Kopia zapasowa profili została utworzona.");
const QString kPustaNazwa = QStringLiteral(
    "Nazwa profilu nie może być pusta: Simplify3D gubi wszystkie profile zapisane za profilem bez nazwy.");
constexpr int kCzasInfo = 2000;

// "1 uszkodzony profil", "2 uszkodzone profile", "5 uszkodzonych profili".
QString UszkodzoneProfile(int n) {
    // The last digit and the last two digits pick the Polish plural. 22 gives 2 and 22, so "22
    // uszkodzone profile"; 12 gives 2 and 12, which falls in the 12 to 14 exception, so "12
    // uszkodzonych profili". 21 ends in 1 but is not 1, so it takes the last form as well.
    const int jednosci = n % 10, dziesiatki = n % 100;
    if (n == 1) return QStringLiteral("1 uszkodzony profil");
    if (jednosci >= 2 && jednosci <= 4 && (dziesiatki < 12 || dziesiatki > 14))
        return QStringLiteral("%1 uszkodzone profile").arg(n);
    return QStringLiteral("%1 uszkodzonych profili").arg(n);
}

// Which stored profiles an import had to leave out, by position (from 1, as
// a user counts) and name.
QString OpisUszkodzonych(const std::vector<TUszkodzonyProfil>& uszkodzone) {
    const int n = static_cast<int>(uszkodzone.size());
    // The sentence needs the genitive, which has just two forms here, "profilu" for one and
    // "profili" for other counts, so the three-way choice of UszkodzoneProfile does not fit.
    QString tekst = QStringLiteral("Nie udało się odczytać %1 z rejestru; pozostałe profile wczytano.\n\n")
                        .arg(n == 1 ? QStringLiteral("1 profilu") : QStringLiteral("%1 profili").arg(n));
    // The name is filled in last, after the position, so a "%1" inside a stored name is not taken
    // for a placeholder.
    for (const auto& u : uszkodzone)
        tekst += QStringLiteral("%1. %2\n")
                     .arg(u.Pozycja + 1)
                     .arg(u.Nazwa.empty() ? QStringLiteral("(bez nazwy)") : QString::fromStdU16String(u.Nazwa));
    tekst += n == 1 ? QStringLiteral("\nNastępny eksport do rejestru usunie go na stałe.")
                    : QStringLiteral("\nNastępny eksport do rejestru usunie je na stałe.");
    return tekst;
}

// The rows are drawn by the window itself (lbProfileDrawItem): the names
// always come from the profile list, never from the item texts.
class TRysowanieWiersza : public QStyledItemDelegate {
public:
    explicit TRysowanieWiersza(TMainForm* form) : QStyledItemDelegate(form), m_form(form) {}

    // Fills a copy of the option with initStyleOption first, so that the window gets the font,
    // palette and state of this very row, and then leaves the whole drawing to it. The base class
    // paint is not called, so the item text is not drawn a second time.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        m_form->lbProfileDrawItem(*painter, index.row(), opt.rect, opt);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Only the width comes from the base class. The fixed height agrees with
        // setUniformItemSizes on the list, which measures one row and uses the result for the
        // others.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), TMainForm::kWysokoscWiersza);
    }

private:
    // Not owned: the form is the delegate's QObject parent and deletes it with its other children.
    TMainForm* m_form;
};

// The position of an entry in kObrazki is the index the actions pass to Obrazek, so entries cannot
// be reordered without changing those calls. A null motyw skips the theme lookup, which is why the
// two registry pictures, 4 and 9, stay our own under any theme.
struct OpisObrazka {
    const char* plik;  // our own picture
    const char* motyw; // the desktop theme's name for it, when it has one
};

// Indexes as the actions use them.
constexpr OpisObrazka kObrazki[TMainForm::kObrazkow] = {
    {"clear", "edit-clear"},              // 0 Wyczyść listę
    {"rename", "edit-rename"},            // 1 Zmień nazwę
    {"down", "go-down"},                  // 2 Przesuń w dół
    {"up", "go-up"},                      // 3 Przesuń w górę
    {"export-registry", nullptr},         // 4 Eksportuj do rejestru
    {"export-selected", "document-save"}, // 5 Eksportuj wybrany profil do pliku
    {"export-all", "document-save-all"},  // 6 Eksportuj wszystkie do pliku
    {"import-file", "document-open"},     // 7 Importuj plik
    {"about", "help-about"},              // 8 O programie
    {"import-registry", nullptr},         // 9 Importuj z rejestru
};

QString Tekst(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string Tekst16(const QString& s) { return s.toStdU16String(); }

} // namespace

// Builds an icon from our 16 and 32 pixel files, then lets the desktop theme replace it. Our icon
// is still passed to fromTheme as the fallback, so a theme without that name shows our picture
// rather than nothing. An index outside the table gives an empty icon.
QIcon TMainForm::Obrazek(int index) {
    InitProfilesUiResources();
    if (index < 0 || index >= kObrazkow) return QIcon();
    const OpisObrazka& o = kObrazki[index];
    QIcon wlasny;
    const QString baza = QStringLiteral(":/velmora/profiles/") + QLatin1String(o.plik);
    wlasny.addFile(baza + QStringLiteral(".png"), QSize(16, 16));
    wlasny.addFile(baza + QStringLiteral("@2x.png"), QSize(32, 32));
    // The desktop's icon theme gives the actions its look. The fallback
    // theme holds only what programs install for themselves, so where it is
    // the whole theme (no desktop theme is set) our pictures stand, and the
    // start spares a lookup that reads the theme's whole index.
    const QString motyw = QIcon::themeName();
    if (o.motyw && !motyw.isEmpty() && motyw != QIcon::fallbackThemeName())
        return QIcon::fromTheme(QLatin1String(o.motyw), wlasny);
    return wlasny;
}

QIcon TMainForm::IkonaProgramu() {
    InitProfilesUiResources();
    QIcon ikona;
    for (int rozmiar : {16, 32, 48, 64})
        ikona.addFile(QStringLiteral(":/velmora/profiles/velmora-%1.png").arg(rozmiar), QSize(rozmiar, rozmiar));
    return ikona;
}

// Builds in the order of need: the tool bar, list and panel, then the file dialogs, then the
// actions and the bars that hold them, then the timer and the storage. FormCreate comes last
// because it fills the list widget, sets up the dialogs and refreshes the actions.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    InitProfilesUiResources();
    setObjectName(NazwaOkna());
    setWindowTitle(QStringLiteral("Velmora"));
    {
        QFont f(QStringLiteral("Tahoma"));
        f.setStyleHint(QFont::SansSerif);
        f.setPointSize(8);
        setFont(f);
    }
    // The panel's timer and the export question both ask through this member, so they agree on
    // what counts as running.
    m_testS3D = [] { return S3DPracuje(); };
    {
        const QString exe = Tekst(platform::ExecutablePath());
        // Keeps the trailing separator: with "/" as the separator, "/opt/velmora/velmora" gives
        // "/opt/velmora/". A path without a separator leaves the folder empty.
        const int slash = exe.lastIndexOf(QChar(platform::kPathSeparator));
        m_folderProgramu = slash >= 0 ? exe.left(slash + 1) : QString();
    }

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* uklad = new QVBoxLayout(central);
    uklad->setContentsMargins(4, 4, 4, 4); // the window's border width
    uklad->setSpacing(2);                  // gaps below the tool bar and above the panel

    ToolBar1 = new QToolBar(central);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    uklad->addWidget(ToolBar1);

    lbProfile = new QListWidget(central);
    lbProfile->setObjectName(QStringLiteral("lbProfile"));
    lbProfile->setSelectionMode(QAbstractItemView::SingleSelection);
    lbProfile->setUniformItemSizes(true);
    lbProfile->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbProfile->setDragEnabled(false);
    // setItemDelegate does not take ownership; the delegate lives as a child of the window.
    lbProfile->setItemDelegate(new TRysowanieWiersza(this));
    // An item view gets its mouse events on the viewport, not on the widget itself, so the filter
    // has to be installed there for eventFilter to see them before the list does.
    lbProfile->viewport()->installEventFilter(this);
    connect(lbProfile, &QListWidget::itemSelectionChanged, this, [this] { lbProfileClick(); });
    // The stretch of 1 gives the list the spare height, while the tool bar and the panel keep
    // their own.
    uklad->addWidget(lbProfile, 1);

    PanelJestS3D = new QFrame(central);
    PanelJestS3D->setObjectName(QStringLiteral("PanelJestS3D"));
    PanelJestS3D->setFixedHeight(41);
    PanelJestS3D->setFrameShape(QFrame::NoFrame);
    PanelJestS3D->setAutoFillBackground(true);
    {
        // Works together with setAutoFillBackground above, without which the frame would not paint
        // its Window colour. Label2 is a child of the panel and inherits the white text from this
        // palette.
        QPalette p = PanelJestS3D->palette();
        p.setColor(QPalette::Window, Qt::red);
        p.setColor(QPalette::WindowText, Qt::white);
        PanelJestS3D->setPalette(p);
    }
    auto* ukladPanelu = new QVBoxLayout(PanelJestS3D);
    ukladPanelu->setContentsMargins(0, 0, 0, 0);
    Label2 = new QLabel(PanelJestS3D);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setText(QStringLiteral(
        "UWAGA! W tle pracuje S3D. Profile w rejestrze zostaną nadpisane przez program podczas zamykania!"));
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setWordWrap(true);
    {
        QFont f(QStringLiteral("Tahoma"));
        f.setStyleHint(QFont::SansSerif);
        f.setPointSize(8);
        f.setBold(true);
        Label2->setFont(f);
    }
    ukladPanelu->addWidget(Label2);
    // A layout gives a hidden widget no room, so the list has the panel's height until a test
    // finds Simplify3D running.
    PanelJestS3D->hide();
    uklad->addWidget(PanelJestS3D);
    setCentralWidget(central);

    sdProf = new TSaveDialog(this);
    sdProf->setObjectName(QStringLiteral("sdProf"));
    odProf = new TOpenDialog(this);
    odProf->setObjectName(QStringLiteral("odProf"));

    // Has to precede the tool bar and the menus, which add the very action objects made here.
    UtworzAkcje();
    UtworzPasekNarzedzi();
    UtworzMenu();
    UtworzPoleceniaFff();

    ZuOrlimAboutDialog1 = new TZuOrlimAboutDialog(this);
    ZuOrlimAboutDialog1->setObjectName(QStringLiteral("ZuOrlimAboutDialog1"));
    ZuOrlimAboutDialog1->SetNazwaProgramu_Auto(true);
    ZuOrlimAboutDialog1->SetZamknijOknoPoKlamerie(false);
    ZuOrlimAboutDialog1->SetKodTrybu(QStringLiteral("KLAMRO"));

    TimerS3DSprawdz = new QTimer(this);
    TimerS3DSprawdz->setObjectName(QStringLiteral("TimerS3DSprawdz"));
    TimerS3DSprawdz->setInterval(kInterwalS3D);
    // Qt does not support exceptions thrown through its event loop, so the tick runs inside
    // Wykonaj like a command.
    connect(TimerS3DSprawdz, &QTimer::timeout, this, [this] { Wykonaj([this] { TimerS3DSprawdzTimer(); }); });
    TimerS3DSprawdz->start();

    // The storage hooks the window's show and close handling, so it comes
    // after everything it reads and writes exists.
    ZuDataStorageXml1 = new TZuDataStorageXml(this);
    ZuDataStorageXml1->setObjectName(QStringLiteral("ZuDataStorageXml1"));
    ZuDataStorageXml1->SetAktywny(true);
    ZuDataStorageXml1->SetAutoSekcja(true);
    ZuDataStorageXml1->SetPrzesunOknoJesliZaEkranem(true);
    ZuDataStorageXml1->SetTylkoPierwszeShow(true);
    ZuDataStorageXml1->SetZachowajPozFormy(true);
    ZuDataStorageXml1->SetZachowajSizeFormy(true);
    ZuDataStorageXml1->SetZachowajSkaleFormy(true);
    ZuDataStorageXml1->SetMainDataStorage(true);
    ZuDataStorageXml1->SetDoAlwaysOnZmianaSkali(true);
    // The callback runs the start-up steps, which use m_FProfile. FormCreate makes that list only
    // at the end of this constructor, so the settings must not be read before then.
    ZuDataStorageXml1->AfterCzytajWsz = [this](TZuStorage*) { ZuDataStorageXml1AfterCzytajWsz(); };
    // For the actions, the dialogs and the tool bar, the part before the dot is the objectName set
    // in this class. CzytaSamRejestrPrzyStarcie builds two of these strings itself, so a renamed
    // action has to be changed there too.
    ZuDataStorageXml1->SetWlasciwosci({
        QStringLiteral("Automatyczniesprawdzajpouruchomieniuprogramu1.Checked"),
        QStringLiteral("Czytajprofilezrejestrupostarcieprogramu1.Checked"),
        QStringLiteral("odProf.InitialDir"),
        QStringLiteral("ZuUpdate1.UkryjUpdData"),
        QStringLiteral("Rbkopizapasowprofilipostarcieprogramu1.Checked"),
        QStringLiteral("sdProf.InitialDir"),
        QStringLiteral("ToolBar1.Visible"),
    });

    // The client area at design size; the menu bar comes on top of it.
    resize(469, 557 + menuBar()->sizeHint().height());

    ZuOrlimAboutDialog1->Loaded();
    FormCreate();
}

TMainForm::~TMainForm() {
    // FormDestroy: the profiles go with the list.
    m_FProfile.reset();
}

// Makes an action whose tips repeat its caption and whose trigger runs the given member function
// inside Wykonaj. ActionList1 becomes the parent, so it has to exist already. The window is the
// context of the connection, so the lambda is no longer called once the window is gone.
QAction* TMainForm::NowaAkcja(const char* name, const QString& caption, int image, void (TMainForm::*run)()) {
    auto* a = new QAction(Obrazek(image), caption, ActionList1);
    a->setObjectName(QLatin1String(name));
    a->setToolTip(caption);
    a->setStatusTip(caption);
    connect(a, &QAction::triggered, this, [this, run] { Wykonaj([this, run] { (this->*run)(); }); });
    return a;
}

void TMainForm::UtworzAkcje() {
    ActionList1 = new QObject(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    aProfile_ImportReg =
        NowaAkcja("aProfile_ImportReg", QStringLiteral("Importuj z rejestru"), 9, &TMainForm::Profile_ImportujReg);
    aProfile_EksportReg =
        NowaAkcja("aProfile_EksportReg", QStringLiteral("Eksportuj do rejestru"), 4, &TMainForm::Profile_EksportujReg);
    aProfile_EksportujAllPlik = NowaAkcja("aProfile_EksportujAllPlik", QStringLiteral("Eksportuj wszystkie do pliku"),
                                          6, &TMainForm::Profile_EksportujAll);
    aProfile_EksportujPlik = NowaAkcja("aProfile_EksportujPlik", QStringLiteral("Eksportuj wybrany profil do pliku"), 5,
                                       &TMainForm::Profile_EksportujCurrent);
    aProfile_ImportujPlik =
        NowaAkcja("aProfile_ImportujPlik", QStringLiteral("Importuj plik"), 7, &TMainForm::Profile_Importuj);
    aProfile_Clear = NowaAkcja("aProfile_Clear", QStringLiteral("Wyczyść listę"), 0, &TMainForm::Profile_Clear);
    // The two moves share one handler that needs a direction, which the parameterless member
    // pointer of NowaAkcja cannot carry. So they are built by hand, and the loop below captures
    // the direction by value for each of them.
    aProfile_WGore = new QAction(Obrazek(3), QStringLiteral("Przesuń w górę"), ActionList1);
    aProfile_WDol = new QAction(Obrazek(2), QStringLiteral("Przesuń w dół"), ActionList1);
    for (QAction* a : {aProfile_WGore, aProfile_WDol}) {
        const bool wGore = a == aProfile_WGore;
        a->setObjectName(wGore ? QStringLiteral("aProfile_WGore") : QStringLiteral("aProfile_WDol"));
        a->setToolTip(a->text());
        a->setStatusTip(a->text());
        connect(a, &QAction::triggered, this, [this, wGore] { Wykonaj([this, wGore] { Profile_Przesun(wGore); }); });
    }
    aProfile_ZmienNazwe =
        NowaAkcja("aProfile_ZmienNazwe", QStringLiteral("Zmień nazwę"), 1, &TMainForm::Profile_ZmienNazwe);
    aPomoc_OProgramie =
        NowaAkcja("aPomoc_OProgramie", QStringLiteral("O programie"), 8, &TMainForm::aPomoc_OProgramieExecute);
    // Takes back the tips NowaAkcja copied from the caption. Without a tool tip of its own a
    // QAction reports one made from its text, while the status tip stays empty.
    aPomoc_OProgramie->setToolTip(QString());
    aPomoc_OProgramie->setStatusTip(QString());
}

// Adds the same QAction objects as UtworzMenu, so a single setEnabled in OdswiezDostepnosc greys
// the button and the menu entry together.
void TMainForm::UtworzPasekNarzedzi() {
    ToolBar1->addAction(aProfile_Clear);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aProfile_ZmienNazwe);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aProfile_WDol);
    ToolBar1->addAction(aProfile_WGore);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aProfile_ImportReg);
    ToolBar1->addAction(aProfile_EksportReg);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aProfile_ImportujPlik);
    ToolBar1->addAction(aProfile_EksportujPlik);
    ToolBar1->addAction(aProfile_EksportujAllPlik);
}

void TMainForm::UtworzMenu() {
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

    Profile1 = MainMenu1->addMenu(QStringLiteral("Profile"));
    Profile1->setObjectName(QStringLiteral("Profile1"));
    Profile1->addAction(aProfile_Clear);
    Profile1->addSeparator();
    Profile1->addAction(aProfile_ImportReg);
    Profile1->addAction(aProfile_EksportReg);
    Profile1->addSeparator();
    Profile1->addAction(aProfile_ImportujPlik);
    Profile1->addAction(aProfile_EksportujPlik);
    Profile1->addAction(aProfile_EksportujAllPlik);

    Edycja1 = MainMenu1->addMenu(QStringLiteral("Edycja"));
    Edycja1->setObjectName(QStringLiteral("Edycja1"));
    Edycja1->addAction(aProfile_ZmienNazwe);
    Edycja1->addSeparator();
    Edycja1->addAction(aProfile_WDol);
    Edycja1->addAction(aProfile_WGore);

    Opcje1 = MainMenu1->addMenu(QStringLiteral("Opcje"));
    Opcje1->setObjectName(QStringLiteral("Opcje1"));
    // Each option only flips its mark; it takes effect at the next start.
    Rbkopizapasowprofilipostarcieprogramu1 =
        Opcje1->addAction(QStringLiteral("Wykonuj kopię zapasową profili przy starcie programu"));
    Rbkopizapasowprofilipostarcieprogramu1->setObjectName(QStringLiteral("Rbkopizapasowprofilipostarcieprogramu1"));
    Rbkopizapasowprofilipostarcieprogramu1->setCheckable(true);
    // The initial marks of the two start options, backup off and reading on, are repeated as
    // defaults in CzytaSamRejestrPrzyStarcie. Both places have to change together, or the early
    // decision differs from what the window does.
    Rbkopizapasowprofilipostarcieprogramu1->setChecked(false);
    Czytajprofilezrejestrupostarcieprogramu1 =
        Opcje1->addAction(QStringLiteral("Czytaj profile z rejestru przy starcie programu"));
    Czytajprofilezrejestrupostarcieprogramu1->setObjectName(QStringLiteral("Czytajprofilezrejestrupostarcieprogramu1"));
    Czytajprofilezrejestrupostarcieprogramu1->setCheckable(true);
    Czytajprofilezrejestrupostarcieprogramu1->setChecked(true);

    Widok1 = MainMenu1->addMenu(QStringLiteral("Widok"));
    Widok1->setObjectName(QStringLiteral("Widok1"));
    Paseknarzdzi1 = Widok1->addAction(QStringLiteral("Pasek narzędzi"));
    Paseknarzdzi1->setObjectName(QStringLiteral("Paseknarzdzi1"));
    Paseknarzdzi1->setCheckable(true);
    Paseknarzdzi1->setChecked(true);
    // The mark is set afresh as the menu opens, because the tool bar can also change without a
    // click here, through the stored ToolBar1.Visible.
    connect(Widok1, &QMenu::aboutToShow, this, [this] { Widok1Click(); });
    connect(Paseknarzdzi1, &QAction::triggered, this, [this] { Paseknarzdzi1Click(); });

    Pomoc1 = MainMenu1->addMenu(QStringLiteral("Pomoc"));
    Pomoc1->setObjectName(QStringLiteral("Pomoc1"));
    Aktualizacja1 = Pomoc1->addMenu(QStringLiteral("Aktualizacja"));
    Aktualizacja1->setObjectName(QStringLiteral("Aktualizacja1"));
    Sprawddostpnoaktualizacji1 = Aktualizacja1->addAction(QStringLiteral("Sprawdź dostępność aktualizacji"));
    Sprawddostpnoaktualizacji1->setObjectName(QStringLiteral("Sprawddostpnoaktualizacji1"));
    connect(Sprawddostpnoaktualizacji1, &QAction::triggered, this,
            [this] { Wykonaj([this] { Sprawddostpnoaktualizacji1Click(); }); });
    Aktualizacja1->addSeparator();
    Automatyczniesprawdzajpouruchomieniuprogramu1 =
        Aktualizacja1->addAction(QStringLiteral("Automatycznie sprawdzaj po uruchomieniu programu"));
    Automatyczniesprawdzajpouruchomieniuprogramu1->setObjectName(
        QStringLiteral("Automatyczniesprawdzajpouruchomieniuprogramu1"));
    Automatyczniesprawdzajpouruchomieniuprogramu1->setCheckable(true);
    Automatyczniesprawdzajpouruchomieniuprogramu1->setChecked(true);
    connect(Automatyczniesprawdzajpouruchomieniuprogramu1, &QAction::triggered, this,
            [this] { Automatyczniesprawdzajpouruchomieniuprogramu1Click(); });
    Pomoc1->addSeparator();
    Pomoc1->addAction(aPomoc_OProgramie);

    Jestdostpnaaktualizacjaprogramu1 = MainMenu1->addAction(QStringLiteral("Jest dostępna aktualizacja programu!"));
    Jestdostpnaaktualizacjaprogramu1->setObjectName(QStringLiteral("Jestdostpnaaktualizacjaprogramu1"));
    // Stays hidden until ZuUpdateAutoCheck1UpdateAvailable shows it.
    Jestdostpnaaktualizacjaprogramu1->setVisible(false);
    connect(Jestdostpnaaktualizacjaprogramu1, &QAction::triggered, this,
            [this] { Wykonaj([this] { Jestdostpnaaktualizacjaprogramu1Click(); }); });
}

// Creates the empty list and draws it, which also disables the commands that need a profile. The
// open dialog copies its extension and filter from the save dialog, so the save dialog is set
// first.
void TMainForm::FormCreate() {
    m_FProfile = std::make_unique<TS3DProfile>();
    Profile_OdswiezListe();
    sdProf->SetDefaultExt(QStringLiteral("s3p"));
    sdProf->SetFilter(QStringLiteral("*.s3p"));
    odProf->SetDefaultExt(sdProf->DefaultExt());
    odProf->SetFilter(sdProf->Filter());
    m_FDragInd = -1;
}

// Runs one command and shows whatever it throws, of whatever type, instead of letting it leave a
// Qt slot or the event filter. Nothing is undone here: a command that has to put its state right
// after a failure does so itself and rethrows, as Profile_ImportujReg does.
void TMainForm::Wykonaj(const std::function<void()>& polecenie) {
    try {
        polecenie();
    } catch (...) {
        TZuMessageBox::PokazBlad(std::current_exception());
    }
}

// --- list -----------------------------------------------------------------

void TMainForm::Profile_OdswiezListe() {
    // Rebuilds the rows from the profile list. The widget's signals are blocked meanwhile, so
    // lbProfileClick does not run over a half-filled list; the call to OdswiezDostepnosc at the
    // end makes up for it. The rebuild drops the selection, so no profile is current afterwards.
    lbProfile->setUpdatesEnabled(false);
    try {
        const QSignalBlocker blokada(lbProfile);
        lbProfile->clear();
        for (int i = 0; i < m_FProfile->Count(); ++i) lbProfile->addItem(Tekst(m_FProfile->Items(i)->Nazwa()));
        lbProfile->scrollToTop();
    } catch (...) {
        // Painting has to be switched on again before the error goes on, or the list would stay
        // frozen on the screen.
        lbProfile->setUpdatesEnabled(true);
        throw;
    }
    lbProfile->setUpdatesEnabled(true);
    Profile_Odrysuj();
    OdswiezDostepnosc();
}

void TMainForm::Profile_Odrysuj() {
    // The rows draw the names from the list; the item texts are kept in step
    // for the list's keyboard search.
    const QSignalBlocker blokada(lbProfile);
    // Ends at the shorter of the widget and the list, so the index stays valid in both even while
    // their lengths differ. A text is set only when it has changed, which spares the item a
    // needless update.
    for (int i = 0; i < lbProfile->count() && i < m_FProfile->Count(); ++i) {
        const QString nazwa = Tekst(m_FProfile->Items(i)->Nazwa());
        if (lbProfile->item(i)->text() != nazwa) lbProfile->item(i)->setText(nazwa);
    }
    lbProfile->viewport()->update();
}

// Goes by the selection and not by the current row, since a row can be current without being
// selected. With nothing selected the result is -1, which callers hand straight to IndexOK, so it
// has to remain an index the list refuses.
int TMainForm::Profile_GetCurrentInd() const {
    const QList<QListWidgetItem*> wybrane = lbProfile->selectedItems();
    if (wybrane.isEmpty()) return -1;
    return lbProfile->row(wybrane.first());
}

// Null when nothing is selected or the list does not exist yet. The profile belongs to the list,
// so the pointer must not be kept across an import or a Clear.
TS3DProfil* TMainForm::Profile_GetCurrent() const {
    const int ind = Profile_GetCurrentInd();
    if (!m_FProfile || !m_FProfile->IndexOK(ind)) return nullptr;
    return m_FProfile->Items(ind);
}

// Derives the enabled state of the commands from the number of profiles and the selection. Code
// that changes either one while the widget's signals are blocked has to call this itself, as
// Profile_OdswiezListe does.
void TMainForm::OdswiezDostepnosc() {
    const TS3DProfil* biezacy = Profile_GetCurrent();
    const int ind = Profile_GetCurrentInd();
    const int ile = m_FProfile ? m_FProfile->Count() : 0;
    aProfile_EksportReg->setEnabled(ile > 0);
    aProfile_EksportujAllPlik->setEnabled(ile > 0);
    aProfile_EksportujPlik->setEnabled(biezacy != nullptr);
    aProfile_Clear->setEnabled(ile > 0);
    // A move needs a neighbour on that side. With 3 profiles, row 0 can only go down, row 2 only
    // up and row 1 both ways; a single profile can do neither.
    aProfile_WGore->setEnabled(biezacy != nullptr && ind > 0);
    aProfile_WDol->setEnabled(biezacy != nullptr && ind < ile - 1);
    aProfile_ZmienNazwe->setEnabled(biezacy != nullptr);
    OdswiezDostepnoscFff();
}

void TMainForm::lbProfileClick() { OdswiezDostepnosc(); }

// Paints the background, then the name set in by 2 pixels, then the focus frame. A row number the
// list does not have gets its background but no name, so a widget that is briefly longer than the
// list can still be painted.
void TMainForm::lbProfileDrawItem(QPainter& painter, int index, const QRect& rect,
                                  const QStyleOptionViewItem& option) const {
    const bool wybrany = option.state & QStyle::State_Selected;
    // A disabled row takes the Disabled colours whether or not its window is active. An enabled
    // row takes Active in the active window and Inactive elsewhere, so the selection dims when the
    // window loses the focus.
    const QPalette::ColorGroup grupa =
        (option.state & QStyle::State_Active) || !(option.state & QStyle::State_Enabled)
            ? (option.state & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled)
            : QPalette::Inactive;
    painter.save();
    painter.fillRect(rect, option.palette.brush(grupa, wybrany ? QPalette::Highlight : QPalette::Base));
    if (m_FProfile && m_FProfile->IndexOK(index)) {
        // Keeps a long name inside its own row. The restore below lifts the clip again before the
        // focus frame is drawn.
        painter.setClipRect(rect);
        painter.setFont(option.font);
        painter.setPen(option.palette.color(grupa, wybrany ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         Tekst(m_FProfile->Items(index)->Nazwa()));
    }
    painter.restore();
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect ramka;
        // The focus option is a different type from the row's, so only their common QStyleOption
        // part is assigned. The flag State_KeyboardFocusChange is added because some styles leave
        // the frame out without it.
        ramka.QStyleOption::operator=(option);
        ramka.rect = rect;
        ramka.state |= QStyle::State_KeyboardFocusChange;
        ramka.backgroundColor = option.palette.color(grupa, wybrany ? QPalette::Highlight : QPalette::Base);
        const QWidget* w = option.widget;
        (w ? w->style() : QApplication::style())->drawPrimitive(QStyle::PE_FrameFocusRect, &ramka, &painter, w);
    }
}

// --- mouse ----------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // Dragging is done by hand here, as the list's own is switched off. A left press on a row
    // notes the candidate, a move beyond the start distance makes it a drag, and the release drops
    // it or ends a plain click. Returning true keeps an event from the list; returning false lets
    // the list handle it as well.
    if (lbProfile && watched == lbProfile->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            lbProfileMouseDown(e->button(), false, e->position().toPoint());
            return false; // the list selects the row itself
        }
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            Wykonaj([&] { lbProfileMouseDown(e->button(), true, e->position().toPoint()); });
            // Consumed, so that the list does not act on the double click once the rename box has
            // closed.
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Set only by a left press on a row, so plain hovering and moves begun on empty space
            // stay with the list.
            if (!m_przyciskWcisniety) return false;
            // A release can go missing, for instance when another window takes the mouse. A move
            // without the left button then ends the pending drag.
            if (!(e->buttons() & Qt::LeftButton)) {
                ZakonczPrzeciaganie();
                return false;
            }
            const QPoint pos = e->position().toPoint();
            // manhattanLength is |dx| + |dy|: with a start distance of 10, a move of 6 across and
            // 4 down starts the drag, 6 and 3 does not. Once set, the flag stays even if the mouse
            // comes back to where it started.
            if (!m_przeciaganie && (pos - m_startPrzeciagania).manhattanLength() >= QApplication::startDragDistance())
                m_przeciaganie = true;
            if (m_przeciaganie)
                lbProfile->viewport()->setCursor(lbProfileDragOver(pos) ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
            // While a drag is pending the row under the mouse is not selected.
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton || !m_przyciskWcisniety) return false;
            // Read now because ZakonczPrzeciaganie clears the flag and the return value needs it:
            // the release of a drag is consumed, that of a plain click goes on to the list. The
            // drop also has to run before that reset, as it takes its source row from m_FDragInd.
            const bool upusc = m_przeciaganie;
            const QPoint pos = e->position().toPoint();
            if (upusc && lbProfileDragOver(pos)) Wykonaj([&] { lbProfileDragDrop(pos); });
            ZakonczPrzeciaganie();
            return upusc;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Brings the drag back to idle and gives the cursor back. It is needed on release, after a missed
// release, and before a double click opens the rename box, so that the box does not open with a
// drag pending.
void TMainForm::ZakonczPrzeciaganie() {
    m_przyciskWcisniety = false;
    m_przeciaganie = false;
    m_FDragInd = -1;
    lbProfile->viewport()->unsetCursor();
}

void TMainForm::lbProfileMouseDown(Qt::MouseButton button, bool doubleClick, const QPoint& pos) {
    if (button != Qt::LeftButton) return;
    if (doubleClick) {
        ZakonczPrzeciaganie();
        Profile_ZmienNazwe();
        return;
    }
    const QModelIndex idx = lbProfile->indexAt(pos);
    // A press beside the rows gives -1 and leaves the pressed flag unset, so the move and release
    // branches of eventFilter take no part in it.
    m_FDragInd = idx.isValid() ? idx.row() : -1;
    if (m_FDragInd >= 0) {
        m_przyciskWcisniety = true;
        m_przeciaganie = false;
        m_startPrzeciagania = pos;
    }
}

// While a row is held, the whole viewport counts as a place to drop, also the empty space below
// the last row. There the cursor still allows the drop, but lbProfileDragDrop finds no row and
// moves nothing.
bool TMainForm::lbProfileDragOver(const QPoint& pos) const {
    return m_FDragInd >= 0 && lbProfile->viewport()->rect().contains(pos);
}

void TMainForm::lbProfileDragDrop(const QPoint& pos) {
    const QModelIndex idx = lbProfile->indexAt(pos);
    const int target = idx.isValid() ? idx.row() : -1;
    if (m_FProfile->IndexOK(m_FDragInd) && m_FProfile->IndexOK(target)) {
        // A move changes the order but not the number of profiles, so Profile_Odrysuj can correct
        // the names in the existing rows and no rebuild is needed.
        m_FProfile->Move(m_FDragInd, target);
        Profile_Odrysuj();
    }
    m_FDragInd = -1;
}

// --- commands -------------------------------------------------------------

void TMainForm::Profile_ImportujReg() {
    try {
        m_FProfile->ImportujZRejestru();
    } catch (...) {
        // The import empties the list before it reads; a failed read must
        // not leave rows and enabled commands for profiles that are gone.
        Profile_OdswiezListe();
        throw;
    }
    PokazPoImporcie();
}

void TMainForm::PokazPoImporcie() {
    // The rows are brought up to date before the message, so the box about damaged profiles opens
    // over the list as the import left it.
    Profile_OdswiezListe();
    if (!m_FProfile->Uszkodzone().empty()) TZuMessageBox::PokazBlad(OpisUszkodzonych(m_FProfile->Uszkodzone()));
}

// Asks up to three questions, and a refusal at any of them leaves the registry as it was. Then
// come the raw copy and the write. A successful export shows nothing; a failed one names the place
// that refused and the copy that holds the earlier values.
void TMainForm::Profile_EksportujReg() {
    if (!PytajTak(kPytanieEksport, this)) return;
    // Uszkodzone still tells what the last import could not read. Those profiles are not in the
    // list, so writing the list back drops them from the registry, hence a question of its own.
    if (const int utracone = static_cast<int>(m_FProfile->Uszkodzone().size()); utracone > 0) {
        const QString pytanie = QStringLiteral(
                                    "Eksport usunie z rejestru %1, %2 nie udało się odczytać przy imporcie. "
                                    "Czy mimo to chcesz kontynuować?")
                                    .arg(UszkodzoneProfile(utracone),
                                         utracone == 1 ? QStringLiteral("którego") : QStringLiteral("których"));
        if (!PytajTak(pytanie, this)) return;
    }
    // Tested afresh instead of looking at the red panel, whose state can be as old as one timer
    // interval. The test stands before the question, so nothing is asked when Simplify3D is not
    // running.
    if (m_testS3D() && !PytajTak(kPytanieS3D, this)) return;

    // The choice is kept beside the opened registry because the messages below need its kind and
    // its file.
    const platform::UserRegistryChoice wybor = platform::ChooseUserRegistry();
    auto registry = platform::OpenRegistry(wybor);
    // The values as they are go to a raw copy first; without it nothing is
    // written.
    const std::u16string kopia = NazwaKopiiRejestru(Tekst16(m_folderProgramu), platform::LocalTime(std::time(nullptr)),
                                                    RozszerzenieKopii(*registry));
    // Only Error gets this message; another exception goes up to Wykonaj. Either way the export
    // below is not reached.
    try {
        ZrobKopieRejestru(*registry, kopia);
    } catch (const Error& e) {
        TZuMessageBox::PokazBlad(QStringLiteral("Nie udało się zapisać kopii profili z rejestru (%1), więc niczego "
                                                "nie zapisano do rejestru.\n\n%2")
                                     .arg(QDir::toNativeSeparators(Tekst(kopia)), Tekst(e.Message())));
        return;
    }
    TBladEksportu blad = TBladEksportu::Brak;
    if (m_FProfile->EksportujDoRejestru(*registry, &blad)) return;
    // The place the user can look at: the key, or the file that stands for
    // it ("pliku" is both the genitive and the locative).
    const bool wPliku = wybor.kind != platform::UserRegistryChoice::WindowsRegistry;
    const QString klucz = QStringLiteral("HKEY_CURRENT_USER\\") + Tekst(std::u16string(kKluczS3D));
    const QString plik = QStringLiteral("pliku ") + QDir::toNativeSeparators(Tekst(wybor.file));
    // The messages need the place in two cases, the genitive after "otworzyć" and the locative
    // after "w". For the registry key only the noun in front changes, the key itself is the same.
    const QString dopelniacz = wPliku ? plik : QStringLiteral("klucza rejestru ") + klucz;
    const QString miejscownik = wPliku ? plik : QStringLiteral("kluczu rejestru ") + klucz;
    QString tekst;
    switch (blad) {
    case TBladEksportu::Klucz:
        tekst = QStringLiteral("Nie można otworzyć %1 do zapisu. Profile nie zostały zapisane.").arg(dopelniacz);
        break;
    case TBladEksportu::WartoscProfili:
    // Here the names were refused and the profiles put back, so for the user nothing was saved,
    // just as when the profiles value is refused. The two cases differ only in the value they
    // name.
    case TBladEksportu::WartoscNazwCofniete:
        tekst = QStringLiteral("Nie można zapisać wartości „%1” w %2. Profile nie zostały zapisane.")
                    .arg(Tekst(std::u16string(blad == TBladEksportu::WartoscProfili ? kWartoscProfile : kWartoscNazwy)),
                         miejscownik);
        break;
    // Reached when the names value failed while the profiles value stayed written, so the text
    // must not say that nothing was saved.
    default:
        tekst = QStringLiteral("Profile zostały zapisane, ale nie można zapisać wartości „%1” w %2.")
                    .arg(Tekst(std::u16string(kWartoscNazwy)), miejscownik);
        break;
    }
    // The path of the copy is filled into a string of its own and then appended, so a percent sign
    // in the texts before it cannot be mistaken for a placeholder.
    TZuMessageBox::PokazBlad(
        tekst + QStringLiteral("\n\nStan rejestru sprzed eksportu: %1").arg(QDir::toNativeSeparators(Tekst(kopia))));
}

void TMainForm::Profile_ZmienNazwe() {
    TS3DProfil* p = Profile_GetCurrent();
    if (!p) return;
    QString nowa = Tekst(p->Nazwa());
    // The variable carries the old name into the box and the entered one out. A false return
    // leaves the profile as it was.
    if (!TZuMessageBox::Wprowadz(this, QStringLiteral("Nazwa"), QStringLiteral("Podaj nową nazwę:"), nowa)) return;
    // The names value cannot hold an empty item: readers stop at it.
    if (nowa.trimmed().isEmpty()) {
        TZuMessageBox::Ostrzezenie(this, QStringLiteral("Nazwa"), kPustaNazwa);
        return;
    }
    // trimmed served only for the test above; the name is stored as typed. " PLA " keeps both
    // spaces, while a name of nothing but spaces has been refused.
    p->SetNazwa(Tekst16(nowa));
    Profile_Odrysuj();
}

void TMainForm::Profile_Przesun(bool wGore) {
    const int ind = Profile_GetCurrentInd();
    // The two index checks cover a missing selection and the ends of the list: row 0 moved up
    // would give -1, the last row moved down would give Count.
    if (!m_FProfile->IndexOK(ind)) return;
    const int ind2 = wGore ? ind - 1 : ind + 1;
    if (!m_FProfile->IndexOK(ind2)) return;
    m_FProfile->Move(ind, ind2);
    Profile_Odrysuj();
    // The widget's rows stay in place and only their texts change, so the selection has to be
    // moved to the new row. That way repeated clicks carry the same profile further.
    lbProfile->setCurrentRow(ind2, QItemSelectionModel::ClearAndSelect);
    OdswiezDostepnosc();
}

// An empty list asks nothing. Profile_Importuj calls this as well and goes on whatever the answer,
// so after a refusal the earlier profiles are still listed when the file is read.
void TMainForm::Profile_Clear() {
    if (m_FProfile->Count() == 0) return;
    if (!PytajTak(kPytanieClear, this)) return;
    m_FProfile->Clear();
    Profile_OdswiezListe();
}

// Shared by the export of the whole list and that of one profile. An empty list returns before the
// dialog opens. If the write throws, the note about saved profiles is not reached and Wykonaj
// shows the error instead.
void TMainForm::Profile_ZapiszDoPlikuDialog(TS3DProfile& profile) {
    if (profile.Count() == 0) return;
    if (!sdProf->Execute(this)) return;
    profile.ZapiszDoPliku(Tekst16(sdProf->FileName()));
    PokazInfo(kInfoZapisane, kCzasInfo);
}

void TMainForm::Profile_EksportujAll() { Profile_ZapiszDoPlikuDialog(*m_FProfile); }

void TMainForm::Profile_EksportujCurrent() {
    TS3DProfil* p = Profile_GetCurrent();
    if (!p) return;
    // A fresh copy: it is written with the default writer settings, whatever
    // an earlier registry export did to the listed profile's settings.
    TS3DProfile jeden;
    // Add takes ownership, so the temporary list gets a copy of its own. The original stays with
    // m_FProfile, and the copy goes when this function returns.
    auto kopia = std::make_unique<TS3DProfil>();
    kopia->Assign(*p);
    jeden.Add(std::move(kopia));
    Profile_ZapiszDoPlikuDialog(jeden);
}

void TMainForm::Profile_Importuj() {
    Profile_Clear();
    if (!odProf->Execute(this)) return;
    const QString plik = odProf->FileName();
    const TBadaniePliku badanie = m_FProfile->CzytajCalyPlik(Tekst16(plik));
    // The rows are rebuilt whatever the result, so that they match the list before a message can
    // open over them.
    Profile_OdswiezListe();
    if (badanie.Wynik != TBadaniePliku::Uszkodzony) return;
    // Nothing of a damaged file is taken: what could be read of it would
    // come in as empty or cut profiles.
    QString tekst = QStringLiteral("Plik „%1” jest uszkodzony; nie zaimportowano z niego żadnego profilu.").arg(plik);
    // Damage comes in two kinds: entries that are named, or none named, which is reported as a
    // file cut short. Entries are counted from 1 for the user, so indexes 0 and 2 out of 5 read
    // "Uszkodzone wpisy (z 5): 1, 3."
    if (!badanie.Uszkodzone.empty()) {
        QStringList wpisy;
        for (int i : badanie.Uszkodzone) wpisy << QString::number(i + 1);
        tekst +=
            QStringLiteral("\n\nUszkodzone wpisy (z %1): %2.").arg(badanie.Wpisy).arg(wpisy.join(QStringLiteral(", ")));
    } else {
        tekst += QStringLiteral("\n\nPlik jest niekompletny (ucięty).");
    }
    TZuMessageBox::PokazBlad(tekst);
}

// Names the backup after the current local time and creates its folder, so that a caller can write
// to the path straight away. The folder is the part before the last separator; a name without a
// separator needs none.
std::u16string TMainForm::PlikKopiiTeraz() const {
    const std::tm czas = platform::LocalTime(std::time(nullptr));
    const std::u16string plik = NazwaPlikuKopii(Tekst16(m_folderProgramu), czas);
    const std::u16string::size_type koniecFolderu = plik.find_last_of(platform::kPathSeparator);
    if (koniecFolderu != std::u16string::npos) UtworzFolder(plik.substr(0, koniecFolderu));
    return plik;
}

// Makes the backup without involving m_FProfile, so the profiles shown in the window stay as they
// are. The note appears only if the backup did not throw.
void TMainForm::Profile_EksportujAll_Auto() {
    ZrobKopieProfili(PlikKopiiTeraz());
    PokazInfo(kInfoKopia, kCzasInfo);
}

void TMainForm::Profile_ImportujRegZKopia() {
    // A failed read or backup leaves the list as it was, so nothing to redraw.
    m_FProfile->ImportujZRejestruZKopia(PlikKopiiTeraz());
    // Comes after the combined call, so the note is shown only when the backup has been made.
    // Damaged profiles are reported after it.
    PokazInfo(kInfoKopia, kCzasInfo);
    PokazPoImporcie();
}

// --- view, timer, About ---------------------------------------------------

void TMainForm::Widok1Click() { Paseknarzdzi1->setChecked(!ToolBar1->isHidden()); }

// Uses isHidden, not isVisible, because the latter is also false while the window itself is not
// shown. A click flips the checkable action's mark by itself, so the mark is set again from the
// state the tool bar really has.
void TMainForm::Paseknarzdzi1Click() {
    ToolBar1->setVisible(ToolBar1->isHidden());
    Paseknarzdzi1->setChecked(!ToolBar1->isHidden());
}

// Runs on each tick and once at start-up, so the panel need not wait for the first interval.
// Setting the same visibility again changes nothing in the layout.
void TMainForm::TimerS3DSprawdzTimer() { PanelJestS3D->setVisible(m_testS3D()); }

void TMainForm::aPomoc_OProgramieExecute() { ZuOrlimAboutDialog1->Show(); }

// --- updates --------------------------------------------------------------

void TMainForm::Sprawddostpnoaktualizacji1Click() {
    // The callback is optional; while none is set, the command does nothing.
    if (m_aktualizacje.Sprawdz) m_aktualizacje.Sprawdz();
}

void TMainForm::Jestdostpnaaktualizacjaprogramu1Click() {
    if (m_aktualizacje.Sprawdz) m_aktualizacje.Sprawdz();
}

// The mark takes effect at the next start.
void TMainForm::Automatyczniesprawdzajpouruchomieniuprogramu1Click() {}

// Shows the menu entry that UtworzMenu made hidden. The flag passed by reference is left as the
// caller set it.
void TMainForm::ZuUpdateAutoCheck1UpdateAvailable(bool&) { Jestdostpnaaktualizacjaprogramu1->setVisible(true); }

void TMainForm::ZuUpdateDialog1AktualizacjaEnd() {
    // Called for the dialog's worker, which waits for it; the window's close
    // waits for that worker, so it comes after this call has returned.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // The base class decides first whether the close is accepted. If it is refused the window
    // stays open, and so the update work must not be ended.
    if (event->isAccepted() && m_aktualizacje.Zakoncz) m_aktualizacje.Zakoncz();
}

// --- start-up -------------------------------------------------------------

void TMainForm::ZuDataStorageXml1AfterCzytajWsz() {
    // The steps below must run once, however often the settings are read. The flag is set before
    // them, so neither an error nor a second read during an open message box starts them again.
    if (m_startWykonany) return;
    m_startWykonany = true;
    // An error in one step skips the steps after it; the window stays usable.
    Wykonaj([this] {
        // The check's thread starts once the show is through: loading the
        // network libraries then no longer competes with the window's first
        // appearance (nor with the early import) for the processor and the
        // loader. Its report may come at any later moment anyway. A check
        // that cannot start is shown as the sequence shows its errors.
        if (Automatyczniesprawdzajpouruchomieniuprogramu1->isChecked() && m_aktualizacje.SprawdzWTle)
            QTimer::singleShot(0, this, [this] { Wykonaj(m_aktualizacje.SprawdzWTle); });
        // The enabled states and the panel come before the import, so they are already right if a
        // later step throws.
        OdswiezDostepnosc();
        TimerS3DSprawdzTimer();
        const bool kopia = Rbkopizapasowprofilipostarcieprogramu1->isChecked();
        const bool czytaj = Czytajprofilezrejestrupostarcieprogramu1->isChecked();
        // With both marks set, one call makes the backup and fills the list. With the backup alone
        // the list stays empty, with reading alone an early import can be used, and with neither
        // the registry is not read here.
        if (kopia && czytaj) {
            Profile_ImportujRegZKopia();
        } else if (kopia) {
            Profile_EksportujAll_Auto();
        } else if (czytaj) {
            Profile_ImportujRegPrzyStarcie();
        }
    });
    // Stands outside the guarded steps, so the early import is released whichever branch ran, also
    // after an error.
    m_wczesnyImport.reset();
}

void TMainForm::Profile_ImportujRegPrzyStarcie() {
    // Null when no early import was set or when it has nothing to give for the registry chosen
    // now. The registry is then read here in the ordinary way.
    std::unique_ptr<TS3DProfile> wczesne =
        m_wczesnyImport ? m_wczesnyImport->Odbierz(platform::ChooseUserRegistry()) : nullptr;
    if (!wczesne) {
        Profile_ImportujReg();
        return;
    }
    // Takes over the profiles read early. Both ways end in PokazPoImporcie, so damaged profiles
    // are reported alike.
    m_FProfile->Zamien(*wczesne);
    PokazPoImporcie();
}

// Takes ownership. It has to be called before the settings are first read, because the start-up
// sequence looks for the early import once and then drops it; one set later would not be used.
void TMainForm::SetWczesnyImport(std::unique_ptr<TWczesnyImport> wczesny) { m_wczesnyImport = std::move(wczesny); }

// Tells from the stored settings alone, without touching a window's widgets, whether start-up will
// read the registry and make no backup. It mirrors the choice in ZuDataStorageXml1AfterCzytajWsz,
// so the two must change together. With nothing stored, the defaults true and false make the
// answer true.
bool TMainForm::CzytaSamRejestrPrzyStarcie() {
    // A text the storage would not take leaves the mark as the window makes
    // it.
    auto zaznaczony = [](const QString& wlasciwosc, bool domyslnie) {
        const std::optional<QString> tekst =
            TZuDataStorageXml::ZapisanaWlasciwosc(NazwaOkna(), wlasciwosc + QStringLiteral(".Checked"));
        // The default stands in for two cases, a property that was not stored and a text
        // TekstNaBool cannot read.
        return (tekst ? TekstNaBool(*tekst) : std::nullopt).value_or(domyslnie);
    };
    return zaznaczony(QStringLiteral("Czytajprofilezrejestrupostarcieprogramu1"), true) &&
           !zaznaczony(QStringLiteral("Rbkopizapasowprofilipostarcieprogramu1"), false);
}

} // namespace velmora
