// The main window: profile commands through actions and the mouse, the
// questions they ask, the file commands, the tool bar across a restart and
// the start-up sequence (backup and registry import).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Utf.h"
#include "common/Tpf_GlobalProgramInfo.h"
#include "common/ui/TPF_InfoForm.h"
#include "common/ui/TZuFileDialog.h"
#include "common/ui/TZuMessageBox.h"
#include "platform/RegFileStore.h"
#include "platform/Registry.h"
#include "profiles/TS3DProfile.h"
#include "profiles/TWczesnyImport.h"
#include "profiles/ui/TMainForm.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs the main window through whole program runs, with the registry, the settings and the backups
// kept in a temporary folder. Uruchom starts a run and Zamknij ends it, so a second Uruchom in one
// test is a restart that finds the saved settings. Tests fill the registry with profiles, queue
// the answers to dialogs, trigger actions or send mouse events, and then compare the list, the
// registry, the files and the boxes shown. Errors collect in m_bledy, which the tests check
// themselves because TearDown does not.
std::u16string Profil(const std::u16string& nazwa) {
    return u"<?xml version=\"1.0\"?>\r\n<profile name=\"" + nazwa +
           u"\" version=\"2020-01-01\">\r\n\t<extruder name=\"E1\">\r\n\t\t<toolheadNumber>0</toolheadNumber>"
           u"\r\n\t</extruder>\r\n</profile>";
}

// Builds the registry's multi-string layout: each text with its own terminator, then one more
// zero, in UTF-16 with the low byte first. A and B become A 0 B 0 0, five units or 10 bytes.
// Writing the bytes by shifts keeps the result independent of the machine's byte order.
std::vector<std::uint8_t> MultiString(const std::vector<std::u16string>& teksty) {
    std::u16string all;
    for (const auto& t : teksty) {
        all += t;
        all.push_back(u'\0');
    }
    all.push_back(u'\0');
    std::vector<std::uint8_t> bytes;
    for (char16_t c : all) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// The reverse of MultiString. The extra zero at the end reads as one empty item and is dropped, so
// A 0 B 0 0 gives A and B. An empty item in the middle is kept, so a test would see it. Text
// without a terminator and an odd last byte are ignored.
std::vector<std::u16string> CzytajMultiString(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!out.empty() && out.back().empty()) out.pop_back(); // the final terminator
    return out;
}

// The bytes pass through unsigned char because plain char may be signed, and a byte of 0x80 or
// more would then spread ones over the upper half of the unit. A byte order mark stays as the
// first character, which does not disturb the searches made on the result.
std::u16string Utf16Le(const std::string& bytes) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        s.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return s;
}

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied because the variable is overwritten next. An empty optional records that it was
        // not set, so TearDown can remove it again.
        m_oldRegistry = std::getenv("VELMORA_REGISTRY") ? std::optional<std::string>(std::getenv("VELMORA_REGISTRY"))
                                                        : std::nullopt;
        qputenv("VELMORA_REGISTRY", QByteArray((m_dir / "registry.reg").string().c_str()));
        ProgramInfo().UstawProgID(1, 63, 0, u"Velmora");
        TZuMessageBox::WyczyscOdpowiedzi();
        TZuMessageBox::WyczyscPokazane();
        // Collects error texts instead of displaying them. The handler captures the fixture, so it
        // must not stay installed after TearDown.
        TZuMessageBox::UstawWyswietlanieBledow([this](const QString& t) { m_bledy.push_back(t); });
        TZuFileDialog::SetNextResult(std::nullopt);
    }

    void TearDown() override {
        // The window closes while the error handler and the temporary registry are still in place,
        // so nothing it does on closing reaches the real ones.
        Zamknij();
        TPF_InfoForm::ZamknijWszystkie();
        TZuMessageBox::UstawWyswietlanieBledow(nullptr);
        TZuMessageBox::WyczyscOdpowiedzi();
        if (m_oldRegistry)
            qputenv("VELMORA_REGISTRY", QByteArray(m_oldRegistry->c_str()));
        else
            qunsetenv("VELMORA_REGISTRY");
    }

    // Writes only the contents value and leaves the names value alone. In tests that fill the
    // registry this way, a names value can only come from an export, and they use it as the sign
    // that one took place.
    void ZapiszRejestr(const std::vector<std::u16string>& nazwy) {
        std::vector<std::u16string> teksty;
        for (const auto& n : nazwy) teksty.push_back(Profil(n));
        const auto bytes = MultiString(teksty);
        auto key = platform::OpenUserRegistry()->CreateKey(kKluczS3D);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->WriteValue(kWartoscProfile, platform::RegMultiString, bytes.data(), bytes.size()));
    }

    // A missing key and a missing value both give nullopt, while a value that holds no items gives
    // an empty vector. Tests can thus tell "never written" from "written empty".
    std::optional<std::vector<std::u16string>> CzytajRejestr(std::u16string_view wartosc) {
        auto key = platform::OpenUserRegistry()->OpenKeyReadOnly(kKluczS3D);
        if (!key) return std::nullopt;
        auto data = key->ReadValue(wartosc);
        if (!data) return std::nullopt;
        return CzytajMultiString(*data);
    }

    // Program start: the settings document, the early read of the profiles
    // when the start-up will want them, then the main window, shown.
    TMainForm& Uruchom(bool pokaz = true) {
        // Ends a run that is still open first, so that its settings are saved before the new run
        // reads the file.
        Zamknij();
        m_ustawienia = std::make_unique<TWspolnyXMLOwner>(PathToU16(m_dir / "Velmora.xml"));
        // Asked after the settings are open and before the window exists, because the answer
        // depends on the saved marks.
        m_wczesnie = TMainForm::CzytaSamRejestrPrzyStarcie();
        std::unique_ptr<TWczesnyImport> wczesny = m_wczesnie ? TWczesnyImport::Uruchom() : nullptr;
        EXPECT_EQ(wczesny != nullptr, m_wczesnie);
        // The window takes ownership below. This plain pointer is kept for a test that has to wait
        // for the read, and it may be used only until the window is shown.
        m_wczesny = wczesny.get();
        m_form = std::make_unique<TMainForm>();
        m_form->SetWczesnyImport(std::move(wczesny));
        // Points the program's folder at the temporary one, which is where Kopie looks for the
        // backups.
        m_form->SetFolderProgramu(QString::fromStdU16String(PathToU16(m_dir.Path())) + QLatin1Char('/'));
        // Reads the flag at each call, so a test can change the answer while the window is open.
        m_form->SetTestS3D([this] { return m_s3d; });
        // Showing the window starts the start-up steps. A caller that passes false can change the
        // registry first and then show the window itself.
        if (pokaz) {
            m_form->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
        }
        return *m_form;
    }

    // Program stop: the window closes, the settings reach the file.
    void Zamknij() {
        if (m_form) {
            m_form->close();
            m_form.reset();
        }
        // Comes after the window is gone, so that what the window changes in the settings while
        // closing is still saved.
        m_ustawienia.reset();
    }

    // A window with three profiles A, B, C imported from the registry.
    TMainForm& OknoABC() {
        // Relies on the import at start being on in fresh settings: no test action asks for the
        // profiles here.
        ZapiszRejestr({u"A", u"B", u"C"});
        TMainForm& f = Uruchom();
        EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
        return f;
    }

    std::vector<std::u16string> Nazwy() const {
        std::vector<std::u16string> out;
        for (int i = 0; i < m_form->Profile().Count(); ++i) out.push_back(m_form->Profile().Items(i)->Nazwa());
        return out;
    }

    // Mouse events have to go to the viewport, and visualRect gives viewport coordinates, so the
    // points from Wiersz and PodOstatnim need no conversion.
    QWidget* Lista() const { return m_form->lbProfile->viewport(); }
    QPoint Wiersz(int row) const {
        return m_form->lbProfile->visualRect(m_form->lbProfile->model()->index(row, 0)).center();
    }
    QPoint PodOstatnim() const {
        const QRect r =
            m_form->lbProfile->visualRect(m_form->lbProfile->model()->index(m_form->Profile().Count() - 1, 0));
        // The point lies 30 pixels below the last row, so the window must be tall enough to have
        // empty space there.
        return QPoint(r.center().x(), r.bottom() + 30);
    }

    void Przeciagnij(QPoint od, QPoint doPunktu) {
        QTest::mousePress(Lista(), Qt::LeftButton, {}, od);
        const int kroki = 4;
        // Moves in quarters of the way, so the list sees a drag grow past its threshold as with a
        // real mouse. The product is taken before the division, so the last step lands exactly on
        // the target.
        for (int i = 1; i <= kroki; ++i) QTest::mouseMove(Lista(), od + (doPunktu - od) * i / kroki);
        QTest::mouseRelease(Lista(), Qt::LeftButton, {}, doPunktu);
    }

    std::vector<QString> Pytania() const {
        std::vector<QString> out;
        for (const auto& w : TZuMessageBox::Pokazane()) out.push_back(w.tekst);
        return out;
    }

    // The pop-ups are top-level windows of their own, not children of the main window. They can
    // remain after it closes, which is why tests that count them across restarts close them all in
    // between.
    std::vector<QString> Powiadomienia() const {
        std::vector<QString> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* info = qobject_cast<TPF_InfoForm*>(w)) out.push_back(info->LabelMain->text());
        return out;
    }

    std::vector<fs::path> Kopie() const {
        std::vector<fs::path> out;
        // With the error code a missing backup folder gives an empty list instead of an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_dir / "Kopie profili", ec)) out.push_back(e.path());
        return out;
    }

    test::TempDir m_dir;
    std::optional<std::string> m_oldRegistry;
    std::unique_ptr<TWspolnyXMLOwner> m_ustawienia;
    std::unique_ptr<TMainForm> m_form;
    bool m_wczesnie = false;             // the last start read the profiles early
    TWczesnyImport* m_wczesny = nullptr; // that read, until the window takes it at its show
    bool m_s3d = false;
    // Grows through the whole test, so a test that repeats a case clears it or counts on from the
    // last number.
    std::vector<QString> m_bledy;
};

