// The main window's commands for Simplify3D's own profile files (.fff):
// importing many at once (also dropped on the list), exporting each profile
// to its own file, and sorting the list by name.

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QToolBar>
#include <QUrl>

#include "common/ui/TPF_InfoForm.h"
#include "common/ui/TZuFileDialog.h"
#include "common/ui/TZuMessageBox.h"
#include "profiles/TWymianaFff.h"
#include "profiles/ui/TMainForm.h"

namespace velmora {

namespace {

// Title shared by both questions, the one before an import and the one before an export.
const QString kTytulPytania = QStringLiteral("Potwierdzenie");
// The three answers spelled out here must match the branches in Profile_ImportujFffPliki: Tak sets
// Zastap, Nie leaves Zachowaj, Zignoruj sets Pomin. The %1 takes the names as cut by Lista.
const QString kPytanieTakieSameNazwy = QStringLiteral(
    "Na liście są już profile o takich samych nazwach:\n\n%1\n\n"
    "Tak – zastąp je importowanymi (w tym samym miejscu listy)\n"
    "Nie – zachowaj oba\n"
    "Zignoruj – pomiń te pliki");
const QString kBledne = QStringLiteral("Te pliki nie są czytelnymi profilami i nie zostały zaimportowane:\n\n%1");
// The wording is bound to Profile_EksportujFffDialog: Tak passes true to Zapisz, Nie passes false,
// Anuluj returns before Zapisz is reached.
const QString kPytanieNadpisz = QStringLiteral(
    "W wybranym folderze są już pliki o takich nazwach:\n\n%1\n\n"
    "Tak – zastąp je\n"
    "Nie – zapisz tylko nowe pliki\n"
    "Anuluj – nie zapisuj niczego");
const QString kInfoZapisane = QStringLiteral("Profile zostały zapisane.");
constexpr int kCzasInfo = 2000;
// A long list in a box is cut after this many lines.
constexpr int kMaksWierszy = 15;

QIcon ObrazekFff(const char* plik) {
    QIcon ikona;
    const QString baza = QStringLiteral(":/velmora/profiles/") + QLatin1String(plik);
    ikona.addFile(baza + QStringLiteral(".png"), QSize(16, 16));
    ikona.addFile(baza + QStringLiteral("@2x.png"), QSize(32, 32));
    return ikona;
}

// Joins the texts one per line for a message box. With 18 texts the result is 15 lines and "… i 3
// więcej"; with exactly 15 there is no closing line, and an empty vector gives an empty string.
QString Lista(const std::vector<std::u16string>& teksty) {
    QStringList wiersze;
    for (std::size_t i = 0; i < teksty.size() && i < kMaksWierszy; ++i) wiersze << QString::fromStdU16String(teksty[i]);
    if (teksty.size() > kMaksWierszy) wiersze << QStringLiteral("… i %1 więcej").arg(teksty.size() - kMaksWierszy);
    return wiersze.join(QLatin1Char('\n'));
}

// Strips the folders and keeps the order, so the boxes show short file names. Two files of the
// same name from different folders look alike here.
std::vector<std::u16string> NazwyPlikow(const std::vector<std::u16string>& sciezki) {
    std::vector<std::u16string> out;
    for (const auto& s : sciezki) out.push_back(QFileInfo(QString::fromStdU16String(s)).fileName().toStdU16String());
    return out;
}

// Local files dropped on the list, in the order they come.
QStringList PlikiUpuszczone(const QMimeData* dane) {
    // An empty result covers missing data, data without URLs and URLs that are all remote; the
    // event filter reads it as "not a file drag".
    QStringList pliki;
    if (!dane || !dane->hasUrls()) return pliki;
    for (const QUrl& url : dane->urls())
        if (url.isLocalFile()) pliki << url.toLocalFile();
    return pliki;
}

// Files dragged from outside onto the profile list start an import; the
// list's own dragging of rows is the window's and stays untouched.
class TUpuszczaniePlikow : public QObject {
public:
    // The form is the parent and so owns the filter, which keeps m_form valid for as long as the
    // filter exists.
    explicit TUpuszczaniePlikow(TMainForm* form) : QObject(form), m_form(form) {}

protected:
    // Returning true ends the event here; returning false hands it on to the list, which is how
    // row dragging still gets through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Both the enter and the move event derive from QDropEvent, so one cast serves the two
            // cases.
            auto* e = static_cast<QDropEvent*>(event);
            if (PlikiUpuszczone(e->mimeData()).isEmpty()) return false;
            // The action is forced to copy and followed by accept(), not acceptProposedAction(),
            // which would put the source's proposed action back, possibly a move.
            e->setDropAction(Qt::CopyAction);
            e->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const QStringList pliki = PlikiUpuszczone(e->mimeData());
            if (pliki.isEmpty()) return false;
            e->setDropAction(Qt::CopyAction);
            e->accept();
            m_form->Profile_ImportujFffPliki(pliki);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    TMainForm* m_form;
};

} // namespace

// ActionList1, the Profile1 and Edycja1 menus, ToolBar1 and lbProfile must already exist, since
// all of them are used here without a check.
void TMainForm::UtworzPoleceniaFff() {
    auto akcja = [this](const char* nazwa, const QString& tekst, const char* obrazek, void (TMainForm::*run)()) {
        auto* a = new QAction(obrazek ? ObrazekFff(obrazek) : QIcon(), tekst, ActionList1);
        a->setObjectName(QLatin1String(nazwa));
        a->setToolTip(tekst);
        a->setStatusTip(tekst);
        connect(a, &QAction::triggered, this, [this, run] {
            // Qt does not support exceptions leaving a slot, so whatever a command throws is
            // caught here and shown to the user.
            try {
                (this->*run)();
            } catch (...) {
                TZuMessageBox::PokazBlad(std::current_exception());
            }
        });
        return a;
    };
    aProfile_ImportujFff = akcja("aProfile_ImportujFff", QStringLiteral("Importuj pliki .fff"), "import-fff",
                                 &TMainForm::Profile_ImportujFff);
    aProfile_EksportujFff = akcja("aProfile_EksportujFff", QStringLiteral("Eksportuj wybrany profil do pliku .fff"),
                                  "export-fff", &TMainForm::Profile_EksportujFff);
    aProfile_EksportujAllFff = akcja("aProfile_EksportujAllFff", QStringLiteral("Eksportuj wszystkie do plików .fff"),
                                     "export-fff", &TMainForm::Profile_EksportujAllFff);
    aProfile_Sortuj =
        akcja("aProfile_Sortuj", QStringLiteral("Sortuj według nazwy"), "sort", &TMainForm::Profile_Sortuj);

    Profile1->addSeparator();
    Profile1->addAction(aProfile_ImportujFff);
    Profile1->addAction(aProfile_EksportujFff);
    Profile1->addAction(aProfile_EksportujAllFff);
    Edycja1->addSeparator();
    Edycja1->addAction(aProfile_Sortuj);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aProfile_ImportujFff);

