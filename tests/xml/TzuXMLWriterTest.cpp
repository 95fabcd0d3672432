// The writer, byte for byte, and its round trips through the reader.

#include <gtest/gtest.h>

#include <cstring>

#include "XmlTestUtil.h"
#include "base/Error.h"
#include "support/TestSupport.h"
#include "velmora/BuildConfig.h"

namespace velmora {
namespace {

using test::Dump;
using test::Utf16Bytes;

// Expected texts take this from the build configuration instead of a literal, so they stay right
// when the configured value changes.
const std::string kParser = "zuXML@" + Utf16ToUtf8(VELMORA_MAKER_WEB);

// One child per case: a plain value, an attribute without a value, a value that needs escaping,
// and d with nothing at all. With the settings of both worked examples d is left out, so their
// expected texts have no d.
void BuildWorkedExample(TzuXML& doc) {
    TzuXMLNode* root = doc.Append(u"root");
    root->Append(u"a", u"1");
    root->Append(u"b")->Attr().Append(u"x", u"y");
    root->Append(u"c", u"x < y");
    root->Append(u"d");
}

TEST(XmlWriter, WorkedExampleDefaultSettings) {
    TzuXML doc(false);
    BuildWorkedExample(doc);
    test::TempDir dir;
    const std::u16string file = PathToU16(dir / "sub" / "deeper" / "doc.xml"); // folders are created
    doc.SaveToFile(file, false);
    const std::string text = "<?xml encoding=\"UTF-16\" parser=\"" + kParser +
                             "\"?>\r\n"
                             "<root>\r\n"
                             "\t<a>1</a>\r\n"
                             "\t<b x=\"y\"/>\r\n"
                             "\t<c>x &lt; y</c>\r\n"
                             "</root>\r\n";
    const std::string expected = Utf16Bytes(text, true);
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(file)), expected);
    // The buffered form, the byte image and the string give the same text.
    doc.SaveToFile_Buffered(file, false);
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(file)), expected);
    EXPECT_EQ(doc.SaveToBytes(), expected);
    // Without an argument the string keeps the mark as U+FEFF in front. SaveToString(true) leaves
    // it out.
    EXPECT_EQ(doc.SaveToString(), u"\uFEFF" + Utf8ToUtf16(text));
    TzuMemoryStream stream("prefix");
    // The save starts at the stream's current position, so it is moved behind the six bytes
    // already there. The result shows that saving neither rewinds nor empties the stream.
    stream.SetPosition(stream.Size());
    doc.SaveToStream(stream);
    EXPECT_EQ(stream.Data(), "prefix" + expected);
}

TEST(XmlWriter, WorkedExampleSmallOutput) {
    TzuXML doc(true);
    BuildWorkedExample(doc);
    // Small output drops the info node, line breaks and indents but not the mark, which goes with
    // the encoding and not with the layout.
    EXPECT_EQ(doc.SaveToBytes(), Utf16Bytes("<root><a>1</a><b x=\"y\"/><c>x &lt; y</c></root>", true));
    EXPECT_EQ(doc.SaveToString(true), u"<root><a>1</a><b x=\"y\"/><c>x &lt; y</c></root>");
}

TEST(XmlWriter, InfoNodeIsMovedFirstAndNotDuplicated) {
    TzuXML doc;
    const std::string line = "<?xml encoding=\"UTF-16\" parser=\"" + kParser + "\"?>\r\n";
    EXPECT_EQ(doc.SaveToBytes(), Utf16Bytes(line, true));
    // The first save adds the info node to the tree itself. The second has to find and reuse it,
    // or the line would appear twice and Count would be 2.
    EXPECT_EQ(doc.SaveToBytes(), Utf16Bytes(line, true));
    EXPECT_EQ(doc.Count(), 1);

    // An info node read from elsewhere keeps its attributes first.
    TzuXML other;
    // The declaration is read as the second node. Saving moves it to the front, keeps version,
    // replaces the encoding "x" in place and appends parser behind them.
    other.LoadFromString(u"<r>1</r><?xml version=\"1.0\" encoding=\"x\"?>");
    EXPECT_EQ(Utf16ToUtf8(other.SaveToString(true)),
              "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\" parser=\"" + kParser + "\"?>\r\n<r>1</r>\r\n");
}

