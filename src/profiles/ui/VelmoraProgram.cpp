#include "profiles/ui/VelmoraProgram.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTranslator>

#include <clocale>

#include "common/Tpf_GlobalProgramInfo.h"
#include "platform/EndRequests.h"
#include "profiles/TWczesnyImport.h"
#include "profiles/ui/TMainForm.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"

namespace velmora {

namespace {

// The end of the user's session closes the program as its close box does:
// the windows store their state, and the settings file is written.
void ZamykajNaKoniecSesji(QApplication& app, QWidget& glowneOkno) {
    auto zamknij = [&glowneOkno] {
        // A question left open must not keep the program from ending.
        for (int i = 0; i < 16; ++i) {
            QWidget* modalne = QApplication::activeModalWidget();
            if (!modalne || !modalne->close()) break;
        }
        glowneOkno.close();
    };
    // Away from Windows: SIGTERM and SIGHUP, through a pipe the message loop
    // watches.
    if (const int fd = platform::WatchEndRequests(); fd >= 0) {
        auto* sygnaly = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
        QObject::connect(sygnaly, &QSocketNotifier::activated, &glowneOkno, [fd, zamknij] {
            platform::TakeEndRequests(fd);
            zamknij();
        });
    }
    // Windows: at WM_ENDSESSION the toolkit emits aboutToQuit while the
    // window is still open, and the system ends the process as soon as the
    // message is handled, before the message loop could return.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &glowneOkno, [&glowneOkno, zamknij] {
        if (!glowneOkno.isVisible()) return; // closed already: the usual end
        zamknij();
        WspolnyXML().Zapisz();
    });
}

} // namespace

int UruchomVelmora(int argc, char** argv, const std::function<void(TMainForm&)>& uslugi) {
    // The settings document lives longer than every window: the windows
    // store their state into it while they close, and it reaches the disk
    // when it goes, after the message loop has ended.
    TWspolnyXMLOwner ustawienia;
    // The profiles are read while the toolkit and the window come up, on a
    // second core; the start-up's import takes them when the store has not
    // changed meanwhile.
    std::unique_ptr<TWczesnyImport> wczesnyImport;
    if (TMainForm::CzytaSamRejestrPrzyStarcie()) wczesnyImport = TWczesnyImport::Uruchom();

    QApplication app(argc, argv);
    // Floats in the settings file use the user's decimal separator. Qt takes
    // the user's locale into the C library on Unix only; ask for it here so
    // that Windows does the same.
    std::setlocale(LC_NUMERIC, "");

    // The program speaks Polish whatever the system's language: the
    // library's own buttons and dialogs too ("Tak", "Nie", "Anuluj"). The
    // program carries Qt's Polish texts (apps/velmora); the library's own
    // folder serves a program built without them.
    QTranslator tlumaczenieQt;
    if (tlumaczenieQt.load(QStringLiteral("qtbase_pl"), QStringLiteral(":/velmora/translations")) ||
        tlumaczenieQt.load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&tlumaczenieQt);

    // The identity comes before the window: its components take the program
    // name and ID while they are made.
    ProgramInfo().UstawProgID(1, 63, 0, u"Velmora");
    QApplication::setWindowIcon(TMainForm::IkonaProgramu());

    TMainForm mainForm;
    mainForm.SetWczesnyImport(std::move(wczesnyImport));
    if (uslugi) uslugi(mainForm);
    ZamykajNaKoniecSesji(app, mainForm);
    mainForm.show();
    return app.exec();
}

} // namespace velmora