    odFff = new TOpenDialog(this);
    odFff->setObjectName(QStringLiteral("odFff"));
    odFff->SetTitle(QStringLiteral("Importuj pliki .fff"));
    odFff->SetFilter(QStringLiteral("Profile Simplify3D (*.fff);;Wszystkie pliki (*)"));
    odFff->SetMultiSelect(true);
    fdFff = new TZuFolderDialog(this);
    fdFff->setObjectName(QStringLiteral("fdFff"));
    fdFff->SetTitle(QStringLiteral("Folder na pliki .fff"));

    lbProfile->setAcceptDrops(true);
    lbProfile->viewport()->setAcceptDrops(true);
    // Drag events of a scroll area arrive at its viewport, so the filter sits there and not on the
    // list. Qt calls the most recently installed filter first, so this one sees them before those
    // installed earlier.
    lbProfile->viewport()->installEventFilter(new TUpuszczaniePlikow(this));
}

void TMainForm::OdswiezDostepnoscFff() {
    // Before UtworzPoleceniaFff has run the pointers are null. One test is enough, as the three
    // actions are created together.
    if (!aProfile_EksportujFff) return;
    const int ile = Profile().Count();
    aProfile_EksportujFff->setEnabled(Profile_GetCurrent() != nullptr);
    aProfile_EksportujAllFff->setEnabled(ile > 0);
    aProfile_Sortuj->setEnabled(ile > 1);
}

