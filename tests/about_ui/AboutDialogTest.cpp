// The About dialog: name fitting, version label, the two clickable
// addresses, the host's panel, the service code and Escape.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

#include "common/Tpf_GlobalProgramInfo.h"
#include "common/ui/about/TOrlimAboutForm.h"
#include "common/ui/about/TZuKody.h"
#include "common/ui/about/TZuOrlimAboutDialog.h"

namespace velmora {
namespace {

// Receives the addresses that the window hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() {
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
    }
    ~UrlCatcher() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    std::vector<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

// Text can be measured only where the platform has fonts: Qt's offscreen
// platform on Windows reads none and measures every glyph as a box of the
// full em width.
bool TextCanBeMeasured() { return !QFontDatabase::families().isEmpty(); }

class AboutTest : public ::testing::Test {
protected:
    // The About window of the dialog, shown without a modal loop.
    std::unique_ptr<TOrlimAboutForm> Okno() {
        auto form = std::make_unique<TOrlimAboutForm>();
        form->Ustaw(&m_dlg);
        form->show();
        return form;
    }

    // The identity is set before the dialog exists, as the program entry does.
    struct Identity {
        Identity() { ProgramInfo().UstawProgID(1, 63, 0, u"Velmora"); }
    } m_identity;
    TZuOrlimAboutDialog m_dlg;
};

TEST_F(AboutTest, NameFitsTheLabelWithASmallestFontSize) {
    if (!TextCanBeMeasured()) GTEST_SKIP() << "the platform has no fonts to measure";
    const QString shortName = QStringLiteral("Velmora");
    const QString longName = QStringLiteral("Velmora Profile Manager");
    const QString endless(400, QLatin1Char('W'));
    const auto fontFor = [&](const QString& name) {
        m_dlg.SetNazwaProgramu_Auto(false);
        m_dlg.SetNazwaProgramu(name);
        auto form = Okno();
        EXPECT_EQ(form->LabelNazwa->text(), name);
        return form->LabelNazwa->font();
    };

    EXPECT_EQ(fontFor(shortName).pointSize(), 16);

    // Shrunk exactly as far as needed.
    const QFont font = fontFor(longName);
    ASSERT_LT(font.pointSize(), 16);
    ASSERT_GT(font.pointSize(), TOrlimAboutForm::kMinNazwaPointSize);
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(longName), TOrlimAboutForm::kNazwaWidth);
    QFont bigger = font;
    bigger.setPointSize(font.pointSize() + 1);
    EXPECT_GT(QFontMetrics(bigger).horizontalAdvance(longName), TOrlimAboutForm::kNazwaWidth);

    // A name that never fits ends at the smallest size.
    EXPECT_EQ(fontFor(endless).pointSize(), TOrlimAboutForm::kMinNazwaPointSize);
}

TEST_F(AboutTest, NameAndVersionComeFromTheProgram) {
    EXPECT_EQ(m_dlg.NazwaProgramu(), QStringLiteral("Velmora"));
    // While the name is automatic a name set by hand is ignored.
    m_dlg.SetNazwaProgramu(QStringLiteral("Inna"));
    EXPECT_EQ(m_dlg.NazwaProgramu(), QStringLiteral("Velmora"));

    auto form = Okno();
    EXPECT_EQ(form->LabelNazwa->text(), QStringLiteral("Velmora"));
    const QString version = QString::fromStdU16String(m_dlg.WersjaPliku().FileVersion);
    EXPECT_FALSE(version.isEmpty());
    EXPECT_EQ(form->LabelWersja->text(), QStringLiteral("v") + version);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("O programie"));
    EXPECT_EQ(form->Label20->text(), QStringLiteral("Orlim"));
}

