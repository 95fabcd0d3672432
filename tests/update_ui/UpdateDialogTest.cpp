// The update dialog, the periodic check and both on the main window,
// against the loopback update servers with a release signed for the test:
// what the log shows in each state, which buttons the user has, what each
// decision does, and that the two components never use the client at once.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Publish.h"
#include "ReleaseServers.h"
#include "TestRelease.h"
#include "base/Utf.h"
#include "common/Tpf_GlobalProgramInfo.h"
#include "common/ui/TZuMessageBox.h"
#include "profiles/ui/TMainForm.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "support/TestSupport.h"
#include "update/FinaliserHandOff.h"
#include "update/TPlikVer.h"
#include "update/ui/PodlaczAktualizacje.h"
#include "update/ui/TZuUpdateAutoCheck.h"
#include "update/ui/TZuUpdateDialog.h"
#include "update/ui/TZuUpdateKomponent.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::u16string U(const fs::path& p) { return PathToU16(p); }

const std::u16string kID = u"01-063-00-Velmora";
// The help file as the download log names it: its address on the server.
const QString kPomoc = QStringLiteral("doc/pomoc.pdf");

// Runs the event loop (and with it the workers' main-thread calls) until
// the condition holds or the time is up.
bool Czekaj(const std::function<bool()>& warunek, int ms = 15000) {
    // The condition is tested before the clock, so one that already holds returns at once, and one
    // that becomes true during the last wait still counts.
    QElapsedTimer t;
    t.start();
    while (!warunek()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// An installed program (version 1.4.0.12, with a help file 1.0.0.2), its
// next release on the loopback servers, and a client for both.
class UpdateUi : public ::testing::Test {
protected:
    // A skip ends SetUp here and the test body does not run, but TearDown still does, so it has to
    // cope with members that were never set, such as a null tempFolder.
    void SetUp() override {
        if (keys.privatePem.empty()) GTEST_SKIP() << "no signing key for this run (VELMORA_TEST_KEY_DIR)";
        fs::create_directories(dir.Path() / "tmp");
        // Set before the client gets any work, so temporary files made during the test land inside
        // `dir`.
        tempFolder = std::make_unique<test::TempFolder>(dir.Path() / "tmp");
        ProgramInfo().UstawProgID(1, 63, 0, u"Velmora");
        ustawienia = std::make_unique<TWspolnyXMLOwner>(U(dir.Path() / "Velmora.xml"));
        TZuMessageBox::WyczyscOdpowiedzi();
        TZuMessageBox::WyczyscPokazane();

        install = dir.Path() / "Program";
        test::PutFile(install / "Velmora", "#!/bin/sh\nexit 0\n");
        test::PutFile(install / "doc" / "pomoc.pdf", "old help");
        // Records the installed help file under its upper-case name without the folder. The
        // program's own version does not come from here but from the entry Konfiguruj adds to the
        // client.
        TPlikVer v;
        v.SetWersja(u"POMOC.PDF", u"1.0.0.2");
        v.ZapiszDoPliku(U(install / "Velmora.puv"));

        release = dir.Path() / "release";
        test::PutFile(release / "Velmora", "#!/bin/sh\n# 1.5.0.0\n" + std::string(300000, '#') + "\nexit 0\n");
        test::PutFile(release / "doc" / "pomoc.pdf", "new help");
        test::PutFile(dir.Path() / "zmiany.txt",
                      "ZuUpdate - ChangeLog\n20.06.2016 - 1.5.0.0\n- nowe okno\n- szybciej\n"
                      "10.05.2016 - 1.4.0.12\n- stare\n");
        Konfiguruj(u);
        d.SetZuUpdate(&u);
    }

    // The dialog is stopped first, so that its work cannot arm the finaliser after the disarming
    // below. The finaliser's state and the message record are reached through free and static
    // functions and outlive the fixture, so they are reset here for the next test.
    void TearDown() override {
        d.Zakoncz();
        RozbrojFinalizator();
        if (!FinalizatorExe().empty()) fs::remove(PathFromU16(FinalizatorExe()));
        TZuMessageBox::WyczyscOdpowiedzi();
        TZuMessageBox::WyczyscPokazane();
        tempFolder.reset();
    }

    // Also used by UpdateProgram on the main window's own client, which is why the client is a
    // parameter and not simply `u`.
    void Konfiguruj(TZuUpdate& c) {
        c.SetAdresWWW(servers.Host());
        c.SetFtpPort(servers.FtpPort());
        c.SetTimeOut(3000);
        c.SetKluczPubliczny(keys.publicPem);
        c.SetSciezkaProgramu(U(install / "Velmora"));
        c.SetProgramID(kID);
        c.SetParametryProgramu({});
        c.Pliki().Add({u"Velmora", u"1.4.0.12", U(install / "Velmora")});
    }

    publish::Options Options() const {
        return test::TestReleaseOptions(release, servers.Root(), u, dir.Path() / "zmiany.txt", keys.privatePem);
    }
    // Publishing writes into servers.Root(), so Serve() has to come after it: on Windows it takes
    // the snapshot that is served. A test that changes a published file later must call Serve()
    // again.
    void Opublikuj(const publish::Options& o) {
        publish::Publish(o);
        servers.Serve();
    }
    fs::path ServerFolder() const {
        return servers.Root() / "update" / PathFromU16(u.FolderPlatformy()) / PathFromU16(kID);
    }

    // Asks the dialog anew each time, because the form is gone once the dialog has ended. The
    // helpers below treat a null form as no lines and no enabled buttons.
    TUpdateDialogForm* Okno() const { return d.Form(); }
    QStringList Linie() const {
        QStringList out;
        if (TUpdateDialogForm* f = Okno())
            for (int i = 0; i < f->lb->count(); ++i) out << f->lb->item(i)->text();
        return out;
    }
    bool CzekajNaLinie(const QString& linia, int ms = 15000) {
        return Czekaj([&] { return Linie().contains(linia); }, ms);
    }
    // Which buttons are enabled: "A", "P", "C" in that order.
    QString Przyciski() const {
        // An empty result means either that no window exists or that its three buttons are
        // disabled; a test that cares which must check Okno() or a line as well.
        QString s;
        if (TUpdateDialogForm* f = Okno()) {
            if (f->bbAktualizuj->isEnabled()) s += u'A';
            if (f->bbAnuluj->isEnabled()) s += u'P';
            if (f->bbCofnij->isEnabled()) s += u'C';
        }
        return s;
    }
    // Compares the whole set: waiting for "P" does not succeed while "AP" is showing.
    bool CzekajNaPrzyciski(const QString& p) {
        return Czekaj([&] { return Przyciski() == p; });
    }
    bool CzekajNaKoniec() {
        return Czekaj([&] { return !d.Running(); });
    }

    // Members are destroyed in reverse order: the dialog before the client it points to, the
    // client before the servers, and the temporary directory last.
    TempDir dir;
    std::unique_ptr<test::TempFolder> tempFolder;
    std::unique_ptr<TWspolnyXMLOwner> ustawienia;
    fs::path install, release;
    test::ReleaseServers servers;
    test::KeyPems keys = test::TestKeys();
    TZuUpdate u;
    TZuUpdateDialog d;
};

TEST_F(UpdateUi, NoUpdate) {
    publish::Options o = Options();
    o.version = u"1.0.0.2";
    o.versions["Velmora"] = u"1.4.0.12";
    Opublikuj(o);
    d.Execute();
    d.Execute(); // one window only
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("11;Brak aktualizacji.")));
    EXPECT_EQ(Linie(), (QStringList{QStringLiteral("0;Sprawdzam dostępność aktualizacji...OK"),
                                    QStringLiteral("11;Brak aktualizacji.")}));
    // Counts the log windows among the application's top-level widgets, which would reveal a
    // second one opened by the repeated Execute().
    const QWidgetList okna = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(okna.begin(), okna.end(),
                            [](QWidget* w) { return qobject_cast<TUpdateDialogForm*>(w) != nullptr; }),
              1);
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("P")));
    Okno()->bbAnuluj->click();
    ASSERT_TRUE(CzekajNaKoniec());
    EXPECT_EQ(Okno(), nullptr);
    EXPECT_FALSE(FinalizatorGotowy());

    // With a rollback record the user may roll back from here.
    test::PutFile(install / "Velmora.puu", "");
    d.Execute();
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("11;Brak aktualizacji.")));
    // An empty Velmora.puu beside the program is enough to enable Cofnij; the same check without
    // it gave "P".
    EXPECT_TRUE(CzekajNaPrzyciski(QStringLiteral("PC")));
}