const QString kPytanieClear = QStringLiteral("Czy chcesz usunąć wszystkie profile z listy?");
const QString kPytanieEksport = QStringLiteral("Czy chcesz wyeksportować profile do rejestru?");
const QString kPytanieS3D =
    QStringLiteral("W tle pracuje S3D! Nadpisze on profile podczas zamykania. Czy mimo to chcesz kontynuować?");

struct Dostepnosc {
    bool eksportReg, eksportAll, eksportPlik, clear, wGore, wDol, zmienNazwe;
    bool operator==(const Dostepnosc&) const = default;
};

// All the members are bool, so the compiler would not notice two of them changing places. This
// order has to follow the declaration of Dostepnosc.
Dostepnosc Stan(const TMainForm& f) {
    return {f.aProfile_EksportReg->isEnabled(),    f.aProfile_EksportujAllPlik->isEnabled(),
            f.aProfile_EksportujPlik->isEnabled(), f.aProfile_Clear->isEnabled(),
            f.aProfile_WGore->isEnabled(),         f.aProfile_WDol->isEnabled(),
            f.aProfile_ZmienNazwe->isEnabled()};
}

TEST_F(MainFormTest, PicturesAreNeverEmpty) {
    for (int i = 0; i < TMainForm::kObrazkow; ++i) {
        const QIcon icon = TMainForm::Obrazek(i);
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << "picture " << i;
    }
    EXPECT_FALSE(TMainForm::IkonaProgramu().pixmap(32, 32).isNull());
}