TEST_F(AboutTest, AddressesOpenThroughTheDesktop) {
    UrlCatcher catcher;
    auto form = Okno();
    QTest::mouseClick(form->Label18, Qt::LeftButton);
    QTest::mouseClick(form->Label19, Qt::LeftButton);
    QTest::mouseClick(form->Label20, Qt::LeftButton); // not clickable
    ASSERT_EQ(catcher.urls.size(), 2u);
    EXPECT_EQ(catcher.urls[0], QUrl(QStringLiteral("mailto:") + DaneProducenta::Email()));
    EXPECT_EQ(catcher.urls[1].scheme(), QStringLiteral("http"));
    EXPECT_EQ(catcher.urls[1].host(), DaneProducenta::Www());
    EXPECT_EQ(form->Label18->text(), DaneProducenta::Email());
    EXPECT_EQ(form->Label19->text(), DaneProducenta::Www());
    // Shown whole, whatever font the system puts in for the classic one.
    if (TextCanBeMeasured())
        for (const QLabel* l : {form->Label18, form->Label19})
            EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
}

TEST_F(AboutTest, PicturesAreShown) {
    auto form = Okno();
    EXPECT_FALSE(form->Image6->pixmap().isNull()); // the maker's logo
    EXPECT_EQ(form->Image6->pixmap().size(), QSize(105, 42));
}

TEST_F(AboutTest, HostPanelIsLentAndGivenBack) {
    QWidget host;
    auto* panel = new QFrame(&host);
    panel->resize(150, 30);
    auto* other = new QFrame(&host);
    other->resize(100, 20);

    // Width limits: 209 for the panel in use, none for one given up.
    m_dlg.SetPanelUser(other);
    m_dlg.SetPanelUser(panel);
    EXPECT_EQ(other->minimumWidth(), 0);
    EXPECT_EQ(other->maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(panel->minimumWidth(), 209);
    EXPECT_EQ(panel->maximumWidth(), 209);

    auto form = Okno();
    EXPECT_TRUE(form->ShapePU->isVisibleTo(form.get()));
    EXPECT_EQ(form->Panel1->height(), 190 + 30);
    EXPECT_EQ(panel->parentWidget(), form->Panel1);
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(4, 182));
    EXPECT_GE(form->height(), form->Panel1->height());

    form->close();
    EXPECT_EQ(panel->parentWidget(), &host);
    EXPECT_TRUE(panel->isHidden());

    // A window destroyed while it still holds the panel does not take it along.
    QPointer<QFrame> watch(panel);
    {
        auto again = Okno();
        EXPECT_EQ(panel->parentWidget(), again->Panel1);
    }
    ASSERT_TRUE(watch);
    EXPECT_EQ(panel->parentWidget(), &host);
}

TEST_F(AboutTest, WithoutHostPanelTheSeparatorIsHidden) {
    auto form = Okno();
    EXPECT_FALSE(form->ShapePU->isVisibleTo(form.get()));
    EXPECT_EQ(form->size(), QSize(221, 177));
}

TEST_F(AboutTest, ServiceCodeTogglesTheMode) {
    m_dlg.SetKodTrybu(QStringLiteral("KLAMRO"));
    std::vector<QString> passes;
    m_dlg.OnEnterPass = [&](QObject* sender, const QString& pass) {
        EXPECT_EQ(sender, &m_dlg);
        passes.push_back(pass);
    };
    auto form = Okno();

    QTest::keyClicks(form.get(), QStringLiteral("klamro"));
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_TRUE(m_dlg.TrybKlamerowy());
    EXPECT_TRUE(form->isVisible()); // ZamknijOknoPoKlamerie off, no OnKlamer

    QTest::keyClicks(form.get(), QStringLiteral("hello"));
    QTest::keyClick(form.get(), Qt::Key_Enter);
    EXPECT_TRUE(m_dlg.TrybKlamerowy());

    QTest::keyClicks(form.get(), QStringLiteral("KLAMRO"));
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_FALSE(m_dlg.TrybKlamerowy());

    // The keys arrive as their upper-case letters.
    EXPECT_EQ(passes,
              (std::vector<QString>{QStringLiteral("KLAMRO"), QStringLiteral("HELLO"), QStringLiteral("KLAMRO")}));
}

TEST_F(AboutTest, ServiceCodeHandlerDecidesOnClosing) {
    m_dlg.SetKodTrybu(QStringLiteral("KLAMRO"));
    m_dlg.SetZamknijOknoPoKlamerie(true);
    std::vector<bool> modes;
    bool veto = true;
    m_dlg.OnKlamer = [&](QObject*, bool mode, bool& close) {
        EXPECT_TRUE(close); // comes in as ZamknijOknoPoKlamerie
        modes.push_back(mode);
        if (veto) close = false;
    };
    auto form = Okno();
    QTest::keyClicks(form.get(), QStringLiteral("klamro"));
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_TRUE(form->isVisible());

    veto = false;
    QTest::keyClicks(form.get(), QStringLiteral("klamro"));
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(modes, (std::vector<bool>{true, false}));
}