TEST_F(UpdateUi, ServerUnreachable) {
    u.SetAdresWWW(u"127.0.0.1:1");
    // Address and real host are both redirected, so neither leads to the running test server.
    u.SetRealHost(u"127.0.0.1:1");
    d.Execute();
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("1;Wystąpił błąd połączenia. Spróbuj później.")));
    // The line is compared in full, so an "OK" added to a failed check would show up here.
    EXPECT_EQ(Linie().front(), QStringLiteral("0;Sprawdzam dostępność aktualizacji...")) << "no OK";
    EXPECT_TRUE(CzekajNaPrzyciski(QStringLiteral("P")));
    QTest::keyClick(Okno(), Qt::Key_Escape);
    EXPECT_TRUE(CzekajNaKoniec());
}

// Three files differ from the installation: one is new, one is the help file and one is the
// program. The test checks how each is listed, that the change log follows its own file and that
// the size line closes the list.
TEST_F(UpdateUi, UpdateWithChangeLogsAndANewFile) {
    test::PutFile(release / "czytaj.txt", "nowy plik");
    Opublikuj(Options());
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("AP")));
    EXPECT_EQ(Okno()->bbAktualizuj->text(), QStringLiteral("Pobierz"));
    const QStringList linie = Linie();
    // Guards the fixed indices used below.
    ASSERT_GE(linie.size(), 6);
    EXPECT_EQ(linie[0], QStringLiteral("0;Sprawdzam dostępność aktualizacji...OK"));
    EXPECT_EQ(linie[1], QStringLiteral("2;"));
    EXPECT_EQ(linie[2], QStringLiteral("2;Jest dostępna aktualizacja programu."));
    EXPECT_EQ(linie[3], QStringLiteral("0;Zawartość aktualizacji:"));
    // A file that is not installed has "brak_pliku" in place of its old version.
    EXPECT_TRUE(linie.contains(QStringLiteral("3;  2/3: CZYTAJ.TXT (brak_pliku -> 1.0.0.3)")))
        << linie.join('\n').toStdString();
    EXPECT_TRUE(linie.contains(QStringLiteral("3;  1/3: POMOC.PDF (1.0.0.2 -> 1.0.0.3)")));
    // Found by its position, so that the change log can be checked as the four lines directly
    // after it.
    const qsizetype program = linie.indexOf(QStringLiteral("3;  3/3: VELMORA (1.4.0.12 -> 1.5.0.0)"));
    ASSERT_GE(program, 0);
    EXPECT_EQ(linie.mid(program + 1, 4),
              (QStringList{QStringLiteral("5;     Lista zmian:"), QStringLiteral("5;         20.06.2016 - 1.5.0.0"),
                           QStringLiteral("5;         - nowe okno"), QStringLiteral("5;         - szybciej")}));
    // The size has an optional part of a comma and two digits: "12,34 KB" and "512 b" match,
    // "12.34 KB" does not.
    const qsizetype rozmiar =
        linie.indexOf(QRegularExpression(QStringLiteral("^4;Do pobrania: \\d+(,\\d\\d)? (b|KB|MB)$")));
    // At least 1, because the next check starts one line before this one.
    ASSERT_GE(rozmiar, 1) << linie.join('\n').toStdString();
    // mid() without a length runs to the end, so this also proves that nothing follows the size
    // line and its two blank neighbours.
    EXPECT_EQ(linie.mid(rozmiar - 1), (QStringList{QStringLiteral("0;"), linie[rozmiar], QStringLiteral("0;")}));

    // Przerwij closes the window; nothing is downloaded.
    servers.ClearLog();
    Okno()->bbAnuluj->click();
    ASSERT_TRUE(CzekajNaKoniec());
    EXPECT_TRUE(servers.Log().empty());
}

