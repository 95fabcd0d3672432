// The main window's commands for Simplify3D's .fff files: files dropped on
// the list, the one question about same-named profiles, the export into a
// folder with its overwrite question, and sorting by name.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QUrl>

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
#include "profiles/TPlikFff.h"
#include "profiles/TS3DProfile.h"
#include "profiles/ui/TMainForm.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Drives the main window's .fff commands on small files written to a temporary folder. Each file
// carries a profile name and a layerHeight value, and the value tells the tests which file a
// listed profile came from. Files enter through real drop events or the import action and leave
// through the export actions, while message boxes and file dialogs take answers that must be
// queued before the command runs. Error texts collect in the fixture, and TearDown fails a test
// that leaves one there.
std::string Fff(const std::string& name, const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<profile name=\"" + name + "\">\n  <layerHeight>" + value +
           "</layerHeight>\n</profile>\n";
}

QString Q(const fs::path& p) { return QString::fromStdU16String(PathToU16(p)); }

class MainFormFffTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the settings and the window are made, so that the program works on a registry
        // file in the temporary folder.
        qputenv("VELMORA_REGISTRY", QByteArray((m_dir / "registry.reg").string().c_str()));
        ProgramInfo().UstawProgID(1, 63, 0, u"Velmora");
        // The queued answers and the record of shown boxes are static, so what an earlier test
        // left would otherwise reach this one.
        TZuMessageBox::WyczyscOdpowiedzi();
        TZuMessageBox::WyczyscPokazane();
        // The handler captures the fixture, so TearDown has to remove it before the fixture goes
        // away.
        TZuMessageBox::UstawWyswietlanieBledow([this](const QString& t) { m_bledy.push_back(t); });
        m_ustawienia = std::make_unique<TWspolnyXMLOwner>(PathToU16(m_dir / "Velmora.xml"));
        m_form = std::make_unique<TMainForm>();
        // A fixed answer keeps the result independent of what runs on the machine.
        m_form->SetTestS3D([] { return false; });
        m_form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void TearDown() override {
        m_form->close();
        // The window goes before the settings owner, the reverse of the order in which SetUp made
        // them.
        m_form.reset();
        m_ustawienia.reset();
        TPF_InfoForm::ZamknijWszystkie();
        TZuMessageBox::UstawWyswietlanieBledow(nullptr);
        TZuMessageBox::WyczyscOdpowiedzi();
        qunsetenv("VELMORA_REGISTRY");
        // The message part is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(m_bledy.empty()) << m_bledy.front().toStdString();
    }

    fs::path Plik(const std::string& name, const std::string& bytes) {
        test::WriteFileBytes(m_dir / name, bytes);
        return m_dir / name;
    }

    // Sends the two events of a drop straight to the viewport, which is where a Qt item view
    // receives them. The events keep only a pointer to the mime data, so it has to live until both
    // have been handled.
    void Upusc(const std::vector<fs::path>& pliki) {
        QList<QUrl> urls;
        for (const auto& p : pliki) urls << QUrl::fromLocalFile(Q(p));
        QMimeData dane;
        dane.setUrls(urls);
        QWidget* lista = m_form->lbProfile->viewport();
        const QPoint srodek = lista->rect().center();
        QDragEnterEvent wejscie(srodek, Qt::CopyAction, &dane, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(lista, &wejscie);
        ASSERT_TRUE(wejscie.isAccepted());
        QDropEvent upuszczenie(QPointF(srodek), Qt::CopyAction, &dane, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(lista, &upuszczenie);
        ASSERT_TRUE(upuszczenie.isAccepted());
    }

    std::vector<std::string> Nazwy() const {
        std::vector<std::string> out;
        for (int i = 0; i < m_form->Profile().Count(); ++i)
            out.push_back(Utf16ToUtf8(m_form->Profile().Items(i)->Nazwa()));
        return out;
    }

    std::string Wartosc(int i) const {
        return Utf16ToUtf8(
            m_form->Profile().Items(i)->Xml().MainNode().FindChild(u"profile")->NodeValueStrDf(u"layerHeight", u""));
    }

    test::TempDir m_dir;
    std::unique_ptr<TWspolnyXMLOwner> m_ustawienia;
    std::unique_ptr<TMainForm> m_form;
    std::vector<QString> m_bledy;
};

TEST_F(MainFormFffTest, FilesDroppedOnTheListAreImportedDamagedOnesNamedOnce) {
    const auto a = Plik("a.fff", Fff("A", "0.2")), bad = Plik("bad.fff", "<profile name=\"X\">");
    // The folder's files take the folder's place in the drop and come in name order, although
    // d.fff is written before c.fff. The text file is passed over without a message. The list
    // therefore reads A, C, D, B.
    fs::create_directory(m_dir / "folder");
    Plik("folder/d.fff", Fff("D", "0.1"));
    Plik("folder/c.fff", Fff("C", "0.1"));
    Plik("folder/note.txt", "not a profile");
    const auto b = Plik("b.fff", Fff("B", "0.3"));
    Upusc({a, bad, m_dir / "folder", b});
    EXPECT_EQ(Nazwy(), (std::vector<std::string>{"A", "C", "D", "B"}));
    ASSERT_EQ(TZuMessageBox::Pokazane().size(), 1u);
    const auto& box = TZuMessageBox::Pokazane().front();
    EXPECT_EQ(box.ikona, QMessageBox::Warning);
    EXPECT_TRUE(box.tekst.contains(QStringLiteral("bad.fff")));
    // This can be told from the text because "bad.fff" does not contain "a.fff".
    EXPECT_FALSE(box.tekst.contains(QStringLiteral("a.fff")));
    EXPECT_TRUE(m_form->aProfile_Sortuj->isEnabled());
}

TEST_F(MainFormFffTest, OneQuestionForAllSameNamedProfiles) {
    Upusc({Plik("a.fff", Fff("A", "1")), Plik("b.fff", Fff("B", "1"))});
    const auto a2 = Plik("a2.fff", Fff("A", "2")), b2 = Plik("b2.fff", Fff("B", "2")), c = Plik("c.fff", Fff("C", "2"));
    // The rows build on each other, starting from A and B with value 1. Cancel changes nothing
    // ("11"), Ignore adds only the new C ("112"), Yes replaces the same-named profiles in place
    // ("222"), and No appends all three again ("222222"). Their order must not change.
    const struct {
        QMessageBox::StandardButton odpowiedz;
        std::vector<std::string> nazwy;
        std::string wartosci;
    } przypadki[] = {
        {QMessageBox::Cancel, {"A", "B"}, "11"},
        {QMessageBox::Ignore, {"A", "B", "C"}, "112"},
        {QMessageBox::Yes, {"A", "B", "C"}, "222"},
        {QMessageBox::No, {"A", "B", "C", "A", "B", "C"}, "222222"},
    };
    for (const auto& p : przypadki) {
        TZuMessageBox::WyczyscPokazane();
        TZuMessageBox::SetNextAnswer(p.odpowiedz);
        TZuFileDialog::SetNextResults({Q(a2), Q(b2), Q(c)});
        m_form->aProfile_ImportujFff->trigger();
        ASSERT_EQ(TZuMessageBox::Pokazane().size(), 1u) << p.odpowiedz;
        const QString pytanie = TZuMessageBox::Pokazane().front().tekst;
        // A and B clash in every row, so these two lines must be in every question.
        EXPECT_TRUE(pytanie.contains(QStringLiteral("\nA\nB\n"))) << pytanie.toStdString();
        EXPECT_EQ(Nazwy(), p.nazwy);
        std::string wartosci;
        for (int i = 0; i < m_form->Profile().Count(); ++i) wartosci += Wartosc(i);
        EXPECT_EQ(wartosci, p.wartosci);
    }
}

TEST_F(MainFormFffTest, ExportToAFolderAsksOnceBeforeOverwriting) {
    Upusc({Plik("a.fff", Fff("A", "1")), Plik("b.fff", Fff("B", "1"))});
    const fs::path folder = m_dir / "out";
    fs::create_directory(folder);
    // The content is no profile at all, so it is easy to tell whether the file was overwritten.
    test::WriteFileBytes(folder / "B.fff", "mine");

    // No: only the new file is written.
    TZuFolderDialog::SetNextResult(Q(folder));
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    m_form->aProfile_EksportujAllFff->trigger();
    // Two profiles are exported but only B.fff exists already, so there is one question and it
    // names that file.
    ASSERT_EQ(TZuMessageBox::Pokazane().size(), 1u);
    EXPECT_TRUE(TZuMessageBox::Pokazane().back().tekst.contains(QStringLiteral("B.fff")));
    EXPECT_EQ(test::ReadFileBytes(folder / "B.fff"), "mine");
    ASSERT_TRUE(fs::exists(folder / "A.fff"));

    // The selected profile, answered Yes: replaced, and it reads back.
    m_form->lbProfile->setCurrentRow(1);
    TZuFolderDialog::SetNextResult(Q(folder));
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    m_form->aProfile_EksportujFff->trigger();
    auto b = TPlikFff::Czytaj(test::ReadFileBytes(folder / "B.fff"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Nazwa(), u"B");

    // Cancel writes nothing.
    fs::remove(folder / "A.fff");
    TZuFolderDialog::SetNextResult(Q(folder));
    TZuMessageBox::SetNextAnswer(QMessageBox::Cancel);
    m_form->aProfile_EksportujAllFff->trigger();
    // B.fff still clashes, so the question is asked. A.fff clashes with nothing, and its absence
    // shows that Cancel stops the whole export and not just the overwriting.
    EXPECT_FALSE(fs::exists(folder / "A.fff"));
}

// Names in the same order in every language (Windows sorts in the user's
// locale); the Polish rules are the collation's own tests.
TEST_F(MainFormFffTest, SortKeepsTheSelectedProfileSelected) {
    // The literal is split before the d because a hex escape takes in every hex digit that
    // follows, and d is one. The w after the same escape in the Kraków name is not, so that name
    // needs no split.
    const std::string lodz =
        "\xC5\x81\xC3\xB3"
        "d\xC5\xBA";
    Upusc({Plik("z.fff", Fff("Zabrze", "1")), Plik("l.fff", Fff(lodz, "2")), Plik("k.fff", Fff("Krak\xC3\xB3w", "3"))});
    m_form->lbProfile->setCurrentRow(1);
    m_form->aProfile_Sortuj->trigger();
    // Comparing bytes would put the name beginning with 0xC5 after Zabrze. The expected order has
    // it between K and Z.
    EXPECT_EQ(Nazwy(), (std::vector<std::string>{"Krak\xC3\xB3w", lodz, "Zabrze"}));
    // The selected profile is the middle one of three both before and after the sort, so its row
    // number stays 1 while its neighbours change places.
    EXPECT_EQ(m_form->Profile_GetCurrentInd(), 1);
    EXPECT_TRUE(m_form->aProfile_EksportujFff->isEnabled());
}

} // namespace
} // namespace velmora
