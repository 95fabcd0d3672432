/*
 * Tests the mapping between objects and XML nodes. A class publishes its fields through
 * ListProperties; WriteObject turns that list into child nodes in the same order, and ReadObject
 * looks the nodes up by name and stores the converted texts back in the fields. Sample classes
 * cover the property kinds, nested objects and string lists, and a storage object that adds its
 * own hooks. Many expectations hang on the listing order and on the decimal separator, a global
 * override that a test must put back when it is done.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Error.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLText.h"
#include "xml/serial/TzuXMLStorageObject.h"

namespace velmora {
namespace {

enum Litera { la, lb, lc };
// The index of a name is its ordinal in Litera and also its bit number in a set, so the two lists
// must keep the same order.
const std::vector<std::u16string> kLitery = {u"a", u"b", u"c"};

// A small nested object. Its entries are bound to the fields themselves, which is how a read
// through the same list can change X and Y.
class Punkt : public TzuPersistent {
public:
    std::int32_t X = 0;
    std::int32_t Y = 0;
    void ListProperties(std::vector<TzuPropInfo>& props) override {
        props.push_back(prop::Integer(u"X", X));
        props.push_back(prop::Integer(u"Y", Y));
    }
};

class Baza : public TzuPersistent {
public:
    std::int32_t Liczba = 0;
    bool Flaga = false;
    void ListProperties(std::vector<TzuPropInfo>& props) override {
        props.push_back(prop::Integer(u"Liczba", Liczba));
        props.push_back(prop::Boolean(u"Flaga", Flaga));
    }
};

// Holds a property for each kind under test, on top of the inherited ones. Pkt and Lista are plain
// pointers that the class never frees; the tests point them at local objects, which must live as
// long as this one is used.
class Wszystko : public Baza {
public:
    std::uint32_t Bez = 0;
    char16_t Znak = 0;
    std::uint8_t Znak8 = 0;
    Litera Lit = la;
    std::uint32_t Zbior = 0;
    double D = 0;
    float F = 0;
    std::u16string Tekst;
    std::u16string Ansi;
    std::u16string Wariant;
    std::int64_t Duza = 0;
    Punkt* Pkt = nullptr;
    TzuStrings* Lista = nullptr;

    void ListProperties(std::vector<TzuPropInfo>& props) override {
        // Listing the base first puts Liczba and Flaga ahead of the derived properties in the XML.
        // Without this call the inherited fields would be neither written nor read.
        Baza::ListProperties(props);
        props.push_back(prop::Integer(u"Bez", Bez));
        props.push_back(prop::Ordinal(u"Znak", TzuPropKind::WideChar, Znak));
        props.push_back(prop::Ordinal(u"Znak8", TzuPropKind::Char, Znak8));
        props.push_back(prop::Ordinal(u"Lit", TzuPropKind::Enumeration, Lit, kLitery));
        props.push_back(prop::Ordinal(u"Zbior", TzuPropKind::Set, Zbior, kLitery));
        props.push_back(prop::Float(u"D", TzuFloatType::Double, D));
        props.push_back(prop::Float(u"F", TzuFloatType::Single, F));
        props.push_back(prop::Text(u"Tekst", TzuPropKind::String, Tekst));
        props.push_back(prop::Text(u"Ansi", TzuPropKind::AnsiString, Ansi));
        props.push_back(prop::Text(u"Wariant", TzuPropKind::Variant, Wariant));
        props.push_back(prop::Ordinal(u"Duza", TzuPropKind::Int64, Duza));
        props.push_back(prop::Object(u"Pkt", Pkt));
        props.push_back(prop::Object(u"Lista", Lista));
        // This entry has a name but no kind or bound field set here. The list thus has 16 entries,
        // of which 15 become nodes.
        TzuPropInfo handler;
        handler.Name = u"OnClick";
        props.push_back(handler); // a method: neither written nor read
    }
};

// Runs its tests with a comma as the decimal separator, so that output with a point cannot come
// from the locale. Passing 0 drops the override, and TearDown does so even when an assertion has
// failed, so later tests are not affected.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override { SetDecimalSeparatorOverride(u','); }
    void TearDown() override { SetDecimalSeparatorOverride(0); }
};

// Keeps document order and repeated names, so a result can check both the order of properties and
// the number of equal items.
std::vector<std::u16string> ChildNames(const TzuXMLNode& node) {
    std::vector<std::u16string> names;
    for (int i = 0; i < node.Count(); ++i) {
        names.emplace_back(node.NodeByIndex(i)->Name());
    }
    return names;
}

TEST_F(CommaLocale, WritesEveryKindInPublishedOrder) {
    Punkt pkt;
    pkt.X = 3;
    pkt.Y = -4;
    TzuStrings lista;
    lista.Items = {u"jeden", u"dwa"};
    Wszystko w;
    w.Liczba = -5;
    w.Flaga = true;
    // The largest unsigned value is written as a signed 32-bit integer with the same bits, so the
    // text is "-1"; reading "-1" gives 4294967295 again.
    w.Bez = 4294967295u;
    w.Znak = u'ż';
    w.Znak8 = 0xB9; // "ą" in the 8-bit code page
    w.Lit = lc;
    // Bits 0 and 2 stand for the names at indexes 0 and 2, hence "[a,c]".
    w.Zbior = 0b101;
    w.D = 2.5;
    w.F = 0.1f;
    w.Tekst = u"a<b & \"c\"";
    w.Ansi = u"zażółć";
    w.Wariant = u"";
    // This is 2 to the power of 40, which would be lost if the value passed through 32 bits.
    w.Duza = 1099511627776LL;
    w.Pkt = &pkt;
    w.Lista = &lista;

    TzuXMLNode node(u"obj");
    WriteObject(node, &w);
    EXPECT_EQ(ChildNames(node),
              (std::vector<std::u16string>{u"Liczba", u"Flaga", u"Bez", u"Znak", u"Znak8", u"Lit", u"Zbior", u"D", u"F",
                                           u"Tekst", u"Ansi", u"Wariant", u"Duza", u"Pkt", u"Lista"}));
    const std::pair<std::u16string_view, std::u16string_view> values[] = {
        {u"Liczba", u"-5"},
        {u"Flaga", u"True"},
        {u"Bez", u"-1"},
        {u"Znak", u"ż"},
        {u"Znak8", u"ą"},
        {u"Lit", u"c"},
        {u"Zbior", u"[a,c]"},
        {u"D", u"2.5"},
        {u"F", u"0.1"},
        {u"Tekst", u"a<b & \"c\""},
        {u"Ansi", u"zażółć"},
        {u"Wariant", u""},
        {u"Duza", u"1099511627776"},
    };
    for (const auto& [name, value] : values) {
        // The "?" default tells a missing node from an empty one, which matters for Wariant, whose
        // expected text is empty.
        EXPECT_EQ(node.NodeValueStrDf(name, u"?"), value) << std::string(name.begin(), name.end());
    }
    EXPECT_EQ(std::u16string_view(node.FindChild(u"Tekst")->ValueRAW()), XMLEscape(u"a<b & \"c\"")); // stored escaped

    const TzuXMLNode* p = node.FindChild(u"Pkt");
    EXPECT_EQ(ChildNames(*p), (std::vector<std::u16string>{u"X", u"Y"}));
    EXPECT_EQ(p->NodeValueStrDf(u"Y", u""), u"-4");
    // A string list sits two levels down: the property node holds an Items node, which holds one
    // child named "i" for each string.
    const TzuXMLNode* items = node.FindChild(u"Lista")->FindChild(u"Items");
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(ChildNames(*items), (std::vector<std::u16string>{u"i", u"i"}));

    // Property nodes are reused; only the string list appends again.
    WriteObject(node, &w);
    EXPECT_EQ(node.Count(), 15);
    // The two strings were written twice, which makes four items, and the read below returns four
    // as well.
    EXPECT_EQ(node.FindChild(u"Lista")->FindChild(u"Items")->Count(), 4);

    // And everything reads back.
    Punkt pkt2;
    TzuStrings lista2;
    Wszystko r;
    // The nested objects are attached before the read, which fills them through these pointers.
    r.Pkt = &pkt2;
    r.Lista = &lista2;
    ReadObject(node, &r);
    EXPECT_EQ(r.Liczba, -5);
    EXPECT_TRUE(r.Flaga);
    EXPECT_EQ(r.Bez, 4294967295u);
    EXPECT_EQ(r.Znak, u'ż');
    EXPECT_EQ(r.Znak8, 0xB9);
    EXPECT_EQ(r.Lit, lc);
    EXPECT_EQ(r.Zbior, 0b101u);
    EXPECT_EQ(r.D, 2.5);
    // An exact comparison works because the short text "0.1" converts back to the same
    // single-precision value.
    EXPECT_EQ(r.F, 0.1f);
    EXPECT_EQ(r.Tekst, w.Tekst);
    EXPECT_EQ(r.Ansi, w.Ansi);
    EXPECT_EQ(r.Duza, w.Duza);
    EXPECT_EQ(pkt2.X, 3);
    EXPECT_EQ(pkt2.Y, -4);
    EXPECT_EQ(lista2.Items.size(), 4u);
}

TEST_F(CommaLocale, ReadsTextsByTheRulesOfEachKind) {
    // Each case sets the text of one property and gives the state expected after a read. Unknown
    // names in a set are skipped while the known ones count, so "[a,x]" gives bit 0 alone. Text
    // that is no integer, or one past the 32-bit range such as 4294967296, gives 0. For floats
    // both the point and the current separator, here a comma, are accepted.
    struct Case {
        std::u16string_view name, text;
        std::function<bool(const Wszystko&)> check;
    };
    const Case cases[] = {
        {u"Flaga", u"TRUE", [](const Wszystko& w) { return w.Flaga; }},
        {u"Flaga", u"true", [](const Wszystko& w) { return w.Flaga; }},
        {u"Flaga", u"T", [](const Wszystko& w) { return !w.Flaga; }}, // no identifier: unchanged
        {u"Lit", u"B", [](const Wszystko& w) { return w.Lit == lb; }},
        {u"Lit", u"x", [](const Wszystko& w) { return w.Lit == la; }},
        {u"Zbior", u"[ c , A ]", [](const Wszystko& w) { return w.Zbior == 0b101u; }},
        {u"Zbior", u"[a,x]", [](const Wszystko& w) { return w.Zbior == 0b001u; }},
        {u"Zbior", u"[]", [](const Wszystko& w) { return w.Zbior == 0u; }},
        {u"Liczba", u"abc", [](const Wszystko& w) { return w.Liczba == 0; }},
        {u"Liczba", u"4294967296", [](const Wszystko& w) { return w.Liczba == 0; }},
        {u"Bez", u"-1", [](const Wszystko& w) { return w.Bez == 4294967295u; }},
        {u"Znak", u"", [](const Wszystko& w) { return w.Znak == 0; }},
        {u"Znak", u"xyz", [](const Wszystko& w) { return w.Znak == u'x'; }},
        {u"Duza", u"-9223372036854775808", [](const Wszystko& w) { return w.Duza == INT64_MIN; }},
        {u"Duza", u"12a", [](const Wszystko& w) { return w.Duza == 0; }},
        {u"D", u"2.5", [](const Wszystko& w) { return w.D == 2.5; }},
        {u"D", u"-1.5E3", [](const Wszystko& w) { return w.D == -1500; }},
        {u"D", u"2,5", [](const Wszystko& w) { return w.D == 2.5; }},
    };
    for (const Case& c : cases) {
        Wszystko w;
        // The starting values are not zero, so a case that expects 0 proves that the field was
        // overwritten: "abc" turns Liczba from 9 to 0, and "[]" clears bit 1 of Zbior.
        w.Zbior = 0b010;
        w.Duza = 7;
        w.Liczba = 9;
        TzuXMLNode node(u"obj");
        node.ByName(c.name).SetValue(c.text);
        ReadObject(node, &w);
        EXPECT_TRUE(c.check(w)) << std::string(c.name.begin(), c.name.end()) << " = "
                                << std::string(c.text.begin(), c.text.end());
    }
}

TEST_F(CommaLocale, FloatsUseAPointWhateverTheLocale) {
    EXPECT_EQ(FloatToXMLText(2.5, TzuFloatType::Double), u"2.5");
    // A Double is written with 15 significant digits and a Single with 7, as the two thirds show.
    EXPECT_EQ(FloatToXMLText(1.0 / 3.0, TzuFloatType::Double), u"0.333333333333333");
    EXPECT_EQ(FloatToXMLText(1.0f / 3.0f, TzuFloatType::Single), u"0.3333333");
    EXPECT_EQ(FloatToXMLText(-1e20, TzuFloatType::Double), u"-1E+20");
    EXPECT_EQ(XMLTextToFloat(u"2.5"), 2.5L);
}

TEST(ReadObject, BadFloatStopsTheReadAndMissingNodesChangeNothing) {
    Wszystko w;
    w.Liczba = 11;
    w.Tekst = u"zostaje";
    TzuXMLNode node(u"obj");
    node.ByName(u"Liczba").SetValue(u"12");
    node.ByName(u"D").SetValue(u"nie liczba");
    node.ByName(u"Tekst").SetValue(u"nowy");
    // Properties are read in listing order, where D stands between Liczba and Tekst. The exception
    // leaves the object half updated: values already read are not rolled back.
    EXPECT_THROW(ReadObject(node, &w), Error);
    EXPECT_EQ(w.Liczba, 12);        // before the float: read
    EXPECT_EQ(w.Tekst, u"zostaje"); // after it: not read

    TzuXMLNode empty(u"obj");
    ReadObject(empty, &w);
    EXPECT_EQ(w.Liczba, 12);
    EXPECT_EQ(empty.Count(), 0); // reading creates no property nodes
    // A null object is accepted in both directions and leaves the node as it was.
    ReadObject(empty, nullptr);
    WriteObject(empty, nullptr);
    EXPECT_EQ(empty.Count(), 0);
}

TEST(ReadObject, PointWithDotLocaleRejectsComma) {
    // This test is not on the fixture because it needs a dot as separator, so it sets and clears
    // the override itself. The comma accepted under CommaLocale is an error here, while the point
    // works in both.
    SetDecimalSeparatorOverride(u'.');
    EXPECT_EQ(XMLTextToFloat(u"2.5"), 2.5L);
    EXPECT_THROW(XMLTextToFloat(u"2,5"), Error);
    EXPECT_THROW(XMLTextToFloat(u"1.2.3"), Error);
    EXPECT_THROW(XMLTextToFloat(u""), Error);
    SetDecimalSeparatorOverride(0);
}

// Counts the calls of its two hooks and lets the constructor choose whether the published
// properties are stored as well. The save hook adds a node of its own, so its place among the
// children shows when it ran.
class Hook : public TzuXMLStorageObject {
public:
    explicit Hook(bool props) : m_props(props) {}
    std::int32_t Wartosc = 1;
    int saved = 0, loaded = 0;
    bool StorePropertiesInXML() override { return m_props; }
    void SaveToXMLNode(TzuXMLNode& node) override {
        ++saved;
        node.ByName(u"Wlasne").SetValue(u"x");
    }
    void LoadFromXMLNode(TzuXMLNode&) override { ++loaded; }
    void ListProperties(std::vector<TzuPropInfo>& props) override {
        props.push_back(prop::Integer(u"Wartosc", Wartosc));
    }

private:
    bool m_props;
};

TEST(TzuXMLStorageObject, HookFirstAndPropertiesOnlyWhenAsked) {
    for (const bool props : {false, true}) {
        Hook h(props);
        h.Wartosc = 5;
        TzuXMLNode node(u"obj");
        WriteObject(node, &h);
        EXPECT_EQ(h.saved, 1);
        // The hook's node comes first, so the hook runs before the properties are written. With
        // props false Wartosc is missing altogether.
        const std::vector<std::u16string> expected =
            props ? std::vector<std::u16string>{u"Wlasne", u"Wartosc"} : std::vector<std::u16string>{u"Wlasne"};
        EXPECT_EQ(ChildNames(node), expected);
        // With props false this creates the node that writing left out. The read must still ignore
        // it and keep 5; with props true the same text replaces 5 by 9.
        node.ByName(u"Wartosc").SetValue(u"9");
        ReadObject(node, &h);
        EXPECT_EQ(h.loaded, 1);
        EXPECT_EQ(h.Wartosc, props ? 9 : 5);
    }
}

TEST(Strings, WriteAppendsAndReadKeepsWhatIsThere) {
    TzuXMLNode node(u"n");
    WriteStrings(node, {u"a", u"<b>"});
    WriteStrings(node, {u"c", u"d"});
    TzuXMLNode* items = node.NodeByName(u"Items");
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->Count(), 4);
    // Index 1 is the second string of the first call; ValueRAW shows its stored, escaped form,
    // while reading below gives "<b>" back.
    EXPECT_EQ(std::u16string_view(items->NodeByIndex(1)->ValueRAW()), XMLEscape(u"<b>"));
    items->Append(u"other", u"e"); // any child counts when reading

    // The list starts with one string, which stays in front because reading appends to what it is
    // given.
    std::vector<std::u16string> ss = {u"pierwszy"};
    ReadStrings(node, ss);
    EXPECT_EQ(ss, (std::vector<std::u16string>{u"pierwszy", u"a", u"<b>", u"c", u"d", u"e"}));

    TzuXMLNode bare(u"n");
    std::vector<std::u16string> none;
    // Unlike ReadObject, reading strings does change the node: when Items is missing it is created
    // empty, and the list stays empty.
    ReadStrings(bare, none);
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(bare.Count(), 1);
    EXPECT_EQ(bare.NodeByIndex(0)->Name(), u"Items");
    EXPECT_EQ(bare.NodeByIndex(0)->Count(), 0);
}

} // namespace
} // namespace velmora