TEST_F(UpdateUi, HiddenUpdateShowsTheWarningBlock) {
    // Hidden: only registered files, at the versions rolled back from.
    fs::remove(release / "doc" / "pomoc.pdf");
    Opublikuj(Options());
    TPlikVer hidden;
    hidden.SetWersja(u"Velmora", u"1.5.0.0");
    u.SetUkryjUpdData(hidden.ZapiszDoString());
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("AP")));
    const QStringList linie = Linie();
    // The kinds move as a group: 7, 8 and 10 here where an ordinary update uses 2, 3 and 5.
    EXPECT_EQ(linie[2], QStringLiteral("7;Jest dostępna aktualizacja programu (CZYTAJ UWAGĘ PONIŻEJ!)"));
    EXPECT_TRUE(linie.contains(QStringLiteral("8;  1/1: VELMORA (1.4.0.12 -> 1.5.0.0)")));
    EXPECT_TRUE(linie.contains(QStringLiteral("10;     Lista zmian:")));
    // Takes the last six lines, so the warning must close the log.
    EXPECT_EQ(linie.mid(linie.size() - 6),
              (QStringList{QStringLiteral("7;"), QStringLiteral("6;UWAGA!"),
                           QStringLiteral("6;Upewnij się że aktualizacja nie spowoduje żadnych problemów"),
                           QStringLiteral("6;z działaniem programu! Komunikat jest widoczny ponieważ została"),
                           QStringLiteral("6;wcześniej wykonana operacja cofnięcia aktualizacji z tej wersji!"),
                           QStringLiteral("0;")}));
    // An ordinary update labels this button "Pobierz" at the same stage.
    EXPECT_EQ(Okno()->bbAktualizuj->text(), QStringLiteral("Aktualizuj"));
}