void TMainForm::Profile_ImportujFff() {
    if (!odFff->Execute(this)) return;
    Profile_ImportujFffPliki(odFff->Files());
}

// Flattens files and folders into one list, lets TImportFff work on it, asks about equal names if
// needed, and only then changes the profile list.
void TMainForm::Profile_ImportujFffPliki(const QStringList& pliki) {
    std::vector<std::u16string> lista;
    for (const QString& p : pliki) {
        const QFileInfo info(p);
        if (!info.isDir()) {
            lista.push_back(p.toStdU16String());
            continue;
        }
        // Only files directly in the folder are taken, not those in subfolders. entryList returns
        // bare names, hence the filePath call below.
        const QStringList wFolderze =
            QDir(p).entryList({QStringLiteral("*.fff")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QString& f : wFolderze) lista.push_back(QDir(p).filePath(f).toStdU16String());
    }
    if (lista.empty()) return;

    TImportFff import(lista);
    // Zachowaj holds both when no names clash and when the answer is Nie.
    TTakieSameNazwy tryb = TTakieSameNazwy::Zachowaj;
    const auto takieSame = import.TakieSameNazwy(Profile());
    bool importuj = import.Wczytane() > 0;
    if (importuj && !takieSame.empty()) {
        // Cancel is the default button, and any answer not handled below also leaves the list
        // unchanged.
        const auto odp = TZuMessageBox::Pytanie(
            this, kTytulPytania, kPytanieTakieSameNazwy.arg(Lista(takieSame)),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
        if (odp == QMessageBox::Yes)
            tryb = TTakieSameNazwy::Zastap;
        else if (odp == QMessageBox::Ignore)
            tryb = TTakieSameNazwy::Pomin;
        else if (odp != QMessageBox::No)
            importuj = false;
    }
    if (importuj) {
        import.Wykonaj(Profile(), tryb);
        Profile_OdswiezListe();
    }
    // Stands outside the import branch, so unreadable files are reported even when the user
    // cancelled or nothing could be read.
    if (!import.Bledne().empty())
        TZuMessageBox::Ostrzezenie(this, QStringLiteral("Uwaga"), kBledne.arg(Lista(NazwyPlikow(import.Bledne()))));
}

void TMainForm::Profile_EksportujFff() {
    if (TS3DProfil* p = Profile_GetCurrent()) Profile_EksportujFffDialog({p});
}

void TMainForm::Profile_EksportujAllFff() {
    std::vector<TS3DProfil*> wszystkie;
    for (int i = 0; i < Profile().Count(); ++i) wszystkie.push_back(Profile().Items(i));
    Profile_EksportujFffDialog(wszystkie);
}

void TMainForm::Profile_EksportujFffDialog(const std::vector<TS3DProfil*>& profile) {
    // The emptiness test comes first, so no folder is asked for when there is nothing to export.
    if (profile.empty() || !fdFff->Execute(this)) return;
    TEksportFff eksport(profile, fdFff->Folder().toStdU16String());
    bool nadpisz = false;
    const auto istniejace = eksport.Istniejace();
    if (!istniejace.empty()) {
        const auto odp =
            TZuMessageBox::Pytanie(this, kTytulPytania, kPytanieNadpisz.arg(Lista(NazwyPlikow(istniejace))),
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
        // Leaves before anything is written unless the answer is Tak or Nie.
        if (odp != QMessageBox::Yes && odp != QMessageBox::No) return;
        nadpisz = odp == QMessageBox::Yes;
    }
    // The message appears only if Zapisz returns more than zero.
    if (eksport.Zapisz(nadpisz) > 0) PokazInfo(kInfoZapisane, kCzasInfo);
}

void TMainForm::Profile_Sortuj() {
    // The profile is remembered by pointer because its row number may change with the sort.
    TS3DProfil* wybrany = Profile_GetCurrent();
    SortujWedlugNazwy(Profile());
    Profile_OdswiezListe();
    // Finds the remembered profile's new row after the refresh; with no earlier selection the loop
    // does not run.
    for (int i = 0; wybrany && i < Profile().Count(); ++i)
        if (Profile().Items(i) == wybrany) lbProfile->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
    OdswiezDostepnosc();
}

} // namespace velmora