// The unchanged save writes what the ordinary save writes, and the tree
// stays as it was read: no info node added, moved or filled in.
TEST(XmlWriter, UnchangedSaveWritesTheSameAndLeavesTheTree) {
    struct Case {
        const char* name;
        std::u16string text;
        // Goes to both saves alike. It also changes the text, since the declared encoding differs
        // between marked and unmarked output.
        bool withoutMark;
    };
    const Case cases[] = {
        {"no info node", u"<r a=\"1\">x</r><s/>", false},
        {"info node last", u"<r>1</r><!-- c --><?xml version=\"1.0\" encoding=\"x\"?>", false},
        {"info node first, unmarked", u"<?xml version=\"1.0\"?><profile name=\"P\"><a>1</a></profile>", true},
        {"two declarations", u"<?xml version=\"1.0\"?><p/><?xml version=\"2\" parser=\"q\"?><p/>", false},
        {"other declaration only", u"<?xsl x?><r/>", false},
        {"empty", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty nodes are kept so that elements such as <s/> and <p/> take part in the comparison.
        // The empty case skips the load and saves a document that never held a node.
        auto load = [&](TzuXML& doc) {
            doc.SetSaveEmptyNode(true);
            if (!c.text.empty()) ASSERT_TRUE(doc.LoadFromString(c.text));
        };
        // Two trees from the same text, because the ordinary save changes the one it writes and so
        // can't be run on the tree that is checked for staying as it was.
        TzuXML changed, unchanged;
        load(changed);
        load(unchanged);
        const std::string before = Dump(unchanged);

        TzuMemoryStream expected, got;
        changed.SaveToStream(expected, c.withoutMark);
        unchanged.SaveToStreamUnchanged(got, c.withoutMark);
        EXPECT_EQ(got.Data(), expected.Data());
        EXPECT_EQ(Dump(unchanged), before);
    }
}

TEST(XmlWriter, EightBitAndUnmarkedText) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "in.xml", "<r>\xBF\xF3\xB3w &#233;</r>");
    TzuXML doc;
    ASSERT_TRUE(doc.LoadFromFile(PathToU16(dir / "in.xml")));
    // The load set this from the unmarked 8-bit input, and the save below follows it: one byte per
    // character, with no call to SetUnicode.
    EXPECT_FALSE(doc.Unicode());
    doc.NodeByName(u"r")->Append(u"e", u"\u4E2D"); // not in the code page
    // The reference &#233; passes through as it was read, while U+4E2D has no byte in the code
    // page and becomes a question mark.
    EXPECT_EQ(doc.SaveToBytes(), "<?xml encoding=\"WINDOWS-1250\" parser=\"" + kParser +
                                     "\"?>\r\n<r>\xBF\xF3\xB3w &#233;\r\n\t<e>?</e>\r\n</r>\r\n");
    // The string form of an 8-bit document goes through the code page too, so it shows the same
    // question mark and not the original character.
    EXPECT_EQ(doc.SaveToString(), Cp1250ToUtf16(doc.SaveToBytes()));

    // UTF-16 without the mark declares the 8-bit code page, as before.
    TzuXML unmarked;
    unmarked.Append(u"r", u"1");
    EXPECT_EQ(unmarked.SaveToBytes(true),
              Utf16Bytes("<?xml encoding=\"WINDOWS-1250\" parser=\"" + kParser + "\"?>\r\n<r>1</r>\r\n"));
}