TEST_F(AboutTest, EmptyCodeAcceptsNothing) {
    auto form = Okno();
    QTest::keyClick(form.get(), Qt::Key_Return); // the empty sequence
    QTest::keyClicks(form.get(), QStringLiteral("klamro"));
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_FALSE(m_dlg.TrybKlamerowy());
}

TEST_F(AboutTest, EscapeClosesWhileKeysAreCollected) {
    m_dlg.SetKodTrybu(QStringLiteral("KLAMRO"));
    auto form = Okno();
    QTest::keyClicks(form.get(), QStringLiteral("kla"));
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(m_dlg.TrybKlamerowy());
}

TEST_F(AboutTest, ShowRunsTheWindowAndFreesIt) {
    m_dlg.SetKodTrybu(QStringLiteral("KLAMRO"));
    QPointer<TOrlimAboutForm> seen;
    // Driven from inside the modal loop, which it ends at once.
    QTimer::singleShot(0, [&] {
        seen = m_dlg.Forma();
        if (!seen) return;
        EXPECT_TRUE(seen->isModal());
        EXPECT_EQ(seen->LabelNazwa->text(), QStringLiteral("Velmora"));
        QTest::keyClicks(seen, QStringLiteral("klamro"));
        QTest::keyClick(seen, Qt::Key_Return);
        m_dlg.Close();
    });
    // Never left waiting, whatever happens above.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] { m_dlg.Close(); });
    safety.start(5000);
    m_dlg.Show();
    ASSERT_TRUE(safety.isActive()) << "the window was not closed by the test";
    EXPECT_TRUE(m_dlg.TrybKlamerowy());
    EXPECT_EQ(m_dlg.Forma(), nullptr);
    EXPECT_TRUE(seen.isNull()); // freed after showing
}

TEST(AboutDialogLifetime, HostGoneWhileTheWindowIsOpen) {
    auto* dlg = new TZuOrlimAboutDialog;
    QPointer<TOrlimAboutForm> seen;
    QTimer::singleShot(0, [&] {
        seen = dlg->Forma();
        delete dlg; // frees the open window, which ends Show
    });
    dlg->Show();
    EXPECT_TRUE(seen.isNull());
}

TEST(TZuKody, KeysAreCollectedUntilTheStopKey) {
    QWidget owner;
    TZuKody kody(&owner);
    std::vector<QString> passes;
    kody.OnEnterPass = [&](QObject*, const QString& p) { passes.push_back(p); };

    kody.KeyDown('A');
    kody.KeyDown(16); // Shift counts like any other key
    kody.KeyDown('1');
    kody.KeyDown(13);
    EXPECT_EQ(passes.back(), QString::fromUtf16(u"A\x10"
                                                u"1"));
    EXPECT_TRUE(kody.Pass().isEmpty());

    // A letter stop code also stops on the code of its lower-case letter.
    kody.SetKodKlawiszaStop('Q');
    kody.KeyDown('X');
    kody.KeyDown('q');
    EXPECT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes.back(), QStringLiteral("X"));
}

TEST(TZuKody, QtKeysMapToVirtualKeyCodes) {
    struct Case {
        int qtKey;
        int code;
    };
    const std::vector<Case> cases = {
        {Qt::Key_K, 'K'},     {Qt::Key_7, '7'},    {Qt::Key_Return, 13},  {Qt::Key_Enter, 13},
        {Qt::Key_Escape, 27}, {Qt::Key_Shift, 16}, {Qt::Key_Control, 17}, {Qt::Key_F1, 0x70},
    };
    for (const Case& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.qtKey, Qt::NoModifier);
        EXPECT_EQ(TZuKody::KodKlawisza(e), c.code) << c.qtKey;
    }
}

} // namespace
} // namespace velmora

#include "AboutDialogTest.moc"