// Goes through the download twice: the first round is cancelled after the preparation and must
// disarm the finaliser without an end event, the second is confirmed and must leave it armed with
// exactly one event.
TEST_F(UpdateUi, DownloadThenInstallOrCancel) {
    Opublikuj(Options());
    int konce = 0;
    d.OnAktualizacjaEnd = [&](TZuUpdateDialog*) { ++konce; };
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("AP")));
    Okno()->bbAktualizuj->click();
    // This is the last line of the closing block, so once it is there the lines before it can be
    // compared in one go.
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("12;\"Anuluj\"     - anuluj aktualizację.")));
    const QStringList linie = Linie();
    const qsizetype start = linie.indexOf(QStringLiteral("0;Łączenie..."));
    ASSERT_GE(start, 0);
    // The help file comes first and the program second, under its packed name Velmora.pack,
    // because the release options list the program as packed.
    EXPECT_EQ(linie.mid(start + 1),
              (QStringList{QStringLiteral("0;Pobieram plik 1/2: ") + kPomoc + QStringLiteral("...OK"),
                           QStringLiteral("0;Pobieram plik 2/2: Velmora.pack...OK"),
                           QStringLiteral("0;Zakończono pobieranie plików."),
                           QStringLiteral("12;\"Aktualizuj\" - zaktualizuj program teraz,"),
                           QStringLiteral("12;\"Anuluj\"     - anuluj aktualizację.")}));
    // The preparation wrote the rollback record, so Cofnij is offered.
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("APC")));
    EXPECT_EQ(Okno()->bbAktualizuj->text(), QStringLiteral("Aktualizuj"));
    // Without this check a bar that was never set up would pass the next line as 0 == 0.
    EXPECT_GT(Okno()->gPostep->MaxValue(), 0);
    EXPECT_EQ(Okno()->gPostep->Progress(), Okno()->gPostep->MaxValue()) << "the bar is full after the last file";
    EXPECT_TRUE(FinalizatorGotowy());

    // Przerwij now cancels the prepared update.
    Okno()->bbAnuluj->click();
    ASSERT_TRUE(CzekajNaKoniec());
    EXPECT_FALSE(FinalizatorGotowy());
    EXPECT_EQ(konce, 0);

    // Once more, to the end: Aktualizuj closes with the end event.
    d.Execute();
    // Cofnij is enabled right after the check this time, since the rollback record from the
    // cancelled round is still in place.
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("APC")));
    Okno()->bbAktualizuj->click();
    // The buttons already showed "APC" before the download, so waiting for them alone could
    // succeed too early; the closing line proves that the files have arrived.
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("0;Zakończono pobieranie plików.")));
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("APC")));
    Okno()->bbAktualizuj->click();
    ASSERT_TRUE(CzekajNaKoniec());
    EXPECT_EQ(konce, 1);
    EXPECT_TRUE(FinalizatorGotowy());
}

// The help file is first in the download order, so its failure must also keep the program from
// being requested.
TEST_F(UpdateUi, FailingFileEndsInBladAndNothingIsArmed) {
    Opublikuj(Options());
    // Replaces the file after publishing, so its content no longer matches what the signed release
    // describes. Serve() is repeated because the Windows server would otherwise still send the
    // earlier snapshot.
    test::PutFile(ServerFolder() / "doc" / "pomoc.pdf", "evil help");
    servers.Serve();
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("AP")));
    Okno()->bbAktualizuj->click();
    // The failure, then the reason, in lines the window can show whole.
    const QString porazka = QStringLiteral("1;Aktualizacja nie powiodła się.");
    QString powod;
    QStringList linie;
    // The reason may be split over several lines, so they are joined, without their "1;", until
    // the file's name turns up.
    ASSERT_TRUE(Czekaj([&] {
        linie = Linie();
        powod.clear();
        // While the failure line is missing, indexOf gives -1 and `i` starts at 0, so the `i > 0`
        // test ends the loop at once and the wait goes on.
        for (qsizetype i = linie.indexOf(porazka) + 1; i > 0 && i < linie.size(); ++i) powod += linie[i].mid(2) + u' ';
        return powod.contains(kPomoc);
    })) << linie.join('\n').toStdString();
    for (qsizetype i = linie.indexOf(porazka) + 1; i < linie.size(); ++i) {
        EXPECT_TRUE(linie[i].startsWith(QStringLiteral("1;")));
        // Two characters for the kind in front and at most 64 for the text itself.
        EXPECT_LE(linie[i].size(), 2 + 64);
    }
    EXPECT_TRUE(linie.contains(QStringLiteral("0;Pobieram plik 1/2: ") + kPomoc + QStringLiteral("...Błąd")))
        << linie.join('\n').toStdString();
    EXPECT_FALSE(linie.contains(QStringLiteral("0;Pobieram plik 2/2: Velmora.pack...")));
    EXPECT_TRUE(CzekajNaPrzyciski(QStringLiteral("P")));
    EXPECT_FALSE(FinalizatorGotowy());
    Okno()->bbAnuluj->click();
    EXPECT_TRUE(CzekajNaKoniec());
}