TEST(XmlWriter, EmptyNodesAndAttributes) {
    struct Case {
        bool saveEmptyNode;
        // Also decides whether a node counts as empty: in the third row e is written though
        // saveEmptyNode is false, because its empty x is now kept. In the second row x is dropped
        // and e shrinks to <e/>.
        bool saveEmptyAttr;
        // When false, empty nodes are written whatever saveEmptyNode says: the fifth row has it
        // false and still expects <d></d>.
        bool useShortNode;
        const char* expected;
    };
    // d: nothing; e: one empty attribute; f: an empty and a set attribute.
    const Case cases[] = {
        {false, false, true, "<f y=\"1\"/>"},
        {true, false, true, "<d/><e/><f y=\"1\"/>"},
        {false, true, true, "<e x=\"\"/><f x=\"\" y=\"1\"/>"},
        {true, true, true, "<d/><e x=\"\"/><f x=\"\" y=\"1\"/>"},
        {false, false, false, "<d></d><e></e><f y=\"1\"></f>"},
        {false, true, false, "<d></d><e x=\"\"></e><f x=\"\" y=\"1\"></f>"},
    };
    for (const auto& c : cases) {
        TzuXML doc(true);
        doc.SetSaveEmptyNode(c.saveEmptyNode);
        doc.SetSaveEmptyAttr(c.saveEmptyAttr);
        doc.SetUseShortNode(c.useShortNode);
        doc.Append(u"d");
        doc.Append(u"e")->Attr().Append(u"x");
        TzuXMLNode* f = doc.Append(u"f");
        f->Attr().Append(u"x");
        f->Attr().Append(u"y", u"1");
        EXPECT_EQ(Utf16ToUtf8(doc.SaveToString(true)), c.expected)
            << c.saveEmptyNode << c.saveEmptyAttr << c.useShortNode;
    }
}

TEST(XmlWriter, SpecialKindsAndNesting) {
    TzuXML doc;
    TzuXMLBuildConfig config = doc.BuildConfig();
    config.AddInfoNode = false;
    config.IndentStr = u"  ";
    config.NewLineStr = u"\n";
    doc.SetBuildConfig(config);
    TzuXMLNode* r = doc.Append(u"r", u"top");
    // The writer adds a space on both sides of a comment, so the two spaces here come out as
    // three.
    r->Append(u"", u"  note  ", nComment);
    // Marks that would end or reopen the section are defused: ]]> becomes __> and [cdata[ becomes
    // _CDATA_. The section comes before the children, though it is set after the first of them was
    // appended.
    r->SetCData(u"a]]>b[cdata[c");
    r->Append(u"v", u"line1\r\nline2");
    r->Append(u"k")->Append(u"deep", 5);
    EXPECT_EQ(Utf16ToUtf8(doc.SaveToString(true)),
              "<r>top\n"
              "  <![CDATA[a__>b_CDATA_c]]>\n"
              "  <!--   note   -->\n"
              "  <v>line1&#13;&#10;line2</v>\n"
              "  <k>\n"
              "    <deep>5</deep>\n"
              "  </k>\n"
              "</r>\n");

    // A node written alone takes the prefix given.
    TzuMemoryStream out;
    // The prefix goes before each line, the closing tag's included, with the indent behind it. No
    // mark is written, so the bytes can be copied straight into UTF-16 units below.
    r->NodeByName(u"k")->SaveToStream(out, config, u">>");
    std::u16string text(out.Data().size() / 2, u'\0');
    std::memcpy(text.data(), out.Data().data(), text.size() * 2);
    EXPECT_EQ(Utf16ToUtf8(text), ">><k>\n>>  <deep>5</deep>\n>></k>\n");
}