// A desktop theme that has the action's picture gives it; the fallback
// theme, set when the desktop has none, does not.
TEST_F(MainFormTest, PicturesFollowADesktopThemeButNotTheFallbackTheme) {
    // The theme settings belong to the whole process. They are saved here and put back at the end
    // so that later tests see the old pictures.
    const QStringList sciezki = QIcon::themeSearchPaths();
    const QString byly = QIcon::themeName();
    const QString bylyZapasowy = QIcon::fallbackThemeName();
    const fs::path ikony = m_dir / "ikony";
    const QString pulpit = QStringLiteral("Pulpit");
    const QString zapasowy = QStringLiteral("hicolor"); // as on a desktop without a theme
    QIcon::setFallbackThemeName(zapasowy);
    // Both themes get the same picture under the same name. What differs in the result can then
    // only come from whether the theme is the desktop's or the fallback.
    for (const QString& motyw : {pulpit, zapasowy}) {
        const fs::path folder = ikony / motyw.toStdString();
        fs::create_directories(folder / "16x16" / "actions");
        // Qt recognises a theme by its index.theme, and the Directories entry has to name the
        // folder that the picture is put in.
        test::WriteFileBytes(folder / "index.theme", "[Icon Theme]\nName=" + motyw.toStdString() +
                                                         "\nDirectories=16x16/actions\n\n"
                                                         "[16x16/actions]\nSize=16\nType=Fixed\n");
        QImage obraz(16, 16, QImage::Format_ARGB32);
        obraz.fill(Qt::green);
        ASSERT_TRUE(obraz.save(QString::fromStdString((folder / "16x16" / "actions" / "go-up.png").string())));
    }
    QIcon::setThemeSearchPaths({QString::fromStdString(ikony.string())});
    for (const auto& [motyw, zMotywu] : {std::pair{pulpit, true}, std::pair{zapasowy, false}}) {
        QIcon::setThemeName(motyw);
        const QIcon ikona = TMainForm::Obrazek(3); // "Przesuń w górę"
        // An icon taken from a theme carries its theme name, so the name tells where the picture
        // came from. In the fallback case it must not be go-up, yet the picture must still not be
        // empty.
        EXPECT_EQ(ikona.name() == QStringLiteral("go-up"), zMotywu) << motyw.toStdString();
        EXPECT_FALSE(ikona.pixmap(16, 16).isNull());
    }
    QIcon::setThemeSearchPaths(sciezki);
    QIcon::setThemeName(byly);
    QIcon::setFallbackThemeName(bylyZapasowy);
}

TEST_F(MainFormTest, EnabledStatesFollowListAndSelection) {
    TMainForm& f = Uruchom();
    EXPECT_TRUE(f.Profile().Count() == 0);
    // In the order of Dostepnosc: registry export, export of all, export of one, clear, up, down,
    // rename. An empty list turns all seven off, while both imports stay available.
    EXPECT_EQ(Stan(f), (Dostepnosc{false, false, false, false, false, false, false}));
    EXPECT_TRUE(f.aProfile_ImportReg->isEnabled());
    EXPECT_TRUE(f.aProfile_ImportujPlik->isEnabled());

    ZapiszRejestr({u"A", u"B", u"C"});
    f.aProfile_ImportReg->trigger();
    ASSERT_EQ(f.Profile().Count(), 3);
    // Nothing is selected after an import.
    EXPECT_EQ(f.Profile_GetCurrentInd(), -1);
    // The commands on the whole list are on, and those on one profile wait for a selection.
    EXPECT_EQ(Stan(f), (Dostepnosc{true, true, false, true, false, false, false}));

    QTest::mouseClick(Lista(), Qt::LeftButton, {}, Wiersz(0));
    // The first row can move down but not up. For the last row, below, it is the other way round.
    EXPECT_EQ(Stan(f), (Dostepnosc{true, true, true, true, false, true, true}));
    QTest::keyClick(f.lbProfile, Qt::Key_End);
    EXPECT_EQ(f.Profile_GetCurrentInd(), 2);
    EXPECT_EQ(Stan(f), (Dostepnosc{true, true, true, true, true, false, true}));
}

TEST_F(MainFormTest, MoveUpKeepsTheProfileSelected) {
    TMainForm& f = OknoABC();
    f.lbProfile->setCurrentRow(1);
    f.aProfile_WGore->trigger();
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"B", u"A", u"C"}));
    EXPECT_EQ(f.Profile_GetCurrentInd(), 0);
    EXPECT_FALSE(f.aProfile_WGore->isEnabled());
    EXPECT_TRUE(f.aProfile_WDol->isEnabled());

    f.aProfile_WDol->trigger();
    f.aProfile_WDol->trigger();
    // B moves from the top past A and then past C: B A C, A B C, A C B. The selection has to
    // follow it each time, or the second command would move another profile.
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"C", u"B"}));
    EXPECT_EQ(f.Profile_GetCurrentInd(), 2);
    // At the edge the command does nothing.
    f.Profile_Przesun(false);
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"C", u"B"}));
    // The rows are drawn from the list itself.
    EXPECT_EQ(f.lbProfile->count(), 3);
}

TEST_F(MainFormTest, DraggingMovesTheProfile) {
    TMainForm& f = OknoABC();
    Przeciagnij(Wiersz(0), Wiersz(2));
    // The dragged profile is taken out and put in at the row it was dropped on, and the others
    // close up: A from row 0 to row 2 gives B, C, A. It is not an exchange of two rows.
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"B", u"C", u"A"}));
    EXPECT_EQ(f.DragInd(), -1);
    // The selection stays on the row that was pressed.
    EXPECT_EQ(f.Profile_GetCurrentInd(), 0);

    // The opposite direction restores the first order, so dropping on a row puts the profile at
    // that row's index both ways.
    Przeciagnij(Wiersz(2), Wiersz(0));
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
}

TEST_F(MainFormTest, DragsThatMoveNothing) {
    TMainForm& f = OknoABC();
    // From the empty area below the last row: no drag starts.
    Przeciagnij(PodOstatnim(), Wiersz(0));
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    // Onto the empty area, and outside the list.
    Przeciagnij(Wiersz(0), PodOstatnim());
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    // The height is that of a valid row, but the point is 20 pixels left of the list. The row
    // under the height alone must not be enough for a move.
    Przeciagnij(Wiersz(0), QPoint(-20, Wiersz(2).y()));
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    // A press released before the drag threshold is a click.
    QTest::mousePress(Lista(), Qt::LeftButton, {}, Wiersz(1));
    QTest::mouseRelease(Lista(), Qt::LeftButton, {}, Wiersz(1) + QPoint(1, 0));
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    EXPECT_EQ(f.Profile_GetCurrentInd(), 1);
    EXPECT_EQ(f.DragInd(), -1);
}

TEST_F(MainFormTest, DoubleClickRenamesWithoutDragging) {
    TMainForm& f = OknoABC();
    TZuMessageBox::SetNextInput(QStringLiteral(" Nowa nazwa "));
    // The first click of the pair selects the row.
    QTest::mouseClick(Lista(), Qt::LeftButton, {}, Wiersz(1));
    QTest::mouseDClick(Lista(), Qt::LeftButton, {}, Wiersz(1));
    // One box means that the pair of clicks asked for the name once and not once for each click.
    ASSERT_EQ(TZuMessageBox::Pokazane().size(), 1u);
    EXPECT_EQ(TZuMessageBox::Pokazane()[0].tytul, QStringLiteral("Nazwa"));
    EXPECT_EQ(TZuMessageBox::Pokazane()[0].tekst, QStringLiteral("Podaj nową nazwę:"));
    // Taken exactly as entered.
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u" Nowa nazwa ", u"C"}));
    EXPECT_EQ(f.DragInd(), -1);

    // A move after the double click drags nothing.
    QTest::mouseMove(Lista(), Wiersz(2));
    QTest::mouseRelease(Lista(), Qt::LeftButton, {}, Wiersz(2));
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u" Nowa nazwa ", u"C"}));

    // Cancel changes nothing.
    TZuMessageBox::SetNextInput(std::nullopt);
    f.aProfile_ZmienNazwe->trigger();
    EXPECT_EQ(Nazwy()[1], u" Nowa nazwa ");
}