TEST_F(UpdateUi, AnErrorEscapingTheClientClosesTheWindowWithoutTheEndEvent) {
    Opublikuj(Options());
    // Throws from the callback that takes part in building the command list, which stands for an
    // error the client does not turn into a result of its own.
    u.OnBuildCMD = [](TZuUpdate&, TUpdrax_Data&, bool&, bool) { throw std::runtime_error("no command list"); };
    int konce = 0;
    d.OnAktualizacjaEnd = [&](TZuUpdateDialog*) { ++konce; };
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("AP")));
    Okno()->bbAktualizuj->click();
    // Nobody clicks anything here: the window has to go away by itself after the error.
    ASSERT_TRUE(CzekajNaKoniec());
    EXPECT_EQ(Okno(), nullptr);
    EXPECT_EQ(konce, 0);
    EXPECT_FALSE(FinalizatorGotowy());
    // The temporary claims the client and gives it back at the end of the statement. It tests true
    // when no other claim is left over.
    EXPECT_TRUE(static_cast<bool>(TZajecieUpdate(u))) << "the client is free again";
}

// With auto close on there is no final question: after the download the window shows a waiting
// line, disables its buttons, and after a pause ends with the end event.
TEST_F(UpdateUi, AutoCloseAfterDownload) {
    Opublikuj(Options());
    d.SetAutoCloseAfterAkt(true);
    bool koniec = false;
    d.OnAktualizacjaEnd = [&](TZuUpdateDialog*) { koniec = true; };
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("AP")));
    Okno()->bbAktualizuj->click();
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("0;Proszę czekać...")));
    EXPECT_EQ(Przyciski(), QString());
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(CzekajNaKoniec());
    // The clock starts once the line has been seen, a little after it was added, so the real pause
    // must be slightly longer than the 1500 ms measured here.
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_TRUE(koniec);
    EXPECT_TRUE(FinalizatorGotowy());
}

TEST_F(UpdateUi, RollbackFromTheDialog) {
    Opublikuj(Options());
    test::PutFile(install / "Velmora.puu", "");
    TUpdrax_Data record;
    // Overwrites the empty file with a saved record that holds no commands.
    record.ZapiszDoPliku(U(install / "Velmora.puu"));
    bool koniec = false;
    d.OnAktualizacjaEnd = [&](TZuUpdateDialog*) { koniec = true; };
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("APC")));

    // Cancelling the question changes nothing.
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    Okno()->bbCofnij->click();
    // Gives a rollback started by mistake the time to show itself before the state is compared.
    QTest::qWait(100);
    EXPECT_EQ(Przyciski(), QStringLiteral("APC"));
    EXPECT_TRUE(Okno()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(FinalizatorGotowy());

    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    Okno()->bbCofnij->click();
    ASSERT_TRUE(CzekajNaKoniec());
    EXPECT_TRUE(koniec);
    EXPECT_TRUE(FinalizatorGotowy());
    // The rollback reuses the record: the finaliser gets the .puu file as its command list.
    EXPECT_EQ(FinalizatorCMD(), U(install / "Velmora.puu"));
    TPlikVer hidden;
    hidden.CzytajZString(u.UkryjUpdData());
    EXPECT_EQ(hidden.GetWersja(u"Velmora"), u"1.4.0.12");
}

TEST_F(UpdateUi, BuildWithoutKeyOffersNothing) {
    Opublikuj(Options());
    // The release itself is signed as usual. The client still finds and lists the update, but
    // without a public key the window explains itself in its first line and leaves Aktualizuj
    // disabled.
    u.SetKluczPubliczny("");
    d.Execute();
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("2;Jest dostępna aktualizacja programu.")));
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("P")));
    EXPECT_EQ(Linie().front(), QStringLiteral("1;Ta wersja programu nie może instalować aktualizacji."));
    Okno()->bbAnuluj->click();
    EXPECT_TRUE(CzekajNaKoniec());
}

TEST_F(UpdateUi, ClosingWhileItWorksEndsAtOnceAndArmsNothing) {
    Opublikuj(Options());
    // The server goes silent: the check hangs until interrupted.
    servers.Stall(true);
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("P")));
    QElapsedTimer t;
    t.start();
    d.Zakoncz();
    // The bound lies below the client's 3000 ms timeout, so merely waiting for the hanging request
    // to expire would fail the test.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(d.Running());
    EXPECT_EQ(Okno(), nullptr);

    // During the download.
    servers.Stall(false);
    d.Execute();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("AP")));
    // Switched on between check and download: the check needs real answers to enable Aktualizuj,
    // and the download must then hang.
    servers.Stall(true);
    Okno()->bbAktualizuj->click();
    // Waits until the download has begun, so that Zakoncz() interrupts it and not an idle dialog.
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("0;Łączenie...")));
    t.restart();
    d.Zakoncz();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(FinalizatorGotowy());
}

// --- the client is used by one of them at a time --------------------------

