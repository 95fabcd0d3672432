/*
 * Checks how a storage attached to a window saves and restores its placement, listed component
 * properties and registered variables in the shared settings document. The storage hooks into the
 * window's show and close: it reads before the window's own show handling and writes after an
 * accepted close. Each window has a section named after it, with separate nodes for placement,
 * components and user data. The fixture supplies a document that is not saved to disk, and the
 * tests plant texts in it or look at what was written. Many tests call the read and write methods
 * directly and need no visible window.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QTest>
#include <QWidget>

#include <array>

#include "base/Error.h"
#include "base/Utf.h"
#include "common/ui/TZuFileDialog.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "storage/ui/TGlobalnaSkalaFormy.h"
#include "storage/ui/TZuDataStorageXml.h"
#include "support/TestSupport.h"
#include "xml/TzuXML.h"

namespace velmora {

// A component with one property of each kind the storage converts.
class Rodzaje : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Liczba MEMBER m_liczba)
    Q_PROPERTY(qlonglong Duza MEMBER m_duza)
    Q_PROPERTY(double Ulamek MEMBER m_ulamek)
    Q_PROPERTY(float Maly MEMBER m_maly)
    Q_PROPERTY(bool Flaga MEMBER m_flaga)
    Q_PROPERTY(QString Tekst MEMBER m_tekst)
    Q_PROPERTY(QChar Znak MEMBER m_znak)
    Q_PROPERTY(QByteArray Bajty MEMBER m_bajty)
    Q_PROPERTY(Qt::Alignment Wyrownanie MEMBER m_wyrownanie)
    Q_PROPERTY(Qt::DockWidgetArea Obszar MEMBER m_obszar)
    Q_PROPERTY(QRect Prostokat MEMBER m_prostokat)

public:
    using QObject::QObject;
    // The properties are tied straight to these fields, so a test can set a field and see the
    // storage pick it up, or read the field after a restore. The class needs moc, which is why the
    // generated StorageTest.moc is included at the end.
    int m_liczba = 0;
    qlonglong m_duza = 0;
    double m_ulamek = 0;
    float m_maly = 0;
    bool m_flaga = false;
    QString m_tekst;
    QChar m_znak;
    QByteArray m_bajty;
    Qt::Alignment m_wyrownanie;
    // An enum field has no starting value of its own, so it gets one here.
    Qt::DockWidgetArea m_obszar = Qt::LeftDockWidgetArea;
    // A rectangle is a kind the storage has no text for. Listing it must write nothing and must
    // not disturb the others.
    QRect m_prostokat;
};

namespace {

// A window whose own close handling can refuse, and which records the order
// of its own handling against the storage's.
class Okno : public QWidget {
public:
    explicit Okno(const QString& name) {
        setObjectName(name);
        // Tests that expect "unchanged" compare against this placement.
        setGeometry(120, 80, 300, 200);
    }
    // The answer given to a close request; false keeps the window open.
    bool pozwol = true;
    // Not owned, and null means no logging. The list must exist for as long as the window may
    // still handle events.
    QStringList* log = nullptr;

protected:
    void showEvent(QShowEvent*) override {
        if (log) *log << QStringLiteral("own show");
    }
    void closeEvent(QCloseEvent* e) override {
        if (log) *log << QStringLiteral("own close");
        // QWidget::close() returns false when the event is left unaccepted, and the storage has to
        // respect the same answer.
        e->setAccepted(pozwol);
    }
};

struct StorageFixture : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<TWspolnyXMLOwner> settings;
    void SetUp() override {
        settings = std::make_unique<TWspolnyXMLOwner>(PathToU16(dir / "Velmora.xml"));
        // No test here checks the disk, so the document stays in memory.
        settings->Dokument().SetAutoZapis(false);
    }
    // Drops the document, since the next test's SetUp could not create a second owner beside it.
    void TearDown() override { settings.reset(); }

    // Creates the section and the kind node when they are missing. Tests that check for absence
    // therefore search from MainNode() instead.
    static TzuXMLNode& Node(const char16_t* sekcja, TTypDanychZap typ) { return WspolnyXML().GetNode(sekcja, typ); }
    static QString Value(const char16_t* sekcja, TTypDanychZap typ, const char16_t* name) {
        const TzuXMLNode* n = Node(sekcja, typ).FindChild(name);
        return n ? QString::fromStdU16String(n->Value()) : QStringLiteral("<none>");
    }
    static void Put(const char16_t* sekcja, TTypDanychZap typ, const char16_t* name, const char16_t* value) {
        Node(sekcja, typ).ByName(name).SetValue(value);
    }
};

TEST_F(StorageFixture, ReadsAtTheFirstShowOnlyUnlessEveryShowIsAsked) {
    for (bool tylkoPierwsze : {true, false}) {
        Okno w(QStringLiteral("ShowForm"));
        QStringList log;
        w.log = &log;
        auto* ds = new TZuDataStorageXml(&w);
        ds->SetTylkoPierwszeShow(tylkoPierwsze);
        // Writes into the same log as the window, which makes the order of the two visible.
        ds->AfterCzytajWsz = [&](TZuStorage*) { log << QStringLiteral("read"); };
        w.show();
        w.hide();
        w.show();
        // In both modes the read comes before the window's own handling, so that handling already
        // sees the restored values. The flag only decides whether the second show reads again.
        const QStringList expected = tylkoPierwsze ? QStringList{"read", "own show", "own show"}
                                                   : QStringList{"read", "own show", "read", "own show"};
        EXPECT_EQ(log, expected) << "TylkoPierwszeShow " << tylkoPierwsze;
        EXPECT_TRUE(ds->ByloShow());
        // The log is declared after the window and so is destroyed first; this keeps the window
        // from using it in its last moments.
        w.log = nullptr;
    }
}

TEST_F(StorageFixture, RefusedCloseWritesNothingAcceptedCloseWritesAfterTheWindow) {
    Okno w(QStringLiteral("CloseForm"));
    QStringList log;
    w.log = &log;
    auto* ds = new TZuDataStorageXml(&w);
    ds->BeforeZapiszWsz = [&](TZuStorage*) { log << QStringLiteral("write"); };
    w.show();
    log.clear();

    w.pozwol = false;
    EXPECT_FALSE(w.close());
    EXPECT_EQ(log, QStringList{"own close"});
    // Node() has just created the kind node if it was not there, so the check is for an empty
    // node, not a missing one.
    EXPECT_EQ(Node(u"CloseForm", tzFormPoz).Count(), 0) << "nothing written";

    w.pozwol = true;
    EXPECT_TRUE(w.close());
    // The first "own close" is from the refused attempt. The accepted one adds a single "own
    // close" before the write, so the window does not handle its close twice.
    EXPECT_EQ(log, (QStringList{"own close", "own close", "write"}));
    EXPECT_EQ(Value(u"CloseForm", tzFormPoz, u"Width"), QStringLiteral("300"));

    // An inactive storage writes nothing by itself.
    Okno w2(QStringLiteral("Inactive"));
    auto* ds2 = new TZuDataStorageXml(&w2);
    ds2->SetAktywny(false);
    w2.show();
    w2.close();
    // Searched from the main node, because GetNode would create the very section whose absence is
    // checked.
    EXPECT_EQ(WspolnyXML().xml().MainNode().FindChild(u"Inactive"), nullptr);
}

TEST_F(StorageFixture, PlacementRoundTripsAndAMaximisedWindowKeepsItsRestoredRectangle) {
    {
        Okno w(QStringLiteral("MainForm"));
        new TZuDataStorageXml(&w);
        w.show();
        // Set while the window is shown and normal; this is the rectangle that must be stored even
        // though the window is maximised when it closes.
        w.setGeometry(40, 60, 320, 240);
        w.setWindowState(Qt::WindowMaximized);
        // The window system may apply the state later, so the test waits before closing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMaximized(); }, 1000));
        w.close();
    }
    EXPECT_EQ(Value(u"MainForm", tzFormPoz, u"Left"), QStringLiteral("40"));
    EXPECT_EQ(Value(u"MainForm", tzFormPoz, u"Top"), QStringLiteral("60"));
    EXPECT_EQ(Value(u"MainForm", tzFormPoz, u"Width"), QStringLiteral("320"));
    EXPECT_EQ(Value(u"MainForm", tzFormPoz, u"Height"), QStringLiteral("240"));
    // The state is stored as a number, and 2 stands for maximised here.
    EXPECT_EQ(Value(u"MainForm", tzFormPoz, u"State"), QStringLiteral("2"));
    EXPECT_EQ(Value(u"MainForm", tzFormPoz, u"SkalaFormy"), QStringLiteral("100"));

    Okno again(QStringLiteral("mainform")); // section names compare without case
    new TZuDataStorageXml(&again);
    again.show();
    EXPECT_TRUE(again.isMaximized());
    // Leaving the maximised state shows that the stored rectangle was restored underneath it.
    again.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again.isMaximized(); }, 1000));
    EXPECT_EQ(again.geometry(), QRect(40, 60, 320, 240));
}

TEST_F(StorageFixture, AWindowOffTheDesktopIsBroughtBack) {
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    // The expected positions below count from a desktop that starts at 0,0.
    ASSERT_EQ(desk.topLeft(), QPoint(0, 0));
    // Windows are 300 x 200. From -5000 the right edge is at -4700, wholly outside, so left
    // becomes 0 and top stays 100. From -250 it is at 50, so some of the window still shows and
    // nothing moves. Each direction is corrected by itself: the window below the desktop keeps its
    // left of 50.
    struct Case {
        int left, top;
        bool przesun;
        QPoint expected;
    } cases[] = {
        {-5000, 100, true, {0, 100}},
        {-5000, 100, false, {-5000, 100}},
        {-250, 100, true, {-250, 100}},          // overlaps a little: left alone
        {50, desk.height() + 10, true, {50, 0}}, // wholly below
        {desk.width(), -500, true, {0, 0}},      // right of and above
    };
    for (const Case& c : cases) {
        // Every case starts from an empty document and so sees just the four values put in next.
        WspolnyXML().Clear();
        Put(u"Far", tzFormPoz, u"Left", AsciiToU16(std::to_string(c.left)).c_str());
        Put(u"Far", tzFormPoz, u"Top", AsciiToU16(std::to_string(c.top)).c_str());
        Put(u"Far", tzFormPoz, u"Width", u"300");
        Put(u"Far", tzFormPoz, u"Height", u"200");
        Okno w(QStringLiteral("Far"));
        auto* ds = new TZuDataStorageXml(&w);
        EXPECT_TRUE(ds->PrzesunOknoJesliZaEkranem()) << "the XML storage's default";
        ds->SetPrzesunOknoJesliZaEkranem(c.przesun);
        ds->CzytajKomponenty();
        EXPECT_EQ(w.geometry().topLeft(), c.expected) << c.left << "," << c.top;
        EXPECT_EQ(w.size(), QSize(300, 200));
    }
}

TEST_F(StorageFixture, StoredSizeAppliesToSizeableWindowsRegardlessOfTheFlag) {
    Put(u"SizeForm", tzFormPoz, u"Width", u"411");
    Put(u"SizeForm", tzFormPoz, u"Height", u"abc"); // unparsable: unchanged
    Okno sizeable(QStringLiteral("SizeForm"));
    auto* ds = new TZuDataStorageXml(&sizeable);
    // Despite the name, switching this off does not keep a stored size from being applied to a
    // window that can be resized.
    ds->SetZachowajSizeFormy(false);
    ds->CzytajKomponenty();
    // The two sides are read independently: the width is taken, and the unreadable height leaves
    // 200 in place.
    EXPECT_EQ(sizeable.size(), QSize(411, 200));

    Okno fixed(QStringLiteral("SizeForm"));
    fixed.setFixedSize(300, 200);
    auto* ds2 = new TZuDataStorageXml(&fixed);
    ds2->SetZachowajSizeFormy(false);
    ds2->CzytajKomponenty();
    EXPECT_EQ(fixed.size(), QSize(300, 200)) << "a fixed window keeps its design size";

    // A placement value beyond the 32-bit range is unparsable like "abc";
    // wrapped, 2^32 + 200 would make the window 200 wide.
    Put(u"SizeForm", tzFormPoz, u"Width", u"4294967496");
    Okno huge(QStringLiteral("SizeForm"));
    auto* ds3 = new TZuDataStorageXml(&huge);
    ds3->CzytajKomponenty();
    EXPECT_EQ(huge.size(), QSize(300, 200));
}

TEST_F(StorageFixture, RawVariablesAreHexAndPartialTextsFillLeadingBytes) {
    Okno w(QStringLiteral("VarForm"));
    auto* ds = new TZuDataStorageXml(&w);
    // The storage is given the address of these variables, not their content, so they must stay
    // alive while it reads or writes them.
    std::array<unsigned char, 4> raw{0x00, 0xAB, 0x10, 0xFF};
    std::array<unsigned char, 1> none{};
    QString s = QStringLiteral("zażółć");
    QString other = QStringLiteral("drugi");
    ds->DodajZmienna(QStringLiteral("Raw"), raw.data(), 4, tiRawData);
    // A size of 0 is accepted and gives an empty text, whereas the negative size below is refused.
    ds->DodajZmienna(QStringLiteral("Empty"), none.data(), 0, tiRawData);
    ds->DodajZmienna(QStringLiteral("Str"), &s, 0, tiString);
    ds->DodajZmienna(QStringLiteral("Str"), &other, 0, tiString); // same name: first stays
    ds->DodajZmienna(QString(), &other, 0, tiString);
    ds->DodajZmienna(QStringLiteral("Null"), nullptr, 0, tiString);
    ds->DodajZmienna(QStringLiteral("Neg"), raw.data(), -1, tiRawData);
    // Three of the seven calls count: the repeated name, the empty name, the null address and the
    // negative size are dropped without an error.
    ASSERT_EQ(ds->Zmienne().size(), 3u);

    ds->ZapiszZmienne();
    // Two upper-case hex digits per byte, in memory order.
    EXPECT_EQ(Value(u"VarForm", tzUserData, u"Raw"), QStringLiteral("00AB10FF"));
    EXPECT_EQ(Value(u"VarForm", tzUserData, u"Empty"), QString());
    EXPECT_EQ(Value(u"VarForm", tzUserData, u"Str"), QStringLiteral("zażółć"));
    EXPECT_EQ(WspolnyXML().GetNode(u"VarForm", tzFormPoz).Count(), 0) << "variables only";

    // Decoded only when Size <= 2 x the number of characters, then pair by
    // pair while two characters remain.
    struct Case {
        // Size is 4 here. "0a" has 2 characters and passes, since 4 <= 2 x 2, although it fills
        // just one byte; "F" fails, since 4 > 2 x 1. A text that is too long stops at the size, so
        // the fifth byte of "0102030405" is not written past the buffer.
        const char16_t* text;
        std::array<unsigned char, 4> expected;
    } cases[] = {
        {u"0102a0b0", {0x01, 0x02, 0xA0, 0xB0}},
        {u"A1b2", {0xA1, 0xB2, 0x10, 0xFF}}, // two bytes read, two kept
        {u"0a", {0x0A, 0xAB, 0x10, 0xFF}},   // only the first byte
        {u"F", {0xAB, 0xAB, 0x10, 0xFF}},    // 4 > 2 x 1: nothing read
        {u"0102030405", {0x01, 0x02, 0x03, 0x04}},
        {u"01zz0304", {0x01, 0xAB, 0x10, 0xFF}}, // stops at a pair that is not hex
    };
    for (const Case& c : cases) {
        // Known bytes before every read, so that those a short text leaves alone can be
        // recognised.
        raw = {0xAB, 0xAB, 0x10, 0xFF};
        Put(u"VarForm", tzUserData, u"Raw", c.text);
        ds->CzytajZmienne();
        EXPECT_EQ(raw, c.expected) << Utf16ToUtf8(c.text);
    }
    Put(u"VarForm", tzUserData, u"Str", u"nowy");
    ds->CzytajZmienne();
    EXPECT_EQ(s, QStringLiteral("nowy"));
}

TEST_F(StorageFixture, VariablesEventsGetTheirNodesGlobalFirstOnRead) {
    Okno w(QStringLiteral("EvForm"));
    auto* ds = new TZuDataStorageXml(&w);
    QStringList log;
    ds->OnZapiszZmienne = [&](TZuDataStorageXml*, TzuXML&, TzuXMLNode& n) {
        log << QStringLiteral("zapisz ") + QStringView(n.Name()).toString();
    };
    ds->OnCzytajZmienne = [&](TZuDataStorageXml*, TzuXML&, TzuXMLNode& n) {
        log << QStringLiteral("czytaj ") + QStringView(n.Name()).toString();
    };
    // Runs before the global handler is set, so it also shows that the global node is not created
    // for nothing.
    ds->ZapiszZmienne();
    EXPECT_EQ(WspolnyXML().xml().MainNode().FindChild(u"global"), nullptr) << "no global handler, no node";
    ds->OnCzytajZmienneGlobal = [&](TZuDataStorageXml*, TzuXML&, TzuXMLNode& n) {
        log << QStringLiteral("czytaj global ") + QStringView(n.Name()).toString();
    };
    ds->CzytajZmienne();
    // In the log the last word is the name of the node passed in. Global variables are read before
    // the window's own, so a window's handler can rely on them.
    EXPECT_EQ(log, (QStringList{"zapisz UserData", "czytaj global global", "czytaj UserData"}));
}

TEST_F(StorageFixture, ListedPropertiesRoundTripThroughTheirTexts) {
    Okno w(QStringLiteral("PropForm"));
    auto* ds = new TZuDataStorageXml(&w);
    auto* r = new Rodzaje(&w);
    r->setObjectName(QStringLiteral("Komp1"));
    auto* toolBar = new QWidget(&w);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    auto* action = new QAction(&w);
    action->setObjectName(QStringLiteral("Czytajprofilezrejestrupostarcieprogramu1"));
    action->setCheckable(true);
    action->setChecked(true);
    auto* od = new TOpenDialog(&w);
    od->setObjectName(QStringLiteral("odProf"));
    od->SetInitialDir(QStringLiteral("C:\\Profile"));

    r->m_liczba = -42;
    // 2^40 is 1099511627776, too large for 32 bits, so a narrowing anywhere on the way would show.
    r->m_duza = 1LL << 40;
    r->m_ulamek = 0.1;
    r->m_maly = 1.5f;
    r->m_flaga = true;
    // A null string has to be written as an empty text and not left out.
    r->m_tekst = QString();
    r->m_znak = QChar(u'ż');
    r->m_bajty = QByteArray("abc");
    r->m_wyrownanie = Qt::AlignLeft | Qt::AlignTop;
    r->m_obszar = Qt::BottomDockWidgetArea;
    w.show(); // a tool bar reads as visible only in a shown window

    // An entry is a component name, a dot and a property name, in any letter case. The last ones
    // cover an unknown component, an unknown property, a part missing on either side of the dot, a
    // second dot and no dot at all; each is skipped without spoiling the rest.
    ds->SetWlasciwosci({"komp1.liczba",        "Komp1.Duza",       "Komp1.Ulamek",
                        "Komp1.Maly",          "Komp1.Flaga",      "Komp1.Tekst",
                        "Komp1.Znak",          "Komp1.Bajty",      "Komp1.Wyrownanie",
                        "Komp1.Obszar",        "Komp1.Prostokat",  "Czytajprofilezrejestrupostarcieprogramu1.Checked",
                        "odProf.InitialDir",   "ToolBar1.Visible", "Brak.Visible",
                        "Komp1.Brak",          "Komp1.",           ".Liczba",
                        "Komp1.Tekst.Dlugosc", "BezKropki"});
    ds->ZapiszKomponenty();

    // Searches without creating, so looking for a component or property that was not written does
    // not add it and falsify the count below.
    auto comp = [&](const char16_t* c, const char16_t* p) {
        const TzuXMLNode* k = Node(u"PropForm", tzKomponenty).FindChild(c);
        const TzuXMLNode* n = k ? k->FindChild(p) : nullptr;
        return n ? QString::fromStdU16String(n->Value()) : QStringLiteral("<none>");
    };
    EXPECT_EQ(comp(u"Komp1", u"Liczba"), QStringLiteral("-42"));
    EXPECT_EQ(comp(u"Komp1", u"Duza"), QStringLiteral("1099511627776"));
    EXPECT_EQ(comp(u"Komp1", u"Ulamek"), QStringLiteral("0.1"));
    EXPECT_EQ(comp(u"Komp1", u"Maly"), QStringLiteral("1.5"));
    EXPECT_EQ(comp(u"Komp1", u"Flaga"), QStringLiteral("True"));
    EXPECT_EQ(comp(u"Komp1", u"Tekst"), QString()) << "an empty string is written";
    EXPECT_EQ(comp(u"Komp1", u"Znak"), QStringLiteral("ż"));
    EXPECT_EQ(comp(u"Komp1", u"Bajty"), QStringLiteral("abc"));
    // A set of flags is written as its names in brackets, a single enum value as the bare name.
    EXPECT_EQ(comp(u"Komp1", u"Wyrownanie"), QStringLiteral("[AlignLeft,AlignTop]"));
    EXPECT_EQ(comp(u"Komp1", u"Obszar"), QStringLiteral("BottomDockWidgetArea"));
    EXPECT_EQ(comp(u"Komp1", u"Prostokat"), QStringLiteral("<none>")) << "kinds outside the table are skipped";
    EXPECT_EQ(comp(u"Czytajprofilezrejestrupostarcieprogramu1", u"checked"), QStringLiteral("True"));
    EXPECT_EQ(comp(u"odProf", u"InitialDir"), QStringLiteral("C:\\Profile"));
    EXPECT_EQ(comp(u"ToolBar1", u"Visible"), QStringLiteral("True"));
    // Komp1, the action, the dialog and the tool bar; the unknown "Brak" leaves no node.
    EXPECT_EQ(Node(u"PropForm", tzKomponenty).Count(), 4) << "unknown names and bad lines skipped";

    // Changes the live values after the write, so that the checks below can pass only if the read
    // puts the stored ones back.
    r->m_liczba = 0;
    r->m_duza = 0;
    r->m_ulamek = 0;
    r->m_maly = 0;
    r->m_flaga = false;
    r->m_znak = QChar();
    r->m_bajty.clear();
    r->m_wyrownanie = Qt::AlignRight;
    r->m_obszar = Qt::LeftDockWidgetArea;
    action->setChecked(false);
    od->SetInitialDir(QString());
    toolBar->hide();
    ds->CzytajKomponenty();
    EXPECT_FALSE(toolBar->isHidden());
    EXPECT_EQ(r->m_liczba, -42);
    EXPECT_EQ(r->m_duza, 1LL << 40);
    EXPECT_DOUBLE_EQ(r->m_ulamek, 0.1);
    EXPECT_FLOAT_EQ(r->m_maly, 1.5f);
    EXPECT_TRUE(r->m_flaga);
    EXPECT_EQ(r->m_znak, QChar(u'ż'));
    EXPECT_EQ(r->m_bajty, QByteArray("abc"));
    EXPECT_EQ(r->m_wyrownanie, Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(r->m_obszar, Qt::BottomDockWidgetArea);
    EXPECT_TRUE(action->isChecked());
    EXPECT_EQ(od->InitialDir(), QStringLiteral("C:\\Profile"));
}

TEST_F(StorageFixture, PropertyTextsOutOfTheOrdinary) {
    Okno w(QStringLiteral("OddForm"));
    auto* ds = new TZuDataStorageXml(&w);
    auto* r = new Rodzaje(&w);
    r->setObjectName(QStringLiteral("K"));
    ds->SetWlasciwosci({"K.Liczba", "K.Flaga", "K.Wyrownanie", "K.Obszar", "K.Znak"});
    // Unlike the lookup in the test before, this one writes, creating the component and property
    // nodes as needed.
    auto comp = [&](const char16_t* p, const char16_t* v) {
        Node(u"OddForm", tzKomponenty).ByName(u"K").ByName(p).SetValue(v);
    };
    // The object is not reset between cases, so an expected value may come from the case before:
    // "Nic" is no known area and leaves the top area set by the first case. Unknown flag names
    // such as "Zly" are dropped while the others count, and brackets may be missing.
    struct Case {
        const char16_t* liczba;
        const char16_t* flaga;
        const char16_t* wyrownanie;
        const char16_t* obszar;
        int expLiczba;
        bool expFlaga;
        Qt::Alignment expWyr;
        Qt::DockWidgetArea expObszar;
    } cases[] = {
        {u"12x", u"true", u"[]", u"topdockwidgetarea", 0, true, {}, Qt::TopDockWidgetArea},
        {u"7", u"Tak", u"[alignright, AlignBottom Zly]", u"Nic", 7, true, Qt::AlignRight | Qt::AlignBottom,
         Qt::TopDockWidgetArea},
        {u"", u"FALSE", u"AlignHCenter", u"LeftDockWidgetArea", 0, false, Qt::AlignHCenter, Qt::LeftDockWidgetArea},
        // 2^32 + 42 is no 32-bit number: unparsable, not wrapped to 42
        {u"4294967338", u"True", u"[]", u"LeftDockWidgetArea", 0, true, {}, Qt::LeftDockWidgetArea},
    };
    // Starting at 99 shows that an unreadable number such as "12x" gives 0: it neither keeps the
    // old value nor takes the leading 12. Placement values behave differently and stay unchanged.
    r->m_liczba = 99;
    r->m_wyrownanie = Qt::AlignLeft;
    for (const Case& c : cases) {
        comp(u"Liczba", c.liczba);
        comp(u"Flaga", c.flaga);
        comp(u"Wyrownanie", c.wyrownanie);
        comp(u"Obszar", c.obszar);
        // An empty text has no first character, so the property becomes the null character.
        comp(u"Znak", u"");
        ds->CzytajKomponenty();
        EXPECT_EQ(r->m_liczba, c.expLiczba) << Utf16ToUtf8(c.liczba);
        EXPECT_EQ(r->m_flaga, c.expFlaga) << Utf16ToUtf8(c.flaga);
        EXPECT_EQ(r->m_wyrownanie, c.expWyr) << Utf16ToUtf8(c.wyrownanie);
        EXPECT_EQ(r->m_obszar, c.expObszar) << Utf16ToUtf8(c.obszar);
        EXPECT_TRUE(r->m_znak.isNull());
    }

    // An empty set is written as "[]"; an unparsable float stops the read
    // with an error.
    r->m_wyrownanie = {};
    ds->ZapiszKomponenty();
    EXPECT_EQ(QString::fromStdU16String(Node(u"OddForm", tzKomponenty).ByName(u"K").ByName(u"Wyrownanie").Value()),
              QStringLiteral("[]"));
    // The list is extended in place through the reference returned by Wlasciwosci().
    ds->Wlasciwosci() << QStringLiteral("K.Ulamek");
    // The decimal sign is a dot whatever the language, so a comma makes the text unreadable.
    // Unlike an integer, a float then throws instead of becoming 0.
    comp(u"Ulamek", u"1,5");
    EXPECT_THROW(ds->CzytajKomponenty(), Error);
}

TEST_F(StorageFixture, FloatsUseTheGeneralFormatAndReadBack) {
    Okno w(QStringLiteral("FloatForm"));
    auto* ds = new TZuDataStorageXml(&w);
    auto* r = new Rodzaje(&w);
    r->setObjectName(QStringLiteral("K"));
    ds->SetWlasciwosci({"K.Ulamek", "K.Maly"});
    // A double is written with up to 15 digits and a float with up to 7: 123456789012345 and
    // 1234567 just fit, while 1e15 and 1e7 need one more and switch to an exponent. The exponent
    // has no plus sign and no leading zero.
    struct Case {
        double ulamek;
        float maly;
        const char* tekstUlamek;
        const char* tekstMaly;
    } cases[] = {
        {1e20, 1e20f, "1E20", "1E20"},
        {-1.5e-10, 2.5e-7f, "-1.5E-10", "2.5E-7"},
        {1e-5, 1e-5f, "1E-5", "1E-5"},         // below 0.0001: scientific
        {0.0001, 0.0001f, "0.0001", "0.0001"}, // fixed
        {123456789012345.0, 1234567.0f, "123456789012345", "1234567"},
        {1e15, 1e7f, "1E15", "1E7"}, // more digits than the precision
    };
    for (const Case& c : cases) {
        r->m_ulamek = c.ulamek;
        r->m_maly = c.maly;
        ds->ZapiszKomponenty();
        TzuXMLNode& k = Node(u"FloatForm", tzKomponenty).ByName(u"K");
        EXPECT_EQ(QString::fromStdU16String(k.ByName(u"Ulamek").Value()), QLatin1String(c.tekstUlamek));
        EXPECT_EQ(QString::fromStdU16String(k.ByName(u"Maly").Value()), QLatin1String(c.tekstMaly));
        // Zeroed so that the comparison tests the stored text and not the value still in the
        // field.
        r->m_ulamek = 0;
        r->m_maly = 0;
        ds->CzytajKomponenty();
        EXPECT_DOUBLE_EQ(r->m_ulamek, c.ulamek) << c.tekstUlamek;
        EXPECT_FLOAT_EQ(r->m_maly, c.maly) << c.tekstMaly;
    }
}

TEST_F(StorageFixture, ADialogWritesWhenItEndsAndReadErrorsGoToTheErrorHandler) {
    {
        QDialog d;
        d.setObjectName(QStringLiteral("Dlg"));
        new TZuDataStorageXml(&d);
        d.setGeometry(10, 20, 150, 90);
        d.show();
        d.accept(); // no close event for a dialog ended this way
    }
    // Read after the dialog is gone; the value lives in the shared document, not in the storage.
    EXPECT_EQ(Value(u"Dlg", tzFormPoz, u"Width"), QStringLiteral("150"));

    Okno w(QStringLiteral("BadForm"));
    QStringList log;
    w.log = &log;
    auto* r = new Rodzaje(&w);
    r->setObjectName(QStringLiteral("K"));
    auto* ds = new TZuDataStorageXml(&w);
    ds->SetWlasciwosci({"K.Ulamek"});
    // A text that is no number makes the read throw, and here the read is started by the show
    // event.
    Node(u"BadForm", tzKomponenty).ByName(u"K").ByName(u"Ulamek").SetValue(u"x");
    QString reported;
    // The handler is shared by all storages and gets the exception as a pointer, so it has to be
    // thrown again to reach its message. It holds a reference to a local variable and must be
    // removed before the test ends.
    TZuStorage::UstawObslugeBledow([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const Error& err) {
            reported = QString::fromStdU16String(err.Message());
        }
    });
    // The error must not leave the show event, because Qt does not support exceptions passing
    // through its event handling.
    w.show();
    TZuStorage::UstawObslugeBledow(nullptr);
    EXPECT_FALSE(reported.isEmpty());
    EXPECT_EQ(log, QStringList{"own show"}) << "the window's own show handling still runs";
}

// Uses no fixture, so no owner exists and WspolnyXML() would throw. The storage has to notice that
// beforehand and skip the reading and writing, yet still run its events.
TEST(Storage, WithoutASettingsDocumentOnlyTheEventsRun) {
    Okno w(QStringLiteral("Lonely"));
    auto* ds = new TZuDataStorageXml(&w);
    QStringList log;
    ds->BeforeCzytajWsz = [&](TZuStorage*) { log << QStringLiteral("before read"); };
    ds->AfterCzytajWsz = [&](TZuStorage*) { log << QStringLiteral("after read"); };
    ds->AfterZapiszWsz = [&](TZuStorage*) { log << QStringLiteral("after write"); };
    w.show();
    w.close();
    EXPECT_EQ(log, (QStringList{"before read", "after read", "after write"}));
    // With nothing to read, the window keeps the placement from its constructor.
    EXPECT_EQ(w.geometry(), QRect(120, 80, 300, 200));
}

TEST_F(StorageFixture, SectionFollowsTheOwnerWhileAutoSekcjaIsOn) {
    Okno w(QStringLiteral("Pierwsza"));
    auto* ds = new TZuDataStorageXml(&w);
    // The section takes the window's object name, so the name has to be set before anything is
    // read or written.
    EXPECT_EQ(ds->Sekcja(), QStringLiteral("Pierwsza"));
    ds->SetSekcja(QStringLiteral("Inna"));
    EXPECT_EQ(ds->Sekcja(), QStringLiteral("Pierwsza")) << "ignored while AutoSekcja is on";
    // From here on a section set by hand counts, and the following write creates it.
    ds->SetAutoSekcja(false);
    ds->SetSekcja(QStringLiteral("Inna"));
    ds->ZapiszKomponenty();
    EXPECT_NE(WspolnyXML().xml().MainNode().FindChild(u"Inna"), nullptr);
    // A density of 0 is not taken over, since the scale is calculated by dividing by this value;
    // it reads 96 afterwards.
    ds->SetPixelsPerInch(0);
    EXPECT_EQ(ds->PixelsPerInch(), 96);
    EXPECT_EQ(ds->NazwaPliku(), QString::fromStdU16String(PathToU16(dir / "Velmora.xml")));
}

} // namespace
} // namespace velmora

#include "StorageTest.moc"