TEST_F(MainFormTest, EmptyNamesAreRefused) {
    // The names value cannot hold an empty item: readers stop at it and lose
    // every name after it.
    TMainForm& f = OknoABC();
    f.lbProfile->setCurrentRow(0);
    // Nothing, plain white space and a no-break space must all count as empty. The last one looks
    // like a blank but is not an ASCII space.
    for (const QString& pusta : {QString(), QStringLiteral(" \t "), QStringLiteral("\u00A0")}) {
        TZuMessageBox::WyczyscPokazane();
        TZuMessageBox::SetNextInput(pusta);
        f.aProfile_ZmienNazwe->trigger();
        EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
        // The first box is the question for the name, and the second is the refusal.
        ASSERT_EQ(TZuMessageBox::Pokazane().size(), 2u);
        EXPECT_EQ(TZuMessageBox::Pokazane()[1].ikona, QMessageBox::Warning);
        EXPECT_TRUE(TZuMessageBox::Pokazane()[1].tekst.startsWith(QStringLiteral("Nazwa profilu nie może być pusta")));
    }
}

TEST_F(MainFormTest, KeyboardSearchFindsTheCurrentNames) {
    TMainForm& f = OknoABC();
    f.lbProfile->setCurrentRow(0);
    TZuMessageBox::SetNextInput(QStringLiteral("Zeta"));
    f.aProfile_ZmienNazwe->trigger();
    f.aProfile_WDol->trigger();        // B, Zeta, C
    // Three changes in a row, a rename, a move by command and a drag, lead to the order C, B,
    // Zeta. The search must follow all of them and not names remembered from the import.
    Przeciagnij(Wiersz(2), Wiersz(0)); // C, B, Zeta
    ASSERT_EQ(Nazwy(), (std::vector<std::u16string>{u"C", u"B", u"Zeta"}));
    for (const auto& [szukane, wiersz] : {std::pair{"z", 2}, {"b", 1}, {"c", 0}}) {
        f.lbProfile->clearSelection();
        f.lbProfile->keyboardSearch(QString());
        // Letters typed within the input interval join into one search text, so "b" soon after "z"
        // would look for "zb". Waiting 10 ms past the interval makes each letter a new search.
        QTest::qWait(QApplication::keyboardInputInterval() + 10);
        f.lbProfile->keyboardSearch(QString::fromLatin1(szukane));
        EXPECT_EQ(f.Profile_GetCurrentInd(), wiersz) << szukane;
    }
}

// Four stored profiles, one of them damaged: the other three in order, and
// the damaged one named by position and name.
TEST_F(MainFormTest, DamagedStoredProfilesAreNamedAndNotSilentlyDropped) {
    const std::u16string deklaracja = u"<?xml version=\"1.0\"?>\r\n";
    struct Case {
        const char* what;
        int at;
        std::u16string text;
    };
    // Three kinds of damage at three positions. In the first, 60 characters end right after the
    // version's date, so the closing quote is missing. In the second the tags are well formed but
    // the root is never closed, and in the third the attribute value has no quotes.
    const std::vector<Case> cases = {
        {"cut short", 1, Profil(u"B").substr(0, 60)},
        {"element not closed", 2, deklaracja + u"<profile name=\"C\">\r\n\t<extruder name=\"E1\"/>"},
        {"an attribute that is not XML", 0, deklaracja + u"<profile name=\"A\" version=1></profile>"},
    };
    const std::vector<std::u16string> nazwy = {u"A", u"B", u"C", u"D"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case expects exactly one error, so those of the case before must go.
        m_bledy.clear();
        std::vector<std::u16string> teksty;
        for (const auto& n : nazwy) teksty.push_back(Profil(n));
        teksty[c.at] = c.text;
        {
            // The block releases the key before the program starts.
            auto key = platform::OpenUserRegistry()->CreateKey(kKluczS3D);
            ASSERT_TRUE(key);
            for (auto [wartosc, dane] :
                 {std::pair{kWartoscProfile, MultiString(teksty)}, {kWartoscNazwy, MultiString(nazwy)}})
                ASSERT_TRUE(key->WriteValue(wartosc, platform::RegMultiString, dane.data(), dane.size()));
        }
        TMainForm& f = Uruchom();
        auto oczekiwane = nazwy;
        oczekiwane.erase(oczekiwane.begin() + c.at);
        EXPECT_EQ(Nazwy(), oczekiwane);
        ASSERT_EQ(m_bledy.size(), 1u);
        EXPECT_TRUE(m_bledy[0].startsWith(QStringLiteral("Nie udało się odczytać 1 profilu z rejestru")));
        // The position counts from one and refers to the registry, not to the shortened list.
        // Damage at index 1 has to appear as "2. B".
        EXPECT_TRUE(
            m_bledy[0].contains(QStringLiteral("\n%1. %2\n").arg(c.at + 1).arg(QString::fromStdU16String(nazwy[c.at]))))
            << m_bledy[0].toStdString();

        // The export says what it would drop; No writes nothing.
        const std::string przed = test::ReadFileBytes(m_dir / "registry.reg");
        const QString pytanie = QStringLiteral(
            "Eksport usunie z rejestru 1 uszkodzony profil, którego nie udało się odczytać przy imporcie. Czy mimo "
            "to chcesz kontynuować?");
        TZuMessageBox::WyczyscPokazane();
        // The first answer agrees to the export and the second refuses the loss of the damaged
        // profile. Both must be queued before the trigger, because the questions come within the
        // one command.
        TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
        TZuMessageBox::SetNextAnswer(QMessageBox::No);
        f.aProfile_EksportReg->trigger();
        EXPECT_EQ(Pytania(), (std::vector<QString>{kPytanieEksport, pytanie}));
        EXPECT_EQ(test::ReadFileBytes(m_dir / "registry.reg"), przed);
        // Yes writes the list as shown, and the list then holds everything.
        TZuMessageBox::WyczyscPokazane();
        TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
        TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
        f.aProfile_EksportReg->trigger();
        EXPECT_EQ(CzytajRejestr(kWartoscNazwy), oczekiwane);
        TZuMessageBox::WyczyscPokazane();
        TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
        f.aProfile_EksportReg->trigger();
        // The export above removed the damaged entry from the registry. There is nothing left to
        // lose, so the second question must not come again.
        EXPECT_EQ(Pytania(), std::vector<QString>{kPytanieEksport});
        EXPECT_EQ(m_bledy.size(), 1u);
    }
}