TEST_F(UpdateUi, DialogWaitsForTheClientAndTicksDuringTheDialogAreSkipped) {
    Opublikuj(Options());
    TZuUpdateAutoCheck a;
    a.SetZuUpdate(&u);
    int gotowe = 0;
    a.OnUpdateAvailable = [&](TZuUpdateAutoCheck*, bool&) { ++gotowe; };

    // Somebody else holds the client: the dialog shows its first line and waits.
    auto zajecie = std::make_unique<TZajecieUpdate>(u);
    // If the claim failed, the dialog would have nothing to wait for and the checks below would
    // prove nothing.
    ASSERT_TRUE(*zajecie);
    d.Execute();
    ASSERT_TRUE(CzekajNaLinie(QStringLiteral("0;Sprawdzam dostępność aktualizacji...")));
    QTest::qWait(200);
    // Still a single line after 200 ms: the dialog has announced the check but not gone on with
    // it.
    EXPECT_EQ(Linie().size(), 1);
    zajecie.reset();
    ASSERT_TRUE(CzekajNaPrzyciski(QStringLiteral("AP")));

    // The dialog holds it now: a periodic check is skipped without a request.
    servers.ClearLog();
    a.CheckForNewVersionNow();
    // The check may be over before the first look, which is why the test relies on the empty
    // request log and not on having seen it run.
    ASSERT_TRUE(Czekaj([&] { return !a.Running(); }));
    EXPECT_TRUE(servers.Log().empty());
    EXPECT_FALSE(a.JestUpdate());
    EXPECT_EQ(gotowe, 0);

    Okno()->bbAnuluj->click();
    ASSERT_TRUE(CzekajNaKoniec());
    a.CheckForNewVersionNow();
    // Waits for the handler and for the end of the run, since the handler may be called while the
    // component is still busy.
    ASSERT_TRUE(Czekaj([&] { return gotowe == 1 && !a.Running(); }));
    EXPECT_TRUE(a.JestUpdate());
}

TEST_F(UpdateUi, PeriodicCheckAndItsDownload) {
    Opublikuj(Options());
    TZuUpdateAutoCheck a;
    EXPECT_TRUE(a.Enabled());
    EXPECT_EQ(a.IntervalMin(), 30);
    a.SetIntervalMin(120);
    // 120 minutes times 60000 ms make 7200000.
    EXPECT_EQ(a.Timer()->interval(), 7200000);
    // 90000 ms are one and a half minutes; read back in whole minutes that is 1, so the remainder
    // is cut off and not rounded.
    a.Timer()->setInterval(90000);
    EXPECT_EQ(a.IntervalMin(), 1);

    // Without a client nothing runs.
    a.CheckForNewVersionNow();
    EXPECT_FALSE(a.Running());
    a.SetZuUpdate(&u);
    a.DownloadUpdate(); // no update found yet
    EXPECT_FALSE(a.Running());

    // Twice in quick succession: one check.
    int gotowe = 0;
    // The handler receives `download` by reference, and with AutoUpdate off it starts as false.
    // Leaving it alone means no download.
    a.OnUpdateAvailable = [&](TZuUpdateAutoCheck*, bool& download) {
        ++gotowe;
        EXPECT_FALSE(download);
    };
    servers.ClearLog();
    a.CheckForNewVersionNow();
    a.CheckForNewVersionNow();
    ASSERT_TRUE(Czekaj([&] { return !a.Running(); }));
    EXPECT_EQ(gotowe, 1);
    // Counts requests for the manifest itself. A signature's path also contains ".upd", so paths
    // with ".sig" are left out; each comparison adds 0 or 1.
    int manifesty = 0;
    for (const auto& l : servers.Log())
        manifesty += l.find(".upd") != std::string::npos && l.find(".sig") == std::string::npos;
    EXPECT_EQ(manifesty, 1);
    EXPECT_FALSE(FinalizatorGotowy()) << "the main window's handler downloads nothing";

    // AutoUpdate without a handler: the update is downloaded and armed, and
    // the timer stops.
    a.OnUpdateAvailable = nullptr;
    a.SetAutoUpdate(true);
    // Optional, so that an end event that was never sent can be told from one that reported
    // failure.
    std::optional<bool> wynik;
    a.OnUpdateEnd = [&](TZuUpdateAutoCheck*, bool ok) { wynik = ok; };
    a.CheckForNewVersionNow();
    ASSERT_TRUE(Czekaj([&] { return wynik.has_value() && !a.Running(); }));
    EXPECT_TRUE(*wynik);
    EXPECT_TRUE(FinalizatorGotowy());
    EXPECT_FALSE(a.Enabled());

    // Only the rolled-back (hidden) update: no update for this component.
    RozbrojFinalizator();
    // Clears what was published before, so that the new release does not sit on top of files from
    // the old one.
    fs::remove_all(servers.Root() / "update");
    fs::remove(release / "doc" / "pomoc.pdf");
    Opublikuj(Options());
    TPlikVer hidden;
    hidden.SetWersja(u"Velmora", u"1.5.0.0");
    u.SetUkryjUpdData(hidden.ZapiszDoString());
    a.SetAutoUpdate(false);
    gotowe = 0;
    a.OnUpdateAvailable = [&](TZuUpdateAutoCheck*, bool&) { ++gotowe; };
    a.CheckForNewVersionNow();
    ASSERT_TRUE(Czekaj([&] { return !a.Running(); }));
    EXPECT_FALSE(a.JestUpdate());
    EXPECT_EQ(gotowe, 0);
}