TEST(XmlWriter, ByteBlocksRoundTrip) {
    // The length is given because the first byte is NUL, which would otherwise end the string at
    // once. The bytes <&> must come out unescaped.
    const std::string six("\x00\x01<&>\xFF", 6);
    TzuXML doc(true);
    doc.Append(u"Profil", nByteData)->ByteStream().Assign(six);
    doc.Append(u"Empty", nByteData);
    // An odd number of bytes puts the UTF-16 text behind it at an odd offset, so the reader has to
    // go by the count and can't assume two-byte alignment.
    doc.Append(u"Odd", nByteData)->ByteStream().Assign(std::string_view("abc"));
    doc.Append(u"tail", u"t");
    const std::string bytes = doc.SaveToBytes(true);
    // A block is <&name>, a four-byte count with the low byte first, the bytes as they are, then
    // an end tag without the ampersand. An empty block still has its count, four zero bytes.
    EXPECT_EQ(bytes, Utf16Bytes("<&Profil>") + std::string("\x06\x00\x00\x00", 4) + six + Utf16Bytes("</Profil>") +
                         Utf16Bytes("<&Empty>") + std::string(4, '\0') + Utf16Bytes("</Empty>") + Utf16Bytes("<&Odd>") +
                         std::string("\x03\x00\x00\x00", 4) + "abc" + Utf16Bytes("</Odd><tail>t</tail>"));

    TzuXML back;
    EXPECT_TRUE(back.LoadFromBytes(bytes, true));
    EXPECT_EQ(Dump(back), "Profil:4<6 bytes>!,Empty:4!,Odd:4<3 bytes>!,tail=t!");
    EXPECT_EQ(back.NodeByName(u"Profil")->ByteStream().Data(), six);
    EXPECT_EQ(back.NodeByName(u"Odd")->ByteStream().Data(), "abc");
}

TEST(XmlWriter, CallbackWritesEmptyStreams) {
    TzuXML doc(true);
    doc.Append(u"raw", nOutputXMLRawData);
    doc.Append(u"blk", nByteData);
    // This stream has content, so it is written as it stands, unescaped, and the callback isn't
    // asked for it.
    doc.Append(u"full", nOutputXMLRawData)->ByteStream().Assign(Utf16Bytes("<x/>"));
    std::vector<std::string> called;
    // What the callback writes goes out untouched, so it must already be in the document's
    // encoding. No count is put before it either: blk's text follows <&blk> directly, unlike the
    // zero count of an empty block saved without a callback.
    const std::string bytes = doc.SaveToBytes(true, [&](TzuXMLNode& node, TzuStream& stream) {
        called.push_back(Utf16ToUtf8(node.Name()));
        stream.Write(Utf16Bytes("<in>" + Utf16ToUtf8(node.Name()) + "</in>"));
    });
    EXPECT_EQ(called, (std::vector<std::string>{"raw", "blk"}));
    EXPECT_EQ(bytes, Utf16Bytes("<raw><in>raw</in></raw><&blk><in>blk</in></blk><full><x/></full>"));
    // The raw-data element reads back as an ordinary element.
    TzuXML back;
    back.LoadFromBytes(Utf16Bytes("<raw><in>raw</in></raw>"), true);
    EXPECT_EQ(Dump(back), "raw!(in=raw!)");
}

TEST(XmlWriter, DeclarationsReadBack) {
    // A declaration has no end tag, so none is written after it.
    TzuXML doc(true);
    // The x of the DOCTYPE is read as an attribute with an empty value. Without this setting it
    // would be dropped on saving and the trees would differ.
    doc.SetSaveEmptyAttr(true);
    ASSERT_TRUE(doc.LoadFromString(u"<!DOCTYPE x \"y\"><profile>1</profile>"));
    const std::u16string text = doc.SaveToString(true);
    // The quoted "y" became an attribute with no name. The text is not the one loaded, but it
    // reads back to the same tree, which is what counts here.
    EXPECT_EQ(text, u"<!DOCTYPE x=\"\" =\"y\"><profile>1</profile>");
    TzuXML back(true);
    EXPECT_TRUE(back.LoadFromString(text));
    EXPECT_EQ(Dump(back), Dump(doc));
}