TEST_F(MainFormTest, RefusedRegistryWritesAreReportedAndChangeNothing) {
    TMainForm& f = OknoABC();
    f.lbProfile->setCurrentRow(0);
    // The list now differs from the registry, so a write that went through would show as a change.
    f.Profile_Przesun(false); // B, A, C
    const fs::path rejestr = m_dir / "registry.reg";
    const std::string przed = test::ReadFileBytes(rejestr);

    // A store that refuses the write: the error, the store as it was, and
    // the raw copy of what it holds.
    fs::permissions(rejestr, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    f.aProfile_EksportReg->trigger();
    // Write permission comes back before the checks, since later steps of the test write to this
    // file again.
    fs::permissions(rejestr, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(m_bledy.size(), 1u);
    EXPECT_TRUE(m_bledy[0].startsWith(QStringLiteral("Nie można zapisać wartości „profileDatabaseContents”")))
        << m_bledy[0].toStdString();
    // The store is a file here: the message names it, not a registry key.
    EXPECT_TRUE(m_bledy[0].contains(QStringLiteral("w pliku ") +
                                    QDir::toNativeSeparators(QString::fromStdU16String(PathToU16(rejestr)))))
        << m_bledy[0].toStdString();
    EXPECT_FALSE(m_bledy[0].contains(QStringLiteral("HKEY_CURRENT_USER")));
    // Compared byte for byte, so a write that was started and given up halfway would be noticed.
    EXPECT_EQ(test::ReadFileBytes(rejestr), przed);
    // The copy exists although the write was refused, which shows that it is made before the write
    // is tried.
    const auto kopie = Kopie();
    ASSERT_EQ(kopie.size(), 1u);
    EXPECT_EQ(kopie[0].extension(), ".reg");
    // The copy's path as the user's system writes paths.
    EXPECT_TRUE(m_bledy[0].contains(QDir::toNativeSeparators(QString::fromStdU16String(PathToU16(kopie[0])))));

    // No raw copy, no write: the reason is shown.
    fs::remove_all(m_dir / "Kopie profili");
    // A plain file with the folder's name keeps the backup folder from being made, so the copy
    // fails and the export has to stop before it touches the registry.
    test::WriteFileBytes(m_dir / "Kopie profili", "x");
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    f.aProfile_EksportReg->trigger();
    ASSERT_EQ(m_bledy.size(), 2u);
    EXPECT_TRUE(m_bledy[1].startsWith(QStringLiteral("Nie udało się zapisać kopii profili z rejestru")));
    EXPECT_EQ(test::ReadFileBytes(rejestr), przed);

    // Written at last: the copy holds exactly the values before.
    fs::remove(m_dir / "Kopie profili");
    // Read just before the export so that the copy can be compared with it afterwards.
    const auto wartosciPrzed = platform::OpenUserRegistry()->OpenKeyReadOnly(kKluczS3D)->ReadValue(kWartoscProfile);
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    f.aProfile_EksportReg->trigger();
    EXPECT_EQ(m_bledy.size(), 2u);
    EXPECT_EQ(CzytajRejestr(kWartoscNazwy), (std::vector<std::u16string>{u"B", u"A", u"C"}));
    ASSERT_EQ(Kopie().size(), 1u);
    // The copy is a registry file itself, so the same store class can open it under the same key
    // and the values can be compared in raw form.
    platform::RegFileStore kopia(Kopie()[0]);
    EXPECT_EQ(kopia.OpenKeyReadOnly(kKluczS3D)->ReadValue(kWartoscProfile), wartosciPrzed);
}

TEST_F(MainFormTest, DamagedProfileFileImportsNothing) {
    TMainForm& f = OknoABC();
    const fs::path plik = m_dir / "uszkodzony.s3p";
    {
        // Builds a whole collection file first, so that the cut below is its only damage. The
        // block ends the collection before the file is changed.
        TS3DProfile kolekcja;
        for (const char16_t* n : {u"X", u"Y", u"Z"})
            kolekcja.Add(std::make_unique<TS3DProfil>())->Xml().LoadFromString(Profil(n), true);
        kolekcja.ZapiszDoPliku(PathToU16(plik));
    }
    // Cut inside the third entry.
    const std::string caly = test::ReadFileBytes(plik);
    test::WriteFileBytes(plik, caly.substr(0, caly.size() - 120));
    // No keeps the present list, so A, B, C afterwards also show that X and Y, which are still
    // whole, were not added.
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    TZuFileDialog::SetNextResult(QString::fromStdU16String(PathToU16(plik)));
    f.aProfile_ImportujPlik->trigger();
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    ASSERT_EQ(m_bledy.size(), 1u);
    // The text gives the number of entries and then the position of each damaged one, counted from
    // one: the third of three.
    EXPECT_EQ(m_bledy[0], QStringLiteral("Plik „%1” jest uszkodzony; nie zaimportowano z niego żadnego profilu.\n\n"
                                         "Uszkodzone wpisy (z 3): 3.")
                              .arg(QString::fromStdU16String(PathToU16(plik))));
}

TEST_F(MainFormTest, ClearAsksOnlyForAFullList) {
    TMainForm& f = Uruchom();
    // Called directly because the action is disabled while the list is empty and triggering it
    // would do nothing.
    f.Profile_Clear();
    EXPECT_TRUE(Pytania().empty());

    ZapiszRejestr({u"A", u"B"});
    f.Profile_ImportujReg();
    // The answer No has to leave both the list and the registry's profiles in it untouched, so the
    // second try with Yes still finds two to clear.
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    f.aProfile_Clear->trigger();
    EXPECT_EQ(Pytania(), std::vector<QString>{kPytanieClear});
    EXPECT_EQ(TZuMessageBox::Pokazane()[0].tytul, QStringLiteral("Potwierdzenie"));
    EXPECT_EQ(f.Profile().Count(), 2);

    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    f.aProfile_Clear->trigger();
    EXPECT_EQ(f.Profile().Count(), 0);
    EXPECT_EQ(f.lbProfile->count(), 0);
    EXPECT_FALSE(f.aProfile_Clear->isEnabled());
}

TEST_F(MainFormTest, ImportFileAppendsOrReplaces) {
    const fs::path plik = m_dir / "dwa.s3p";
    {
        TS3DProfile kolekcja;
        for (const char16_t* n : {u"X", u"A"}) {
            auto p = std::make_unique<TS3DProfil>();
            p->Xml().LoadFromString(Profil(n), true);
            kolekcja.Add(std::move(p));
        }
        kolekcja.ZapiszDoPliku(PathToU16(plik));
    }
    TMainForm& f = OknoABC();

    // No to the clear question: the file's profiles follow, names not compared.
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    TZuFileDialog::SetNextResult(QString::fromStdU16String(PathToU16(plik)));
    f.aProfile_ImportujPlik->trigger();
    // The file's own A follows at the end, so the list holds two profiles of that name. An import
    // from a file does not look for same names.
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"B", u"C", u"X", u"A"}));
    EXPECT_EQ(f.odProf->DefaultExt(), QStringLiteral("s3p"));
    EXPECT_EQ(f.odProf->Filter(), QStringLiteral("*.s3p"));

    // Yes, then Cancel: the list stays empty.
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    // The list is cleared as soon as the question is answered, before the file is chosen.
    // Cancelling the file dialog does not bring the profiles back.
    TZuFileDialog::SetNextResult(std::nullopt);
    f.aProfile_ImportujPlik->trigger();
    EXPECT_EQ(f.Profile().Count(), 0);
    EXPECT_EQ(f.lbProfile->count(), 0);
}