// --- the whole program ------------------------------------------------------

class UpdateProgram : public UpdateUi {
protected:
    // The window goes before the base clean-up, so its own update components have ended by the
    // time the finaliser is disarmed.
    void TearDown() override {
        if (okno) okno->close();
        okno.reset();
        UpdateUi::TearDown();
    }

    // The program's main window with its update services, its client set
    // for the loopback servers, shown.
    TMainForm& Uruchom(std::optional<bool> sprawdzajPrzyStarcie) {
        // Set before the window is built, so that its constructor already sees the registry file
        // in the test's folder.
        qputenv("VELMORA_REGISTRY", QByteArray((dir.Path() / "registry.reg").string().c_str()));
        okno = std::make_unique<TMainForm>();
        okno->SetTestS3D([] { return false; });
        PodlaczAktualizacje(*okno);
        auto* k = okno->findChild<TZuUpdateKomponent*>(QStringLiteral("ZuUpdate1"));
        EXPECT_NE(k, nullptr);
        EXPECT_EQ(k->Klient().ProgramID(), kID) << "the program's own ID, not the design value";
        // The program registers itself as one file. That entry is cleared next, because Konfiguruj
        // adds the test's installation and the client would otherwise track two programs.
        EXPECT_EQ(k->Klient().Pliki().Count(), 1);
        k->Klient().Pliki().Clear();
        Konfiguruj(k->Klient());
        // Without a value the option stays as the window loaded it, which lets a test see the
        // default or what an earlier run stored.
        if (sprawdzajPrzyStarcie)
            okno->Automatyczniesprawdzajpouruchomieniuprogramu1->setChecked(*sprawdzajPrzyStarcie);
        okno->Czytajprofilezrejestrupostarcieprogramu1->setChecked(false);
        // Shown after the options are set, so that the check at start-up already follows them.
        okno->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(okno.get()));
        return *okno;
    }
    // Looks the dialog up by its object name, so it can be used only while `okno` exists.
    TZuUpdateDialog* Dialog() const { return okno->findChild<TZuUpdateDialog*>(QStringLiteral("ZuUpdateDialog1")); }

    std::unique_ptr<TMainForm> okno;
};

TEST_F(UpdateProgram, PeriodicCheckRevealsTheEntryThatOpensTheDialog) {
    Opublikuj(Options());
    TMainForm& f = Uruchom(true);
    auto* a = f.findChild<TZuUpdateAutoCheck*>(QStringLiteral("ZuUpdateAutoCheck1"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->IntervalMin(), 120);
    EXPECT_TRUE(a->Enabled());
    ASSERT_TRUE(Czekaj([&] { return f.Jestdostpnaaktualizacjaprogramu1->isVisible(); }))
        << "the check at start-up found the update";
    EXPECT_EQ(f.Jestdostpnaaktualizacjaprogramu1->text(), QStringLiteral("Jest dostępna aktualizacja programu!"));
    // The menu entry may appear before the check has finished. Waiting for its end leaves the
    // client free for the dialog opened next.
    ASSERT_TRUE(Czekaj([&] { return !a->Running(); }));
    EXPECT_FALSE(FinalizatorGotowy());

    f.Jestdostpnaaktualizacjaprogramu1->trigger();
    EXPECT_TRUE(Dialog()->Running());
    // Execute() starts the work, but the form may come later, so it is waited for separately.
    ASSERT_TRUE(Czekaj([&] { return Dialog()->Form() != nullptr; }));
    // Closing the program while the dialog waits ends it and arms nothing.
    QElapsedTimer t;
    t.start();
    f.close();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(Dialog()->Running());
    EXPECT_FALSE(FinalizatorGotowy());
}

TEST_F(UpdateProgram, TheOptionAndTheHiddenVersionsOutliveTheRun) {
    Opublikuj(Options());
    TMainForm& f = Uruchom(std::nullopt);
    EXPECT_TRUE(f.Automatyczniesprawdzajpouruchomieniuprogramu1->isChecked()) << "on by default";
    auto* k = f.findChild<TZuUpdateKomponent*>(QStringLiteral("ZuUpdate1"));
    auto* a = f.findChild<TZuUpdateAutoCheck*>(QStringLiteral("ZuUpdateAutoCheck1"));
    // The check must be over before the client's hidden versions are changed underneath it.
    ASSERT_TRUE(Czekaj([&] { return f.Jestdostpnaaktualizacjaprogramu1->isVisible() && !a->Running(); }));
    TPlikVer hidden;
    hidden.SetWersja(u"Velmora", u"1.5.0.0");
    k->Klient().SetUkryjUpdData(hidden.ZapiszDoString());
    // trigger() acts like a click in the menu and flips the checkable entry from on to off.
    f.Automatyczniesprawdzajpouruchomieniuprogramu1->trigger();
    EXPECT_FALSE(f.Automatyczniesprawdzajpouruchomieniuprogramu1->isChecked());
    // Closes and destroys the first window, so the second one can take its values only from what
    // was stored.
    f.close();
    okno.reset();

    servers.ClearLog();
    TMainForm& g = Uruchom(std::nullopt);
    EXPECT_FALSE(g.Automatyczniesprawdzajpouruchomieniuprogramu1->isChecked());
    // Konfiguruj does not touch the hidden versions, so a match here must come from the saved
    // settings.
    EXPECT_EQ(g.findChild<TZuUpdateKomponent*>(QStringLiteral("ZuUpdate1"))->Klient().UkryjUpdData(),
              hidden.ZapiszDoString());
    // Gives an unwanted start-up check time to reach the server before the log is read.
    QTest::qWait(300);
    EXPECT_TRUE(servers.Log().empty()) << "no check at start with the option off";
    EXPECT_FALSE(g.Jestdostpnaaktualizacjaprogramu1->isVisible());
}

TEST_F(UpdateProgram, AWindowDestroyedWhileTheDialogWorksEndsItFirst) {
    Opublikuj(Options());
    TMainForm& f = Uruchom(false);
    f.Sprawddostpnoaktualizacji1->trigger();
    ASSERT_TRUE(Czekaj([&] { return Dialog()->Form() && Dialog()->Form()->bbAktualizuj->isEnabled(); }));
    // The window is destroyed while the dialog still waits for a decision. The dialog has to end
    // its own work and take its separate log window along.
    okno.reset(); // no close: the components go with the window
    const QWidgetList okna = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(okna.begin(), okna.end(), [](QWidget* w) {
        return qobject_cast<TUpdateDialogForm*>(w) != nullptr;
    })) << "the log window went with its dialog";
    EXPECT_FALSE(FinalizatorGotowy());
}

