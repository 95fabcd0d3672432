#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPainter;
class QStyleOptionViewItem;
class QTimer;
class QToolBar;

namespace velmora {

class TS3DProfil;
class TS3DProfile;
class TWczesnyImport;
class TOpenDialog;
class TSaveDialog;
class TZuDataStorageXml;
class TZuFolderDialog;
class TZuOrlimAboutDialog;

// The main window: the profile list with every profile command through the
// menu, the tool bar and the mouse; the red warning panel while Simplify3D
// runs; the start-up sequence after the settings have been read.
class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // The pictures of the actions and menu entries (ImageList1).
    static constexpr int kObrazkow = 10;
    static QIcon Obrazek(int index);
    // The program's own icon.
    static QIcon IkonaProgramu();

    // Row height of the profile list, in pixels.
    static constexpr int kWysokoscWiersza = 21;
    // Interval of the Simplify3D watch.
    static constexpr int kInterwalS3D = 3000;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Profile commands.
    void Profile_ImportujReg();
    void Profile_EksportujReg();
    void Profile_OdswiezListe();
    void Profile_Odrysuj();
    void Profile_ZmienNazwe();
    void Profile_EksportujAll();
    void Profile_EksportujCurrent();
    void Profile_Importuj();
    void Profile_ZapiszDoPlikuDialog(TS3DProfile& profile);
    void Profile_EksportujAll_Auto();
    // Both start-up steps, the backup and the import, from one reading.
    void Profile_ImportujRegZKopia();
    // The start-up's import: the early read's profiles when they still hold.
    void Profile_ImportujRegPrzyStarcie();
    // The list as a registry import left it, and the stored profiles it
    // could not read named.
    void PokazPoImporcie();
    // The dated backup file of this moment; its folder is made.
    std::u16string PlikKopiiTeraz() const;
    void Profile_Clear();
    void Profile_Przesun(bool wGore);
    int Profile_GetCurrentInd() const;
    TS3DProfil* Profile_GetCurrent() const;
    void OdswiezDostepnosc();

    // Simplify3D's own profile files (.fff) and the order by name.
    void Profile_ImportujFff();
    // Imports these files (a folder stands for its .fff files), as chosen
    // in the dialog or dropped on the list.
    void Profile_ImportujFffPliki(const QStringList& pliki);
    void Profile_EksportujFff();
    void Profile_EksportujAllFff();
    void Profile_EksportujFffDialog(const std::vector<TS3DProfil*>& profile);
    void Profile_Sortuj();

    // Handlers of the window.
    void lbProfileClick();
    void lbProfileMouseDown(Qt::MouseButton button, bool doubleClick, const QPoint& pos);
    bool lbProfileDragOver(const QPoint& pos) const;
    void lbProfileDragDrop(const QPoint& pos);
    void lbProfileDrawItem(QPainter& painter, int index, const QRect& rect, const QStyleOptionViewItem& option) const;
    void Widok1Click();
    void Paseknarzdzi1Click();
    void TimerS3DSprawdzTimer();
    void aPomoc_OProgramieExecute();
    void ZuDataStorageXml1AfterCzytajWsz();

    // Updates. The update client, its dialog and its periodic check are the
    // program's (a floor above this window); the program hands the window
    // what they do for it. Without them the entries do nothing.
    struct TAktualizacje {
        std::function<void()> Sprawdz;     // the update dialog
        std::function<void()> SprawdzWTle; // a check without a window
        // The window closes: their work ends before the window's state is
        // stored, and this returns when it has.
        std::function<void()> Zakoncz;
    };
    void SetAktualizacje(TAktualizacje aktualizacje) { m_aktualizacje = std::move(aktualizacje); }
    void Sprawddostpnoaktualizacji1Click();
    void Jestdostpnaaktualizacjaprogramu1Click();
    void Automatyczniesprawdzajpouruchomieniuprogramu1Click();
    // The periodic check found an update: the entry that opens the dialog
    // appears. Download stays as the check passed it.
    void ZuUpdateAutoCheck1UpdateAvailable(bool& Download);
    // An update or rollback is armed: the window closes, which ends the
    // program, and the finaliser takes over.
    void ZuUpdateDialog1AktualizacjaEnd();