TEST_F(MainFormTest, SingleExportSavesAFreshCopy) {
    TMainForm& f = OknoABC();
    // After a registry export the listed profiles write LF and two spaces.
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    f.aProfile_EksportReg->trigger();

    const fs::path wszystkie = m_dir / "wszystkie.s3p";
    TZuFileDialog::SetNextResult(QString::fromStdU16String(PathToU16(wszystkie)));
    f.aProfile_EksportujAllPlik->trigger();
    const std::u16string tekstWszystkich = Utf16Le(test::ReadFileBytes(wszystkie));
    // The export of all writes the listed profiles as they now are, with a bare line feed and two
    // spaces.
    EXPECT_NE(tekstWszystkich.find(u"\n  <extruder"), std::u16string::npos);

    f.lbProfile->setCurrentRow(1);
    const fs::path jeden = m_dir / "jeden.s3p";
    TZuFileDialog::SetNextResult(QString::fromStdU16String(PathToU16(jeden)));
    f.aProfile_EksportujPlik->trigger();
    const std::u16string tekst = Utf16Le(test::ReadFileBytes(jeden));
    // The single export gives CRLF and a tab for the same profile, so it does not take over the
    // layout that the listed one has after the registry export. The opposite check in the next
    // line rules out a mixture.
    EXPECT_NE(tekst.find(u"\r\n\t<extruder"), std::u16string::npos);
    EXPECT_EQ(tekst.find(u"\n  <extruder"), std::u16string::npos);

    TS3DProfile wczytane;
    wczytane.CzytajZPliku(PathToU16(jeden));
    ASSERT_EQ(wczytane.Count(), 1);
    EXPECT_EQ(wczytane.Items(0)->Nazwa(), u"B");
    // One pop-up for each of the two file exports. The registry export before them adds none.
    EXPECT_EQ(Powiadomienia(), (std::vector<QString>{QStringLiteral("Profile zostały zapisane."),
                                                     QStringLiteral("Profile zostały zapisane.")}));
    EXPECT_TRUE(m_bledy.empty());
}

TEST_F(MainFormTest, CancelledOrFailedExportShowsNoPopUp) {
    TMainForm& f = OknoABC();
    TZuFileDialog::SetNextResult(std::nullopt);
    f.aProfile_EksportujAllPlik->trigger();
    // A file that cannot be created: the error display, no pop-up.
    TZuFileDialog::SetNextResult(QString::fromStdU16String(PathToU16(m_dir / "brak.s3p" / "x.s3p")));
    // The chosen path uses brak.s3p as a folder, and here it becomes a plain file, so x.s3p cannot
    // be created inside it.
    test::WriteFileBytes(m_dir / "brak.s3p", "plik, nie folder");
    f.aProfile_EksportujAllPlik->trigger();
    EXPECT_TRUE(Powiadomienia().empty());
    EXPECT_EQ(m_bledy.size(), 1u);
    EXPECT_EQ(f.Profile().Count(), 3);
}

TEST_F(MainFormTest, RegistryExportAsksTwiceWhileSimplify3DRuns) {
    TMainForm& f = OknoABC();
    f.lbProfile->setCurrentRow(0);
    f.Profile_Przesun(false); // B, A, C

    struct Case {
        bool s3d;
        std::vector<QMessageBox::StandardButton> odpowiedzi;
        std::vector<QString> pytania;
        bool zapisane;
    };
    // The row that writes must come last. Filling the registry again does not remove the names
    // value, so after one real export every later row would find it.
    const std::vector<Case> cases = {
        {false, {QMessageBox::No}, {kPytanieEksport}, false},
        {true, {QMessageBox::Yes, QMessageBox::No}, {kPytanieEksport, kPytanieS3D}, false},
        {true, {QMessageBox::Yes, QMessageBox::Yes}, {kPytanieEksport, kPytanieS3D}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pytania.size());
        ZapiszRejestr({u"A", u"B", u"C"});
        m_s3d = c.s3d;
        TZuMessageBox::WyczyscPokazane();
        for (auto o : c.odpowiedzi) TZuMessageBox::SetNextAnswer(o);
        f.aProfile_EksportReg->trigger();
        EXPECT_EQ(Pytania(), c.pytania);
        // The names value is missing until an export writes it, so its presence alone tells
        // whether the answers let the export through.
        EXPECT_EQ(CzytajRejestr(kWartoscNazwy).has_value(), c.zapisane);
    }
    EXPECT_EQ(CzytajRejestr(kWartoscNazwy), (std::vector<std::u16string>{u"B", u"A", u"C"}));

    // Without Simplify3D one Yes writes.
    m_s3d = false;
    TZuMessageBox::WyczyscPokazane();
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    f.aProfile_EksportReg->trigger();
    EXPECT_EQ(Pytania(), std::vector<QString>{kPytanieEksport});
}