TEST_F(UpdateProgram, UpdateThroughTheMenuClosesTheProgramAndArmsTheFinaliser) {
    Opublikuj(Options());
    TMainForm& f = Uruchom(false);
    QAction* wpis = f.Sprawddostpnoaktualizacji1;
    // Pomoc: the submenu "Aktualizacja", a separator, "O programie"; the
    // submenu: the check, a separator, the option.
    const QList<QAction*> pomoc = f.Pomoc1->actions();
    // Asserted, because the entries are then read by index.
    ASSERT_EQ(pomoc.size(), 3);
    EXPECT_EQ(pomoc[0]->menu(), f.Aktualizacja1);
    EXPECT_EQ(f.Aktualizacja1->title(), QStringLiteral("Aktualizacja"));
    EXPECT_TRUE(pomoc[1]->isSeparator());
    EXPECT_EQ(pomoc[2], f.aPomoc_OProgramie);
    const QList<QAction*> akt = f.Aktualizacja1->actions();
    ASSERT_EQ(akt.size(), 3);
    EXPECT_EQ(akt[0], wpis);
    EXPECT_TRUE(akt[1]->isSeparator());
    EXPECT_EQ(akt[2], f.Automatyczniesprawdzajpouruchomieniuprogramu1);
    EXPECT_EQ(akt[2]->text(), QStringLiteral("Automatycznie sprawdzaj po uruchomieniu programu"));
    EXPECT_EQ(wpis->text(), QStringLiteral("Sprawdź dostępność aktualizacji"));
    EXPECT_FALSE(f.Jestdostpnaaktualizacjaprogramu1->isVisible());
    wpis->trigger();
    ASSERT_TRUE(Czekaj([&] { return Dialog()->Form() && Dialog()->Form()->bbAktualizuj->isEnabled(); }));
    Dialog()->Form()->bbAktualizuj->click();
    // The button was enabled before the download too, so its text "Aktualizuj" is part of the
    // condition that marks the prepared update.
    ASSERT_TRUE(Czekaj([&] {
        return Dialog()->Form() && Dialog()->Form()->bbAktualizuj->isEnabled() &&
               Dialog()->Form()->bbAktualizuj->text() == QStringLiteral("Aktualizuj");
    }));
    Dialog()->Form()->bbAktualizuj->click();
    // `okno` still owns the window, so `f` stays valid after closing and can be asked whether it
    // is visible.
    ASSERT_TRUE(Czekaj([&] { return !f.isVisible(); })) << "the end event closes the program's window";
    EXPECT_FALSE(Dialog()->Running());
    EXPECT_TRUE(FinalizatorGotowy());
    EXPECT_FALSE(FinalizatorCMD().empty());
}

} // namespace
} // namespace velmora
