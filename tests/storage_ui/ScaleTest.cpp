/*
 * Checks the program-wide window scale: its limits, how windows, fonts and margins follow it, and
 * the dialog that previews it. GlobalnaSkalaFormy holds the one current scale, and setting it
 * rescales the open windows and notifies their storages. A rescale first takes sizes back to 100
 * percent and then to the new scale, rounding at both steps. Because the scale, the screen density
 * and the settings document are shared by the whole process, the fixture sets them before each
 * test and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "base/Utf.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "storage/ui/TGlobalnaSkalaFormy.h"
#include "storage/ui/TSkalaFormyEditForm.h"
#include "storage/ui/TZuDataStorageXml.h"
#include "support/TestSupport.h"
#include "xml/TzuXML.h"

namespace velmora {
namespace {

// A window laid out by hand at design size, with one laid-out child.
struct Projekt {
    // Owns the widgets below as its Qt children, so the plain pointers are valid just as long as
    // this window is.
    QWidget okno;
    QLabel* label;
    QPushButton* button;
    QWidget* panel;
    QLabel* inLayout;
    Projekt() {
        okno.setObjectName(QStringLiteral("Projekt"));
        // Odd sizes give halves at 150 percent: 193 becomes 289.5 and 97 becomes 145.5, so the
        // tests also pin down the rounding.
        okno.resize(193, 97);
        label = new QLabel(QStringLiteral("Etykieta"), &okno);
        label->setFont(QFont(QStringLiteral("Tahoma"), 8));
        label->setGeometry(10, 20, 97, 31);
        button = new QPushButton(&okno);
        // A fixed size is a minimum and a maximum in one, so a rescale has to move these limits
        // too or the button would keep its size.
        button->setFixedSize(43, 23);
        button->move(140, 64);
        panel = new QWidget(&okno);
        panel->setGeometry(0, 60, 100, 37);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(9, 9, 9, 9);
        inLayout = new QLabel(QStringLiteral("w układzie"), panel);
        layout->addWidget(inLayout);
    }
};

struct ScaleFixture : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<TWspolnyXMLOwner> settings;
    void SetUp() override {
        settings = std::make_unique<TWspolnyXMLOwner>(PathToU16(dir / "Velmora.xml"));
        // Nothing is saved at the end; the tests work on the document in memory.
        settings->Dokument().SetAutoZapis(false);
        GlobalnaSkalaFormy.SetSkala(100);
        // Pins the screen density, so that results do not depend on the screen the test runs on.
        TZuStorage::UstawGestoscEkranu(96);
    }
    void TearDown() override {
        GlobalnaSkalaFormy.SetSkala(100);
        TZuStorage::UstawGestoscEkranu(0);
        // Only one owner may exist at a time, so this one must go before the next SetUp creates
        // another.
        settings.reset();
    }
};

TEST_F(ScaleFixture, ScaleIsClampedTo50Through400) {
    for (auto [in, out] : {std::pair{30, 50}, {0, 50}, {1000, 400}, {400, 400}, {50, 50}, {120, 120}}) {
        GlobalnaSkalaFormy.SetSkala(in);
        EXPECT_EQ(GlobalnaSkalaFormy.Skala(), out) << in;
        // Once SetSkala returns, the old scale has caught up with the new one.
        EXPECT_EQ(GlobalnaSkalaFormy.SkalaOld(), out);
    }
}

TEST_F(ScaleFixture, ScalingTo150AndBackReturnsWindowsToDesignSize) {
    Projekt p;
    auto* ds = new TZuDataStorageXml(&p.okno);
    int notified = 0;
    ds->AfterZmianaSkali = [&](TZuStorage* s) {
        EXPECT_EQ(s, ds);
        ++notified;
    };
    TSkalaFormyEditForm editor;
    const QSize editorSize = editor.size();
    const int layoutMargin = p.panel->layout()->contentsMargins().left();

    GlobalnaSkalaFormy.SetSkala(100); // same value: 100/100 then 100/100
    EXPECT_EQ(p.okno.size(), QSize(193, 97));
    // Setting the scale it already has still notifies the storage once, while the sizes stay as
    // they are.
    EXPECT_EQ(notified, 1);

    GlobalnaSkalaFormy.SetSkala(150);
    EXPECT_EQ(p.okno.size(), QSize(290, 146));
    // Halves go up here: the height 31 x 1.5 = 46.5 becomes 47. SkalaFormy_Skaluj, tested below,
    // rounds halves to even instead.
    EXPECT_EQ(p.label->geometry(), QRect(15, 30, 146, 47));
    EXPECT_DOUBLE_EQ(p.label->font().pointSizeF(), 12.0);
    EXPECT_EQ(p.button->size(), QSize(65, 35));
    EXPECT_EQ(p.panel->layout()->contentsMargins().left(), 14);
    // This label has no font of its own. Scaling it separately, on top of the font it inherits,
    // would make the two sizes differ.
    EXPECT_DOUBLE_EQ(p.inLayout->font().pointSizeF(), p.okno.font().pointSizeF()) << "inherits the window's font";
    EXPECT_EQ(editor.size(), editorSize) << "the editor is not rescaled";
    EXPECT_EQ(notified, 2);

    GlobalnaSkalaFormy.SetSkala(100);
    // Rounding on the way up is undone on the way down: 290 / 1.5 = 193.3 gives 193, and 146 / 1.5
    // = 97.3 gives 97.
    EXPECT_EQ(p.okno.size(), QSize(193, 97));
    EXPECT_EQ(p.label->geometry(), QRect(10, 20, 97, 31));
    EXPECT_DOUBLE_EQ(p.label->font().pointSizeF(), 8.0);
    EXPECT_EQ(p.button->size(), QSize(43, 23));
    EXPECT_EQ(p.button->pos(), QPoint(140, 64));
    EXPECT_EQ(p.panel->layout()->contentsMargins().left(), layoutMargin);
}

TEST_F(ScaleFixture, ScaledPixelSizesRoundHalvesToEven) {
    QWidget w;
    auto* ds = new TZuDataStorageXml(&w);
    struct Case {
        int skala, dpi, wart;
        // Whether the screen density counts: at 144 dpi 16 becomes 16 x 144 / 96 = 24 with it and
        // stays 16 without.
        bool uwzglednij;
        int expected;
    } cases[] = {
        {125, 96, 16, true, 20}, {100, 144, 16, true, 24}, {100, 144, 16, false, 16},
        {150, 96, 5, true, 8},   {150, 96, 3, true, 4},    {50, 96, 5, false, 2},
    };
    // The halves among the cases are 7.5, 4.5 and 2.5, which give 8, 4 and 2.
    for (const Case& c : cases) {
        GlobalnaSkalaFormy.SetSkala(c.skala);
        TZuStorage::UstawGestoscEkranu(c.dpi);
        EXPECT_EQ(ds->SkalaFormy_Skaluj(c.wart, c.uwzglednij), c.expected)
            << c.skala << "% " << c.dpi << " dpi " << c.wart;
    }
    // The design density divides the screen density: 96 / 120 = 0.8 at 100 percent.
    ds->SetPixelsPerInch(120);
    GlobalnaSkalaFormy.SetSkala(100);
    TZuStorage::UstawGestoscEkranu(96);
    EXPECT_DOUBLE_EQ(ds->SkalaFormyMn(true), 0.8);
    EXPECT_EQ(TZuStorage::SkalaFormy_Min(), 50);
    EXPECT_EQ(TZuStorage::SkalaFormy_Max(), 400);
}

TEST_F(ScaleFixture, OnlyTheMainStorageSetsTheScale) {
    QWidget w;
    auto* ds = new TZuDataStorageXml(&w);
    // Ignored without an error, because this storage is not yet the main one.
    ds->SetSkalaFormy(200);
    EXPECT_EQ(GlobalnaSkalaFormy.Skala(), 100);
    ds->SetMainDataStorage(true);
    ds->SetSkalaFormy(200);
    EXPECT_EQ(GlobalnaSkalaFormy.Skala(), 200);
    EXPECT_EQ(ds->SkalaFormy(), 200);
}

TEST_F(ScaleFixture, ReadingAppliesTheStoredOrTheCurrentScale) {
    WspolnyXML().GetNode(u"MainForm", tzFormPoz).ByName(u"SkalaFormy").SetValue(u"150");
    Projekt other; // an open window, rescaled by the main storage's read
    QWidget main;
    main.setObjectName(QStringLiteral("MainForm"));
    main.resize(200, 100);
    auto* ds = new TZuDataStorageXml(&main);
    ds->SetMainDataStorage(true);
    ds->SetZachowajSizeFormy(false);
    ds->SetZachowajPozFormy(false);
    main.setFixedSize(200, 100); // so no stored size applies
    // The main storage finds 150 in its section and makes it the program's scale. That reaches the
    // other window too, although it has no storage of its own.
    ds->CzytajKomponenty();
    EXPECT_EQ(GlobalnaSkalaFormy.Skala(), 150);
    EXPECT_EQ(other.okno.size(), QSize(290, 146));

    // A later window applies the current scale to itself when it reads.
    Projekt later;
    auto* ds2 = new TZuDataStorageXml(&later.okno);
    // No scale is stored for this window and its storage is not the main one, so it takes over the
    // current 150.
    ds2->CzytajKomponenty();
    EXPECT_EQ(later.okno.size(), QSize(290, 146));

    // Not keeping the scale still tells the window after every read.
    int notified = 0;
    QWidget third;
    auto* ds3 = new TZuDataStorageXml(&third);
    ds3->SetZachowajSkaleFormy(false);
    ds3->AfterZmianaSkali = [&](TZuStorage*) { ++notified; };
    ds3->CzytajKomponenty();
    EXPECT_EQ(notified, 1);
    // With this switched off, a storage that does not keep the scale no longer notifies after a
    // read, so the count stays at 1.
    ds3->SetDoAlwaysOnZmianaSkali(false);
    ds3->CzytajKomponenty();
    EXPECT_EQ(notified, 1);
}

TEST_F(ScaleFixture, EditorPreviewsLiveAndCancelRestoresTheOldScale) {
    QWidget owner;
    auto* ds = new TZuDataStorageXml(&owner);
    ds->SetMainDataStorage(true);
    ds->SetSkalaFormy(120);
    Projekt p; // created at design size while the scale is 120
    // 193 x 1.2 = 231.6 gives 232 and 97 x 1.2 = 116.4 gives 116.
    GlobalnaSkalaFormy.SkalujOkno(&p.okno);
    ASSERT_EQ(p.okno.size(), QSize(232, 116));

    {
        TSkalaFormyEditForm ed;
        ed.Ustaw(ds);
        EXPECT_EQ(ed.windowTitle(), QStringLiteral("Skalowanie formy"));
        // The slider counts in steps of ten percent, so 5 to 40 covers the allowed 50 to 400.
        EXPECT_EQ(ed.tbSkala->minimum(), 5);
        EXPECT_EQ(ed.tbSkala->maximum(), 40);
        EXPECT_EQ(ed.tbSkala->value(), 12);
        EXPECT_EQ(ed.lSkala->text(), QStringLiteral("120%"));
        ed.bb200->click();
        EXPECT_EQ(ed.lSkala->text(), QStringLiteral("200%"));
        EXPECT_EQ(GlobalnaSkalaFormy.Skala(), 200);
        // Goes through design size: 232 / 1.2 rounds to 193, doubled 386; 116 / 1.2 rounds to 97,
        // doubled 194. Doubling 116 / 1.2 without the step between would give 193.
        EXPECT_EQ(p.okno.size(), QSize(386, 194));
        ed.tbSkala->setValue(9);
        EXPECT_EQ(GlobalnaSkalaFormy.Skala(), 90);
        ed.bbAnuluj->click();
        EXPECT_EQ(ed.result(), QDialog::Rejected);
        // Cancel goes back to the scale from when the dialog was set up, not to the last preview.
        EXPECT_EQ(GlobalnaSkalaFormy.Skala(), 120);
        EXPECT_EQ(p.okno.size(), QSize(232, 116));
    }
    {
        TSkalaFormyEditForm ed;
        ed.Ustaw(ds);
        // Halving loses a pixel's precision. With halves going up, 193 becomes 97, and the way
        // back to 120 percent goes through 194 to 233 instead of 232.
        ed.bb50->click();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&ed, &esc);
        EXPECT_EQ(GlobalnaSkalaFormy.Skala(), 120) << "Escape is Anuluj";
    }
    {
        TSkalaFormyEditForm ed;
        ed.Ustaw(ds);
        ed.bb100->click();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&ed, &enter);
        EXPECT_EQ(ed.result(), QDialog::Accepted);
        EXPECT_EQ(GlobalnaSkalaFormy.Skala(), 100) << "OK keeps the new scale";
        // Back at design size within the rounding of the many two-step
        // rescalings above (50 % halves the pixels).
        EXPECT_NEAR(p.okno.width(), 193, 2);
        EXPECT_NEAR(p.okno.height(), 97, 2);
    }
}

} // namespace
} // namespace velmora