TEST(XmlWriter, AttributesKeepEveryRawValue) {
    struct Case {
        const char16_t* raw;
        const char* written;
        const char16_t* rawBack; // the raw value read back
    };
    const Case cases[] = {
        {u"it's", "<p n=\"it's\"/>", u"it's"}, // as the slicer writes names
        {u"&quot;x&apos;", "<p n=\"&quot;x&apos;\"/>", u"&quot;x&apos;"},
        // Read from apostrophes: written in them, so that it stays as it is.
        {u"say \"hi\"", "<p n='say \"hi\"'/>", u"say \"hi\""},
        // Both quotes (set raw): the same unescaped value.
        {u"\"it's\"", "<p n=\"&quot;it's&quot;\"/>", u"&quot;it's&quot;"},
    };
    for (const auto& c : cases) {
        TzuXML doc(true);
        // Set raw, the value skips escaping and can hold bare quotes. The writer uses double
        // quotes unless the value has a bare double quote and no apostrophe; with both, it writes
        // the double ones as &quot;.
        doc.Append(u"p")->Attr().Append(u"n")->SetValueRAW(c.raw);
        const std::u16string text = doc.SaveToString(true);
        EXPECT_EQ(Utf16ToUtf8(text), c.written);
        TzuXML back;
        ASSERT_TRUE(back.LoadFromString(text));
        const TzuXMLAttr* n = back.NodeByName(u"p")->Attr().FindAttr(u"n");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->ValueRAW(), c.rawBack);
        // Holds even where the raw forms differ, as in the last case.
        EXPECT_EQ(n->Value(), doc.NodeByName(u"p")->Attr().FindAttr(u"n")->Value());
    }
}

TEST(XmlWriter, UntrimmedValuesGrowOnEveryRoundTrip) {
    TzuXML doc;
    doc.SetTrimData(false);
    doc.Append(u"r")->Append(u"a", u"1");
    std::u16string previous;
    // The first round compares with an empty string, so growth is really tested from the second
    // on. Untrimmed, the layout around <a> is read back as text, and the next save adds its own
    // again.
    for (int i = 0; i < 3; ++i) {
        std::u16string text = doc.SaveToString(true);
        EXPECT_GT(text.size(), previous.size());
        previous = text;
        ASSERT_TRUE(doc.LoadFromString(text));
    }
    // Trimming readers keep the text stable.
    doc.SetTrimData(true);
    ASSERT_TRUE(doc.LoadFromString(previous));
    // This may differ from the grown text just loaded; what must hold is that one more round trip
    // changes nothing.
    const std::u16string once = doc.SaveToString(true);
    ASSERT_TRUE(doc.LoadFromString(once));
    EXPECT_EQ(doc.SaveToString(true), once);
}

// The writer gathers text in a buffer of its own: pieces that fill it
// exactly, overflow it or exceed it must come out whole and in order, in
// both encodings.
TEST(XmlWriter, TextLongerThanTheBufferComesOutWhole) {
    for (bool unicode : {true, false}) {
        // With the first length the value ends at character 32754, counting <r><a> but not the
        // mark, and the 16 characters of </a><b>after</b> carry the text past 32768.
        for (std::size_t length : {std::size_t{32 * 1024 - 20}, std::size_t{32 * 1024}, std::size_t{100000}}) {
            SCOPED_TRACE(std::to_string(length) + (unicode ? " UTF-16" : " 8-bit"));
            std::u16string value(length, u'x');
            // Every seventh character varies (a, h, o, v, c and so on), so a lost or swapped piece
            // shows, which a run of x would hide. Plain letters need no escaping and exist in both
            // encodings.
            for (std::size_t i = 0; i < length; i += 7) value[i] = static_cast<char16_t>(u'a' + i % 26);
            TzuXML doc(true);
            doc.SetUnicode(unicode);
            TzuXMLNode* root = doc.Append(u"r");
            root->Append(u"a", value);
            root->Append(u"b", u"after");
            TzuXML back;
            ASSERT_TRUE(back.LoadFromBytes(doc.SaveToBytes()));
            // Compared inside EXPECT_TRUE, so a mismatch doesn't print two texts of up to 100000
            // characters.
            EXPECT_TRUE(back.NodeByPath(u"r\\a")->Value() == value);
            EXPECT_EQ(back.NodeByPath(u"r\\b")->Value(), u"after");
        }
    }
}

TEST(XmlWriter, FileErrorsReachTheCaller) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "plain", "x");
    // Left empty, so the errors below come from the path and not from the content.
    TzuXML doc;
    // A file where a folder should be: the folder step fails quietly, the file step throws.
    EXPECT_THROW(doc.SaveToFile(PathToU16(dir / "plain" / "x.xml")), Error);
    EXPECT_THROW(doc.SaveToFile_Buffered(PathToU16(dir / "plain" / "x.xml")), Error);
}

} // namespace
} // namespace velmora