    // The profile list of the run.
    TS3DProfile& Profile() const { return *m_FProfile; }

    // The profiles read while the program started (TWczesnyImport): the
    // start-up's import takes them when the store has not changed since.
    void SetWczesnyImport(std::unique_ptr<TWczesnyImport> wczesny);
    // Whether the start-up sequence will read the registry for the list
    // alone, by the marks the window's storage restores at its first show:
    // asked before the window exists.
    static bool CzytaSamRejestrPrzyStarcie();
    int DragInd() const { return m_FDragInd; }

    // The folder whose "Kopie profili" receives the start-up backups: the
    // program's own folder (tests choose another).
    QString FolderProgramu() const { return m_folderProgramu; }
    void SetFolderProgramu(const QString& folder) { m_folderProgramu = folder; }

    // The Simplify3D test behind the warning panel and the export question
    // (S3DPracuje; tests put their own in).
    void SetTestS3D(std::function<bool()> test) { m_testS3D = std::move(test); }

    // Components, named as the window and its settings name them.
    QToolBar* ToolBar1 = nullptr;
    QListWidget* lbProfile = nullptr;
    QFrame* PanelJestS3D = nullptr;
    QLabel* Label2 = nullptr;
    QObject* ActionList1 = nullptr;
    TSaveDialog* sdProf = nullptr;
    TOpenDialog* odProf = nullptr;
    QTimer* TimerS3DSprawdz = nullptr;
    TZuDataStorageXml* ZuDataStorageXml1 = nullptr;
    TZuOrlimAboutDialog* ZuOrlimAboutDialog1 = nullptr;

    QAction* aProfile_ImportReg = nullptr;
    QAction* aProfile_EksportReg = nullptr;
    QAction* aProfile_EksportujAllPlik = nullptr;
    QAction* aProfile_EksportujPlik = nullptr;
    QAction* aProfile_ImportujPlik = nullptr;
    QAction* aProfile_Clear = nullptr;
    QAction* aProfile_WGore = nullptr;
    QAction* aProfile_WDol = nullptr;
    QAction* aProfile_ZmienNazwe = nullptr;
    QAction* aPomoc_OProgramie = nullptr;
    QAction* aProfile_ImportujFff = nullptr;
    QAction* aProfile_EksportujFff = nullptr;
    QAction* aProfile_EksportujAllFff = nullptr;
    QAction* aProfile_Sortuj = nullptr;
    TOpenDialog* odFff = nullptr;
    TZuFolderDialog* fdFff = nullptr;

    QMenu* Profile1 = nullptr;
    QMenu* Edycja1 = nullptr;
    QMenu* Opcje1 = nullptr;
    QMenu* Widok1 = nullptr;
    QMenu* Pomoc1 = nullptr;
    QAction* Paseknarzdzi1 = nullptr;
    QAction* Rbkopizapasowprofilipostarcieprogramu1 = nullptr;
    QAction* Czytajprofilezrejestrupostarcieprogramu1 = nullptr;
    QMenu* Aktualizacja1 = nullptr;
    QAction* Sprawddostpnoaktualizacji1 = nullptr;
    QAction* Automatyczniesprawdzajpouruchomieniuprogramu1 = nullptr;
    QAction* Jestdostpnaaktualizacjaprogramu1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void UtworzAkcje();
    void UtworzMenu();
    void UtworzPasekNarzedzi();
    void UtworzPoleceniaFff();
    void OdswiezDostepnoscFff();
    QAction* NowaAkcja(const char* name, const QString& caption, int image, void (TMainForm::*run)());
    // Runs a command; errors of the layers below go to the default error
    // display and the program goes on.
    void Wykonaj(const std::function<void()>& polecenie);
    void ZakonczPrzeciaganie();

    std::unique_ptr<TS3DProfile> m_FProfile;
    std::unique_ptr<TWczesnyImport> m_wczesnyImport;
    int m_FDragInd = -1;
    // The press that may become a drag, until the mouse passes the
    // platform's drag threshold.
    QPoint m_startPrzeciagania;
    bool m_przyciskWcisniety = false;
    bool m_przeciaganie = false;
    bool m_startWykonany = false;
    QString m_folderProgramu;
    std::function<bool()> m_testS3D;
    TAktualizacje m_aktualizacje;
};

} // namespace velmora
