/*
 * Tests the pop-up information window: its layout, its place over the active window, its fades,
 * closing and scaling, and the question boxes. Animated windows are driven by worker threads that
 * call into the main thread, so the tests wait with QTest::qWait and qWaitFor, which keep events
 * running. Such windows delete themselves, and a QPointer shows this by turning null. The fixture
 * gives each test its own settings document and closes leftover windows before that document goes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "base/Utf.h"
#include "common/ui/TPF_InfoForm.h"
#include "common/ui/TZuMessageBox.h"
#include "common/ui/TZuPanel.h"
#include "common/ui/TZuThread.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "storage/ui/TGlobalnaSkalaFormy.h"
#include "support/TestSupport.h"
#include "xml/TzuXML.h"

namespace velmora {
namespace {

// The offscreen platform warns at every opacity step; that is not news.
void QuietOpacity(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    // Only messages that begin this way are dropped; the others take Qt's normal way out.
    if (msg.startsWith(QLatin1String("This plugin does not support"))) return;
    qt_message_output(type, ctx, msg);
}

struct InfoFormFixture : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<TWspolnyXMLOwner> settings;
    void SetUp() override {
        qInstallMessageHandler(QuietOpacity);
        settings = std::make_unique<TWspolnyXMLOwner>(PathToU16(dir / "Velmora.xml"));
        settings->Dokument().SetAutoZapis(false);
        // Prepared answers and the record of shown boxes are static and outlive a test, so
        // leftovers would upset the count of boxes later on.
        TZuMessageBox::WyczyscOdpowiedzi();
        TZuMessageBox::WyczyscPokazane();
    }
    void TearDown() override {
        // Pop-ups use the shared settings document when shown, so they are closed before it is
        // destroyed.
        TPF_InfoForm::ZamknijWszystkie();
        EXPECT_EQ(TPF_InfoForm::LiczbaOtwartych(), 0);
        settings.reset();
        // A null handler brings back Qt's default one.
        qInstallMessageHandler(nullptr);
    }
    // Measured from the label's own font, so the expected sizes hold whichever font is installed.
    static int LineHeight(TPF_InfoForm& f) { return QFontMetrics(f.LabelMain->font()).height(); }
};

TEST_F(InfoFormFixture, LayoutFollowsTheLinesOfTheText) {
    auto* f = new TPF_InfoForm();
    const int lh = LineHeight(*f);
    const QFontMetrics fm(f->LabelMain->font());

    // Odd sizes make the halves inexact: the centre is 300 + 96 and 200 + 48 in whole pixels.
    f->setGeometry(300, 200, 193, 97);
    const QPoint centre(300 + 193 / 2, 200 + 97 / 2);
    f->UstawTekst(QString());
    // Empty text still takes the height of one line, and its width is just the margin of 50.
    EXPECT_EQ(f->PanelMain->size(), QSize(50, fm.size(Qt::TextSingleLine, QStringLiteral("Wj")).height() + 40));
    EXPECT_EQ(f->size(), f->PanelMain->size());
    EXPECT_EQ(QPoint(f->x() + f->width() / 2, f->y() + f->height() / 2), centre) << "the centre stays";

    // CR alone separates lines, as do LF and CR LF; a final break adds none.
    const QString three = QStringLiteral("Pierwsza\rDruga linia tekstu\rTrzecia");
    f->UstawTekst(three);
    EXPECT_EQ(f->PanelMain->height(), 3 * lh + 40);
    // The widest line decides the width, here the middle one.
    EXPECT_EQ(f->PanelMain->width(), fm.horizontalAdvance(QStringLiteral("Druga linia tekstu")) + 50);
    EXPECT_EQ(f->LabelMain->text(), QStringLiteral("Pierwsza\nDruga linia tekstu\nTrzecia"));
    f->UstawTekst(QStringLiteral("a\r\nb\nc\r"));
    EXPECT_EQ(f->PanelMain->height(), 3 * lh + 40);

    f->UstawTekst(QStringLiteral("Jeden"));
    // Added text starts a new line instead of running on after the old.
    f->DodajTekst(QStringLiteral("Dwa"));
    EXPECT_EQ(f->PanelMain->height(), 2 * lh + 40);
    EXPECT_EQ(f->LabelMain->text(), QStringLiteral("Jeden\nDwa"));

    // The interrupt button adds its height and makes the window take input.
    EXPECT_FALSE(f->isEnabled());
    f->SetMoznaPrzerwac(true);
    EXPECT_TRUE(f->isEnabled());
    EXPECT_EQ(f->PanelMain->height(), 2 * lh + 40 + f->bbPrzerwij->height());
    EXPECT_FALSE(f->Przerwano());
    f->bbPrzerwij->click();
    EXPECT_TRUE(f->Przerwano());
    // The animation was never started, so nothing else deletes this window.
    delete f;
}

TEST_F(InfoFormFixture, PlacedOverTheLowerPartOfTheActiveWindow) {
    auto* f = new TPF_InfoForm();
    f->UstawTekst(QStringLiteral("Profile zostały zapisane."));
    f->move(7, 9);
    f->UstawPozycjeNaDoleFormy(); // no active window: left where it is
    EXPECT_EQ(f->pos(), QPoint(7, 9));

    QWidget main;
    main.setGeometry(100, 50, 400, 301);
    main.show();
    QApplication::setActiveWindow(&main);
    // Activation arrives through the event loop. Without this wait the pop-up could find no active
    // window and stay at 7, 9.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &main; }, 2000));
    f->UstawPozycjeNaDoleFormy();
    const QRect a = main.frameGeometry();
    // The lower edge goes to nine tenths of the window's height, rounded once at the end. With a
    // top of 50, a height of 301 and a pop-up 60 high, 50 + 270.9 - 60 = 260.9 gives 261.
    EXPECT_EQ(f->y(), static_cast<int>(std::lround(a.top() + a.height() * 0.9 - f->height())));
    EXPECT_EQ(f->x(), a.left() + (a.width() - f->width()) / 2);
    delete f;
}

TEST_F(InfoFormFixture, OpenEndedDisplayWithoutFadesHidesAtOnceOnUkryj) {
    QPointer<TPF_InfoForm> f = new TPF_InfoForm();
    f->SetDoFadeIn(false);
    f->SetDoFadeOut(false);
    f->UstawTekst(QStringLiteral("Czekaj..."));
    // -1 sets no time limit: the window stays until Ukryj is called.
    f->ZacznijAnim(-1);
    EXPECT_TRUE(f->isVisible()) << "shown at once when not fading in";
    QTest::qWait(300);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isVisible());
    f->Ukryj();
    EXPECT_FALSE(f->isVisible()) << "hidden at once when not fading out";
    // Hiding happens inside Ukryj, but the deletion needs the event loop, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isNull(); }, 2000)) << "and then closed";
}

TEST_F(InfoFormFixture, OpenEndedDisplayFadesInAndOutAroundUkryj) {
    QPointer<TPF_InfoForm> f = new TPF_InfoForm();
    f->UstawTekst(QStringLiteral("Pobieranie"));
    f->ZacznijAnim(-1);
    // The pointer is tested first because the window could be deleted while events run; 255 is
    // fully opaque.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f && f->Przezroczystosc() == 255; }, 3000));
    EXPECT_TRUE(f->isVisible());
    EXPECT_DOUBLE_EQ(f->windowOpacity(), 1.0) << "blending off after the fade-in";
    QTest::qWait(300);
    ASSERT_TRUE(f) << "kept until Ukryj";
    f->Ukryj();
    EXPECT_TRUE(f->isVisible()) << "fading out, not hidden at once";
    // A window that is already gone counts as well, since a quick fade may finish between two
    // looks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f || f->Przezroczystosc() < 255; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isNull(); }, 3000));
}

TEST_F(InfoFormFixture, TwoPopUpsLiveAndCloseIndependently) {
    QPointer<TPF_InfoForm> a = PokazInfo(QStringLiteral("Pierwszy"), 0);
    QPointer<TPF_InfoForm> b = PokazInfo(QStringLiteral("Drugi"), 0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.data(), b.data());
    EXPECT_EQ(TPF_InfoForm::LiczbaOtwartych(), 2);
    // Each window has a worker of its own, so one ending doesn't stop the other.
    EXPECT_TRUE(a->ZuThAuto->Running());
    EXPECT_TRUE(b->ZuThAuto->Running());
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.isNull() && b.isNull(); }, 5000));
    EXPECT_EQ(TPF_InfoForm::LiczbaOtwartych(), 0);
}

TEST_F(InfoFormFixture, EndingWhileAnimatingStopsTheWorkersFirst) {
    QPointer<TPF_InfoForm> a = PokazInfo(QStringLiteral("Animuje"), 2000);
    QPointer<TPF_InfoForm> b = PokazInfo(QStringLiteral("Też"), -1);
    QTest::qWait(120); // mid fade-in: the workers wait on main-thread calls
    ASSERT_TRUE(a && b);
    // With no time limit this window wouldn't go by itself, so its end must come from close().
    b->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.isNull(); }, 2000));
    TPF_InfoForm::ZamknijWszystkie(); // what the application does as it quits
    // Checked without running events in between: ZamknijWszystkie deletes the windows before it
    // returns.
    EXPECT_TRUE(a.isNull());
    QTest::qWait(100); // nothing of theirs may run any more
}

TEST_F(InfoFormFixture, PopUpTakesTheFormScaleWhenShown) {
    // The scale is global, so it is set back to 100 at the end.
    GlobalnaSkalaFormy.SetSkala(150);
    auto* f = new TPF_InfoForm();
    f->SetDoFadeIn(false);
    f->UstawTekst(QStringLiteral("Skala"));
    // Taken before Pokaz, because the scale is applied only on showing.
    const QSize design = f->PanelMain->size();
    f->Pokaz();
    // 150 percent with halves rounded up: a width of 101 gives (303 + 1) / 2 = 152.
    EXPECT_EQ(f->PanelMain->size(), QSize((design.width() * 3 + 1) / 2, (design.height() * 3 + 1) / 2));
    // The pop-up only reads: its section gets empty "FormPos" and "Comp"
    // nodes and no "UserData".
    const TzuXMLNode* section = WspolnyXML().xml().MainNode().FindChild(u"PF_InfoForm");
    ASSERT_NE(section, nullptr);
    ASSERT_NE(section->FindChild(u"FormPos"), nullptr);
    EXPECT_EQ(section->FindChild(u"FormPos")->Count(), 0);
    ASSERT_NE(section->FindChild(u"Comp"), nullptr);
    EXPECT_EQ(section->FindChild(u"UserData"), nullptr);
    delete f;
    GlobalnaSkalaFormy.SetSkala(100);
}

TEST_F(InfoFormFixture, QuestionsUseTheConfirmationCaption) {
    // Answers queue up and are used in order, one for each question below.
    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    EXPECT_TRUE(PytajTak(QStringLiteral("Czy chcesz wyeksportować profile do rejestru?")));
    EXPECT_FALSE(PytajTak(QStringLiteral("Na pewno?")));
    // This form returns the button itself, and its last argument replaces the usual caption.
    EXPECT_EQ(PytajTakNie(QStringLiteral("Pytanie"), nullptr, QStringLiteral("Własny")), QMessageBox::No);
    const auto& shown = TZuMessageBox::Pokazane();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].tytul, QStringLiteral("Potwierdzenie"));
    EXPECT_EQ(shown[0].ikona, QMessageBox::Question);
    EXPECT_EQ(shown[0].przyciski, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(shown[0].tekst, QStringLiteral("Czy chcesz wyeksportować profile do rejestru?"));
    EXPECT_EQ(shown[2].tytul, QStringLiteral("Własny"));
}

} // namespace
} // namespace velmora