TEST_F(MainFormTest, RegistryErrorsReachTheErrorDisplay) {
    TMainForm& f = OknoABC();
    const std::u16string tekst = u"zły typ";
    auto key = platform::OpenUserRegistry()->CreateKey(kKluczS3D);
    // The same value is stored as a single string, so the reader finds the value but with the
    // wrong type. The length is in bytes, two for each character.
    ASSERT_TRUE(key->WriteValue(kWartoscProfile, platform::RegString,
                                reinterpret_cast<const std::uint8_t*>(tekst.data()), tekst.size() * 2));
    f.aProfile_ImportReg->trigger();
    ASSERT_EQ(m_bledy.size(), 1u);
    EXPECT_FALSE(m_bledy[0].isEmpty());
    // The import had cleared the list before the read failed.
    EXPECT_EQ(f.Profile().Count(), 0);
    EXPECT_EQ(f.lbProfile->count(), 0);
    EXPECT_FALSE(f.aProfile_EksportReg->isEnabled());
    EXPECT_TRUE(f.isVisible());
}

TEST_F(MainFormTest, ToolBarStaysHiddenAcrossARestart) {
    TMainForm& f = Uruchom();
    ASSERT_FALSE(f.ToolBar1->isHidden());
    // Brings the menu mark in line with the tool bar, so it has to run before the mark is read.
    // The second run needs it again after the restored state.
    f.Widok1Click();
    EXPECT_TRUE(f.Paseknarzdzi1->isChecked());
    f.Paseknarzdzi1->trigger();
    EXPECT_TRUE(f.ToolBar1->isHidden());

    // Only closing the run writes the settings, and the next run reads the hidden state from that
    // file.
    Zamknij();
    ASSERT_TRUE(fs::exists(m_dir / "Velmora.xml"));
    TMainForm& g = Uruchom();
    EXPECT_TRUE(g.ToolBar1->isHidden());
    g.Widok1Click();
    EXPECT_FALSE(g.Paseknarzdzi1->isChecked());
    g.Paseknarzdzi1->trigger();
    EXPECT_FALSE(g.ToolBar1->isHidden());
}

TEST_F(MainFormTest, StartUpOptionsTakeEffectAtTheNextStart) {
    ZapiszRejestr({u"A", u"B"});
    struct Case {
        bool kopia, czytaj;
    };
    // Each row takes two runs: the first sets the marks and the second shows their effect. All
    // four combinations occur, and each begins with the marks that the row before it left.
    for (const Case c : {Case{false, true}, Case{true, false}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.kopia) + "/" + std::to_string(c.czytaj));
        std::error_code ec;
        fs::remove_all(m_dir / "Kopie profili", ec);
        TPF_InfoForm::ZamknijWszystkie();

        TMainForm& f = Uruchom();
        f.Rbkopizapasowprofilipostarcieprogramu1->setChecked(c.kopia);
        f.Czytajprofilezrejestrupostarcieprogramu1->setChecked(c.czytaj);
        Zamknij();
        // The first run still acted on the marks of the row before, so it may have made a backup
        // and a pop-up. Both must go, or they would be counted for the second run.
        fs::remove_all(m_dir / "Kopie profili", ec);
        TPF_InfoForm::ZamknijWszystkie();

        TMainForm& g = Uruchom();
        EXPECT_EQ(g.Rbkopizapasowprofilipostarcieprogramu1->isChecked(), c.kopia);
        EXPECT_EQ(g.Czytajprofilezrejestrupostarcieprogramu1->isChecked(), c.czytaj);
        // The marks are read before the window exists, for the early read;
        // the backup reads the registry on its own.
        EXPECT_EQ(m_wczesnie, c.czytaj && !c.kopia);
        // With both marks on, the profiles are still listed although there was no early read. The
        // early read changes how they are obtained, not whether.
        EXPECT_EQ(g.Profile().Count(), c.czytaj ? 2 : 0);
        const auto kopie = Kopie();
        ASSERT_EQ(kopie.size(), c.kopia ? 1u : 0u);
        if (c.kopia) {
            TS3DProfile kopia;
            kopia.CzytajZPliku(PathToU16(kopie[0]));
            EXPECT_EQ(kopia.Count(), 2);
            EXPECT_EQ(kopie[0].extension(), ".s3p");
            EXPECT_EQ(kopie[0].stem().string().size(), 15u); // yyyymmdd_hhnnss
            EXPECT_EQ(Powiadomienia(),
                      std::vector<QString>{QStringLiteral("Kopia zapasowa profili została utworzona.")});
        }
        // The sequence runs once a run.
        g.hide();
        // A second show must not run the start-up steps again, so the number of copies stays the
        // same.
        g.show();
        EXPECT_EQ(Kopie().size(), c.kopia ? 1u : 0u);
    }
    EXPECT_TRUE(m_bledy.empty());
}

// The registry changes after the program read it early, before the window
// shows: the list shows the registry as it is at the show.
TEST_F(MainFormTest, StartShowsTheRegistryAsItIsWhenTheWindowShows) {
    ZapiszRejestr({u"A", u"B", u"C"});
    TMainForm& f = Uruchom(false);
    ASSERT_TRUE(m_wczesnie);
    // Waits until the early read has finished with A, B, C. Without this it might run only after
    // the change below, see X by itself, and the test would prove nothing.
    m_wczesny->Czekaj();
    ZapiszRejestr({u"X"});
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_EQ(Nazwy(), std::vector<std::u16string>{u"X"});
    EXPECT_EQ(f.lbProfile->count(), 1);
    EXPECT_TRUE(m_bledy.empty());
}

TEST_F(MainFormTest, BackupWithTheKeyMissingStillWritesAFile) {
    {
        TMainForm& f = Uruchom();
        // The mark takes effect only in the next run, so this first run exists to save it. The two
        // tests that follow begin the same way.
        f.Rbkopizapasowprofilipostarcieprogramu1->setChecked(true);
        Zamknij();
    }
    TMainForm& g = Uruchom();
    const auto kopie = Kopie();
    ASSERT_EQ(kopie.size(), 1u);
    TS3DProfile kopia;
    kopia.CzytajZPliku(PathToU16(kopie[0]));
    // With no key in the registry the backup is a readable file with no profiles in it, and it is
    // reported as a success.
    EXPECT_EQ(kopia.Count(), 0);
    EXPECT_EQ(Powiadomienia(), std::vector<QString>{QStringLiteral("Kopia zapasowa profili została utworzona.")});
    EXPECT_EQ(g.Profile().Count(), 0);
}

TEST_F(MainFormTest, FailedBackupSkipsTheImport) {
    ZapiszRejestr({u"A"});
    {
        TMainForm& f = Uruchom();
        f.Rbkopizapasowprofilipostarcieprogramu1->setChecked(true);
        Zamknij();
    }
    // The backup folder cannot be made: a file has its name.
    test::WriteFileBytes(m_dir / "Kopie profili", "x");
    TMainForm& g = Uruchom();
    EXPECT_EQ(m_bledy.size(), 1u);
    EXPECT_TRUE(Powiadomienia().empty());
    // The import at start is on and the registry holds A, yet the list is empty: a failed backup
    // stops the steps after it. The import by hand below still works.
    EXPECT_EQ(g.Profile().Count(), 0);
    // The window stays usable.
    g.aProfile_ImportReg->trigger();
    EXPECT_EQ(g.Profile().Count(), 1);
}

// Both start-up steps on one reading: the backup holds the whole profiles,
// the list shows them, and the damaged one is named as the import alone
// names it.
TEST_F(MainFormTest, BackupAndImportAtStartNameDamagedProfiles) {
    {
        TMainForm& f = Uruchom();
        f.Rbkopizapasowprofilipostarcieprogramu1->setChecked(true);
        Zamknij();
    }
    // The first run has no backup to report, but any pop-up from it would be counted with the one
    // expected below.
    TPF_InfoForm::ZamknijWszystkie();
    {
        // Only the contents of B are cut. Its name is whole in the names value, which is how the
        // message can still call it B.
        const std::vector<std::u16string> teksty = {Profil(u"A"), Profil(u"B").substr(0, 60), Profil(u"C")};
        auto key = platform::OpenUserRegistry()->CreateKey(kKluczS3D);
        ASSERT_TRUE(key);
        for (auto [wartosc, dane] :
             {std::pair{kWartoscProfile, MultiString(teksty)}, {kWartoscNazwy, MultiString({u"A", u"B", u"C"})}})
            ASSERT_TRUE(key->WriteValue(wartosc, platform::RegMultiString, dane.data(), dane.size()));
    }
    TMainForm& g = Uruchom();
    EXPECT_EQ(Nazwy(), (std::vector<std::u16string>{u"A", u"C"}));
    // The backup and the import both meet the damaged profile, but the user must hear about it
    // once.
    ASSERT_EQ(m_bledy.size(), 1u);
    EXPECT_TRUE(m_bledy[0].contains(QStringLiteral("\n2. B\n"))) << m_bledy[0].toStdString();
    EXPECT_EQ(Powiadomienia(), std::vector<QString>{QStringLiteral("Kopia zapasowa profili została utworzona.")});
    const auto kopie = Kopie();
    ASSERT_EQ(kopie.size(), 1u);
    TS3DProfile kopia;
    kopia.CzytajZPliku(PathToU16(kopie[0]));
    // The damaged profile is left out of the backup too, so the copy has two entries for three in
    // the registry.
    EXPECT_EQ(kopia.Count(), 2);
    EXPECT_EQ(g.lbProfile->count(), 2);
}

TEST_F(MainFormTest, WarningPanelFollowsTheTest) {
    TMainForm& f = Uruchom();
    EXPECT_TRUE(f.PanelJestS3D->isHidden());
    EXPECT_EQ(f.Label2->text(),
              QStringLiteral(
                  "UWAGA! W tle pracuje S3D. Profile w rejestrze zostaną nadpisane przez program podczas zamykania!"));
    m_s3d = true;
    // Calls the timer's handler directly, so the test need not wait out the three seconds between
    // two checks.
    f.TimerS3DSprawdzTimer();
    EXPECT_FALSE(f.PanelJestS3D->isHidden());
    // It only informs.
    EXPECT_FALSE(f.aProfile_EksportReg->isEnabled());
    m_s3d = false;
    f.TimerS3DSprawdzTimer();
    EXPECT_TRUE(f.PanelJestS3D->isHidden());
    EXPECT_EQ(f.TimerS3DSprawdz->interval(), 3000);
    EXPECT_TRUE(f.TimerS3DSprawdz->isActive());
}

TEST_F(MainFormTest, CorpusProfilesPassThroughTheWindow) {
    const auto pliki = test::CorpusProfiles();
    if (pliki.empty()) GTEST_SKIP() << "the profile corpus is absent";
    std::vector<std::u16string> teksty;
    // Takes at most four profiles from the corpus. The count expected below comes from what was
    // taken, so a smaller corpus works as well.
    for (std::size_t i = 0; i < pliki.size() && i < 4; ++i) {
        const std::string bytes = test::ReadFileBytes(pliki[i]);
        teksty.push_back(Utf8ToUtf16(bytes));
    }
    const auto bytes = MultiString(teksty);
    {
        auto key = platform::OpenUserRegistry()->CreateKey(kKluczS3D);
        ASSERT_TRUE(key->WriteValue(kWartoscProfile, platform::RegMultiString, bytes.data(), bytes.size()));
    }
    TMainForm& f = Uruchom();
    ASSERT_EQ(f.Profile().Count(), static_cast<int>(teksty.size()));
    for (int i = 0; i < f.Profile().Count(); ++i) EXPECT_FALSE(f.Profile().Items(i)->Nazwa().empty()) << i;
    // Reordered by dragging and written back: the registry holds the new order.
    const auto przed = Nazwy();
    Przeciagnij(Wiersz(0), Wiersz(f.Profile().Count() - 1));
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    f.aProfile_EksportReg->trigger();
    auto po = przed;
    // Dragging the first row onto the last is a rotation to the left by one: 0 1 2 3 becomes 1 2 3
    // 0. With a single profile neither side changes anything.
    std::rotate(po.begin(), po.begin() + 1, po.end());
    EXPECT_EQ(CzytajRejestr(kWartoscNazwy), po);
}

} // namespace
} // namespace velmora
