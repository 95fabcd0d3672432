// The reader: texts and the trees they give, encodings, callbacks, repair of
// missing end tags, hostile input.

#include <gtest/gtest.h>

#include "XmlTestUtil.h"
#include "support/TestSupport.h"
#include "xml/TzuXMLTopNodeFeed.h"

namespace velmora {
namespace {

using test::Dump;
using test::Utf16Bytes;

struct ReadCase {
    const char* text;
    bool trim;
    bool allowNoEndTag;
    bool result;
    const char* tree; // Dump of the top-level nodes
};

void CheckReadCases(const ReadCase* begin, const ReadCase* end) {
    for (const ReadCase* c = begin; c != end; ++c) {
        TzuXML doc;
        doc.SetTrimData(c->trim);
        doc.SetAllowNoEndTag(c->allowNoEndTag);
        EXPECT_EQ(doc.LoadFromString(Utf8ToUtf16(c->text)), c->result) << c->text;
        EXPECT_EQ(Dump(doc), c->tree) << c->text;
        // The same text as an 8-bit file, which is scanned without widening.
        TzuXML ansi;
        ansi.SetTrimData(c->trim);
        ansi.SetAllowNoEndTag(c->allowNoEndTag);
        EXPECT_EQ(ansi.LoadFromBytes(Utf16ToCp1250(Utf8ToUtf16(c->text))), c->result) << c->text;
        EXPECT_EQ(Dump(ansi), c->tree) << "8-bit: " << c->text;
        EXPECT_FALSE(ansi.Unicode());
    }
}

TEST(XmlReader, ElementsAttributesAndValues) {
    const ReadCase cases[] = {
        {"<a>1</A>", true, false, true, "a=1!"},
        {"<a>1</b>", true, false, false, "a=1"},
        // End tags that only nearly close the element just read.
        {"<ab>1</a>", true, false, false, "ab=1"},
        {"<a>1</ab>", true, false, false, "a=1"},
        {"<a>1</a >", true, false, true, "a=1!"},
        {"<a>1</a", true, false, false, "a=1"},
        {"<a x='1'>2</a>", true, false, true, "a[x=1]=2!"},
        {"<a><b>t", true, false, true, "a(b=t)"},
        {"<a x='1' y=\"2\"/>", true, false, true, "a[x=1 y=2]"},
        {"<a x = '1' >v</a>", true, false, true, "a[x=1]=v!"},
        {"<a x=\"it's\"/>", true, false, true, "a[x=it's]"}, // a value ends at its own quote
        {"<a x='\"' y=\"'\">v</a>", true, false, true, "a[x=\" y=']=v!"},
        {"<a x=\"1'/>", true, false, false, ""},                          // closed by the other quote: unclosed
        {"<a x=1/>", true, false, false, ""},                             // "=" needs a quote; the node is dropped
        {"<a x='1/>", true, false, false, ""},                            // unclosed value
        {"<a/ >", true, false, false, ""},                                // "/" not followed by ">"
        {"<a>x<b/>y<c>z</c>w</a>", true, false, true, "a=xw!(b=y,c=z!)"}, // text after "/>" is b's
        {"<a>&lt;&amp;</a>", true, false, true, "a=&lt;&amp;!"},          // kept escaped
        {"<a>  padded  </a>", false, false, true, "a=  padded  !"},
        {"<a>\r\n<b/>\r\n</a>", false, false, true, "a=\r\n!(b=\r\n)"},
        {"<a>\r\n<b/>\r\n</a>", true, false, true, "a!(b)"},
        {"<a></>", true, false, true, "a!"}, // "</>" closes any element
        {"<a><b></a>", true, false, false, "a(b)"},
        {"<?xml version=\"1.0\" ?><r/>", true, false, true, "xml:1[version=1.0],r"},
        {"<?xml version=\"1.0\"?>\n<r/>", true, false, true, "xml:1[version=1.0],r"},
        {"<?xml a='1' ? x>", true, false, false, ""}, // "?" not followed by ">"
        {"<!DOCTYPE html \"xy\"><p/>", true, false, true, "DOCTYPE:2[html= =xy],p"},
        {"<!--  note  --><a/>", false, false, true, ":3=note,a"},
        {"<!-- c --> tail <a/>", true, false, true, ":3=c,a"},
        {"<!-- open", true, false, true, ":3"},
        {"<!x", true, false, false, ""}, // fewer than 7 characters after "<!"
        {"<a><![CDATA[<x>]]></a>", true, false, true, "a{<x>}!"},
        {"<a><![cdata[1]]><![CDATA[2]]></a>", true, false, true, "a{2}!"},
        {"<a><![CDATA[never closed", true, false, true, "a"},
        {"just words ", true, false, true, ""},
        {"  \r\n ", true, false, true, ""},
        {"<\xC5\xBC\xC3\xB3\xC5\x82w>1</\xC5\xBB\xC3\x93\xC5\x81W>", true, false, true, "\xC5\xBC\xC3\xB3\xC5\x82w=1!"},
    };
    CheckReadCases(std::begin(cases), std::end(cases));
}

// Every quote, plain and as each kind of reference, in both kinds of
// quoting, through text -> tree -> text -> tree, in both encodings. The
// attribute after it must come out whole: a value that ended early would
// turn the rest of the start tag into attributes of its own.
TEST(XmlQuotes, AttributeValuesReadAndWriteBackUnchanged) {
    struct Case {
        char quote;        // the quoting in the text
        const char* raw;   // between the quotes, as written
        const char* value; // unescaped
    };
    const Case cases[] = {
        {'"', "Joe's PLA", "Joe's PLA"},
        {'\'', "say \"hi\"", "say \"hi\""},
        {'"', "''", "''"},
        {'\'', "\"\"", "\"\""},
        {'"', "'", "'"},
        {'\'', "\"", "\""},
        {'"', "", ""},
        {'\'', "", ""},
        {'"', "&quot;a&quot; &apos;b&apos;", "\"a\" 'b'"},
        {'\'', "&quot;a&quot; &apos;b&apos;", "\"a\" 'b'"},
        {'"', "it&#39;s &#34;x&#34;", "it's \"x\""},
        {'\'', "it&#39;s &#34;x&#34;", "it's \"x\""},
        {'"', "it&#x27;s &#x22;x&#X22;", "it's \"x\""},
        {'\'', "it&#x27;s &#x22;x&#X22;", "it's \"x\""},
        {'"', "it's &quot;x&quot;", "it's \"x\""},
        {'\'', "&apos;x&apos; \"y\"", "'x' \"y\""},
        {'"', "a&#10;b&#x9;c&#0013;", "a\nb\tc\r"},
        {'\'', "\xC5\xBC&#380;&#x17C;", "\xC5\xBC\xC5\xBC\xC5\xBC"}, // ż three times
        {'"', "&#0;&#xD800;&#39", "&#0;&#xD800;&#39"},               // no character: text
    };
    for (const auto& c : cases) {
        const std::string q(1, c.quote);
        const std::string text = "<p n=" + q + c.raw + q + " m=\"after\">v</p>";
        SCOPED_TRACE(text);
        for (bool utf16 : {true, false}) {
            SCOPED_TRACE(utf16 ? "UTF-16" : "8-bit");
            const std::u16string wide = Utf8ToUtf16(text);
            TzuXML doc;
            ASSERT_TRUE(utf16 ? doc.LoadFromString(wide) : doc.LoadFromBytes(Utf16ToCp1250(wide)));
            const TzuXMLNode* p = doc.NodeByName(u"p");
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->Attr().Count(), 2);
            EXPECT_EQ(Utf16ToUtf8(p->Attr().AttrByIndex(0)->ValueRAW()), c.raw);
            EXPECT_EQ(Utf16ToUtf8(p->Attr().AttrByIndex(0)->Value()), c.value);
            EXPECT_EQ(p->Attr().AttrByIndex(1)->ValueRAW(), u"after");
            EXPECT_EQ(p->ValueRAW(), u"v");

            // Written and read again, in either encoding: the same tree.
            doc.SetSaveEmptyAttr(true);
            for (bool unicode : {true, false}) {
                doc.SetUnicode(unicode);
                TzuXML back;
                ASSERT_TRUE(back.LoadFromBytes(doc.SaveToBytes()));
                EXPECT_EQ(Dump(back), Dump(doc)) << (unicode ? "written as UTF-16" : "written as 8-bit");
            }

            // The same value set through the escaping setter reads back too.
            TzuXML set(true);
            set.SetSaveEmptyAttr(true);
            set.Append(u"p")->Attr().Append(u"n", p->Attr().AttrByIndex(0)->Value());
            TzuXML back;
            ASSERT_TRUE(back.LoadFromString(set.SaveToString(true)));
            EXPECT_EQ(Utf16ToUtf8(back.NodeByName(u"p")->Attr().AttrValueDf(u"n", u"?")), c.value);
        }
    }
}

TEST(XmlReader, AllowNoEndTagRepairsTheTree) {
    const ReadCase cases[] = {
        {"<p>x<br>y</p>", true, true, true, "p=x!(br=y)"},
        {"<p>x<br>y</p>", true, false, false, "p=x(br=y)"},
        // An element without end tag hands its children to its parent.
        {"<r><li>1<li>2<li>3</r>", true, true, true, "r!(li=1,li=2(li=3))"},
        {"<r><a><b>t</b></r>", true, true, true, "r!(a,b=t!)"},
        {"<a><b>1</c>", true, true, false, "a,b=1"},
        {"<a><b>t", true, true, true, "a,b=t"},
    };
    CheckReadCases(std::begin(cases), std::end(cases));
}

TEST(XmlReader, RootValueKeepsLeadingMarkWhenForced) {
    TzuXML doc;
    EXPECT_TRUE(doc.LoadFromString(u"\uFEFF<a/>", true));
    EXPECT_EQ(doc.MainNode().ValueRAW(), u"\uFEFF");
    EXPECT_EQ(Dump(doc), "a");
    // Without the flag the mark is the byte-order mark.
    EXPECT_TRUE(doc.LoadFromString(u"\uFEFF<b/>", false));
    EXPECT_EQ(doc.MainNode().ValueRAW(), u"");
    EXPECT_EQ(Dump(doc), "b");
}

TEST(XmlReader, EncodingsAndTinyInputs) {
    test::TempDir dir;
    const std::u16string file = PathToU16(dir / "t.xml");
    struct Case {
        std::string bytes;
        bool force;
        bool result;
        bool unicode;
        const char* tree;
    };
    const Case cases[] = {
        {"\xFF\xFE", false, true, true, ""},
        {"x", false, false, true, ""}, // one byte: false, old tree gone, Unicode untouched
        {Utf16Bytes("<a>\xC5\xBC</a>", true), false, true, true, "a=\xC5\xBC!"},
        {Utf16Bytes("<a>\xC5\xBC</a>", true) + "!", false, true, true, "a=\xC5\xBC!"}, // odd byte ignored
        {Utf16Bytes("<a>1</a>"), true, true, true, "a=1!"},
        {"<a>\xBF\xF3\xB3w</a>", false, true, false, "a=\xC5\xBC\xC3\xB3\xC5\x82w!"}, // Windows-1250
        {"\xEF\xBB\xBF<a/>", false, true, false, "a"},                                // a UTF-8 mark is just 8-bit text
    };
    for (const auto& c : cases) {
        TzuXML doc;
        doc.Append(u"old");
        test::WriteFileBytes(dir / "t.xml", c.bytes);
        EXPECT_EQ(doc.LoadFromFile(file, c.force), c.result) << c.tree;
        EXPECT_EQ(doc.Unicode(), c.unicode) << c.tree;
        EXPECT_EQ(Dump(doc), c.tree);
        TzuXML buffered;
        EXPECT_EQ(buffered.LoadFromFile_Buffered(file, c.force), c.result);
        EXPECT_EQ(Dump(buffered), c.tree);
    }
}

TEST(XmlReader, NothingToReadLeavesTheTree) {
    TzuXML doc;
    doc.Append(u"kept");
    test::TempDir dir;
    EXPECT_FALSE(doc.LoadFromFile(PathToU16(dir / "missing.xml")));
    EXPECT_FALSE(doc.LoadFromFile_Buffered(PathToU16(dir / "missing.xml")));
    EXPECT_FALSE(doc.LoadFromString(u""));
    TzuMemoryStream empty;
    EXPECT_FALSE(doc.LoadFromStream(empty));
    TzuMemoryStream consumed(Utf16Bytes("<a/>", true));
    consumed.SetPosition(consumed.Size());
    EXPECT_FALSE(doc.LoadFromStream(consumed));
    EXPECT_EQ(Dump(doc), "kept");

    // A stream is read from its position on.
    TzuMemoryStream tail("junk" + Utf16Bytes("<a/>", true));
    tail.SetPosition(4);
    EXPECT_TRUE(doc.LoadFromStream(tail));
    EXPECT_EQ(Dump(doc), "a");
}

TEST(XmlReader, EightBitTextDecodesEveryByte) {
    // Every byte but the grammar's own characters, in a name, an attribute
    // value and an element value, runs of ASCII among them.
    std::string name;
    std::string attr;
    std::string value;
    for (int b = 1; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (b >= 0x80) name += c;
        if (c != '"' && c != '\'') attr += c;
        if (c != '<') value += c;
        if (b % 40 == 0) value += "0123456789abcdefghij";
    }
    const std::string text = "<" + name + " k=\"" + attr + "\">" + value + "</" + name + "><x>1</x>";
    TzuXML doc;
    doc.SetTrimData(false);
    ASSERT_TRUE(doc.LoadFromBytes(text));
    EXPECT_FALSE(doc.Unicode());
    ASSERT_EQ(doc.Count(), 2);
    const TzuXMLNode& n = *doc.NodeByIndex(0);
    EXPECT_EQ(std::u16string_view(n.Name()), Cp1250ToUtf16(name));
    EXPECT_EQ(std::u16string_view(n.Attr().AttrByIndex(0)->ValueRAW()), Cp1250ToUtf16(attr));
    EXPECT_EQ(std::u16string_view(n.ValueRAW()), Cp1250ToUtf16(value));
    EXPECT_TRUE(n.HasEndTag());

    // An end tag in other letter case matches through the decoded letters.
    ASSERT_TRUE(doc.LoadFromBytes("<\xBF\xF3\xB3w>1</\xAF\xD3\xA3W>"));
    EXPECT_EQ(Dump(doc), "\xC5\xBC\xC3\xB3\xC5\x82w=1!");
}

TEST(XmlReader, ByteBlocksKeepTheirBytes) {
    // Odd length: the text after the block continues at an odd byte.
    std::string block(
        "\x05\x00\x00\x00"
        "ab\0\xFFz",
        9);
    std::string text = Utf16Bytes("<r><&Profil>", true) + block + Utf16Bytes("</Profil><x>1</x></r>");
    // A file is read in place, as its own byte image, and so are bytes in
    // memory whose units are aligned; bytes at an odd address are copied
    // first. All must read alike, with and without the mark.
    enum Where { Memory, File, OddAddress };
    test::TempDir dir;
    const std::u16string file = PathToU16(dir / "b.xml");
    const auto load = [&](TzuXML& d, const std::string& bytes, Where where, bool force = false) {
        if (where == Memory) return d.LoadFromBytes(bytes, force);
        if (where == OddAddress) {
            const std::string shifted = "?" + bytes;
            return d.LoadFromBytes(std::string_view(shifted).substr(1), force);
        }
        test::WriteFileBytes(dir / "b.xml", bytes);
        return d.LoadFromFile(file, force);
    };
    for (Where fromFile : {Memory, File, OddAddress}) {
        for (bool force : {false, true}) {
            TzuXML doc;
            EXPECT_TRUE(load(doc, force ? text.substr(2) : text, fromFile, force));
            EXPECT_EQ(Dump(doc), "r!(Profil:4<5 bytes>!,x=1!)") << fromFile << force;
            EXPECT_EQ(doc.NodeByPath(u"r\\Profil")->ByteStream().Data(), std::string("ab\0\xFFz", 5));
            EXPECT_EQ(doc.NodeByPath(u"r\\Profil")->ByteStream().Position(), 0);
        }
    }

    struct Case {
        std::string tail;
        const char* tree;
    };
    const Case cases[] = {
        {std::string("\x00\x00\x00\x00", 4) + Utf16Bytes("</b>"), "b:4!"},
        {std::string("\x10\x00\x00\x00xy", 6), "b:4"}, // longer than the text: empty, end reached
        {std::string("\x01\x00", 2), "b:4"},           // no room for the length
        {std::string("\xFF\xFF\xFF\xFF", 4), "b:4"},
    };
    for (const auto& c : cases) {
        for (Where fromFile : {Memory, File, OddAddress}) {
            TzuXML d;
            load(d, Utf16Bytes("<&b>", true) + c.tail, fromFile);
            EXPECT_EQ(Dump(d), c.tree) << fromFile;
        }
    }
}

TEST(XmlReader, ByteBlockInEightBitTextCountsWidenedBytes) {
    // An 8-bit text is read as if widened to UTF-16 first: the length 04 00
    // 00 00 is the image of the two bytes 04 00, and the block the image of
    // "ab".
    TzuXML doc;
    EXPECT_TRUE(doc.LoadFromBytes(std::string("<r><&b>\x04") + '\0' + "ab</b><x>\xBF</x></r>"));
    EXPECT_FALSE(doc.Unicode());
    EXPECT_EQ(Dump(doc), "r!(b:4<4 bytes>!,x=\xC5\xBC!)");
    EXPECT_EQ(doc.NodeByPath(u"r\\b")->ByteStream().Data(), std::string("a\0b\0", 4));
}

// Names and values of every length up to a few blocks of the decoder, all
// ASCII or with one byte above 0x7F at each place: the widening in steps,
// whose last step may overlap the one before, leaves no character out.
TEST(XmlReader, EightBitTextsOfEveryLengthDecodeWhole) {
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t high = 0; high <= length; ++high) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
            if (high < length) text[high] = '\xB9'; // one byte decoded through the code page
            TzuXML doc;
            ASSERT_TRUE(doc.LoadFromBytes("<" + text + " k=\"" + text + "\">" + text + "</" + text + ">"));
            const TzuXMLNode& n = *doc.NodeByIndex(0);
            const std::u16string wide = Cp1250ToUtf16(text);
            ASSERT_EQ(std::u16string_view(n.Name()), wide) << length << " " << high;
            ASSERT_EQ(std::u16string_view(n.Attr().AttrByIndex(0)->ValueRAW()), wide) << length << " " << high;
            ASSERT_EQ(std::u16string_view(n.ValueRAW()), wide) << length << " " << high;
            ASSERT_TRUE(n.HasEndTag());
        }
    }
}

TEST(XmlReader, CallbackSkipsAndCancels) {
    const std::u16string text = u"<?xml v='1'?><r><x/><k><x>1</x><y/></k></r><z/>";
    std::vector<std::string> order;
    TzuXML doc;
    EXPECT_TRUE(doc.LoadFromString(text, true, [&](TzuXMLNode& n, bool& skip, bool& cancel) {
        EXPECT_FALSE(skip);
        EXPECT_FALSE(cancel);
        order.push_back(Utf16ToUtf8(n.Name()));
        skip = SameName(n.Name(), u"X");
    }));
    EXPECT_EQ(Dump(doc), "xml:1[v=1],r!(k!(y)),z");
    EXPECT_EQ(order, (std::vector<std::string>{"xml", "x", "x", "y", "k", "r", "z"}));

    // Cancelling at the info node keeps just it.
    EXPECT_FALSE(
        doc.LoadFromString(text, true, [](TzuXMLNode& n, bool&, bool& cancel) { cancel = n.NodeType() == nSpec; }));
    EXPECT_EQ(Dump(doc), "xml:1[v=1]");

    // Cancelling deep inside frees the unfinished top-level node.
    EXPECT_FALSE(doc.LoadFromString(text, true, [](TzuXMLNode& n, bool&, bool& cancel) { cancel = n.Name() == u"y"; }));
    EXPECT_EQ(Dump(doc), "xml:1[v=1]");

    // A skipped node that cancels is freed and the load stops.
    EXPECT_FALSE(doc.LoadFromString(text, true,
                                    [](TzuXMLNode& n, bool& skip, bool& cancel) { skip = cancel = n.Name() == u"r"; }));
    EXPECT_EQ(Dump(doc), "xml:1[v=1]");

    // Other errors of the callback reach the caller.
    EXPECT_THROW(doc.LoadFromString(text, true, [](TzuXMLNode&, bool&, bool&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
}

// Top-level nodes handed over as they are read: the same nodes and result as
// a whole load, the root keeping only text. Read again from a node's offset
// and stopped at the next node, the text gives just that node, also when
// the node's reading looked past its end ("<!x>" is tested for a CDATA
// section).
// Texts of top-level nodes, for the readings that hand them over.
const char* const kTopLevelTexts[] = {
    "<?xml v='1'?><a x='1'>t<b/></a>  <!-- c -->\r\n<?xml?><p n=\"\">q</p>\r\n",
    "lead <a/>junk<b>1<c>2</c></b>tail",
    "<a/><![CDATA[zz]]><!DOCTYPE x><b k='v'/><!x><y/>",
    "<a>1</a><b></c><d/>", // stops at the wrong end tag
    "<a>za\u017c\u00f3\u0142\u0107</a>\r\n<b><!-- <c> --></b><?p a?>",
    "<a/></><b/>",        // ends at an empty end tag
    "<a>1</a> </x> <b/>", // a stray end tag at the top
    "<a><b>open",
    "<a><!-- --> -- --></a><c>x</c>",
};

TEST(XmlReader, TopLevelNodesHandedOverWithTheirOffsets) {
    for (const char* t : kTopLevelTexts) {
        const std::u16string text = Utf8ToUtf16(t);
        TzuXML whole;
        const bool result = whole.LoadFromString(text);
        std::vector<std::string> expected;
        for (int i = 0; i < whole.Count(); ++i) expected.push_back(Dump(*whole.MainNode().NodeByIndex(i)));

        TzuXML doc;
        std::vector<std::string> handed;
        std::vector<std::size_t> offsets;
        EXPECT_EQ(doc.LoadTopNodesFromString(text,
                                             [&](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
                                                 handed.push_back(Dump(*node));
                                                 offsets.push_back(begin);
                                                 return true;
                                             }),
                  result)
            << t;
        EXPECT_EQ(handed, expected) << t;
        EXPECT_EQ(doc.Count(), 0) << t;
        EXPECT_EQ(doc.MainNode().ValueRAW(), whole.MainNode().ValueRAW()) << t;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            std::vector<std::string> again;
            TzuXML part;
            const bool stopped = !part.LoadTopNodesFromString(std::u16string_view(text).substr(offsets[i]),
                                                              [&](std::unique_ptr<TzuXMLNode> node, std::size_t) {
                                                                  if (!again.empty()) return false;
                                                                  again.push_back(Dump(*node));
                                                                  return true;
                                                              });
            EXPECT_EQ(again, std::vector<std::string>{handed[i]}) << t;
            EXPECT_TRUE(stopped || i + 1 == offsets.size()) << t;
        }
    }
}

// Takes every node handed over as its offset and its dump.
TzuXMLOnTopNode Collect(std::vector<std::string>& out) {
    return [&out](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
        out.push_back(std::to_string(begin) + ":" + Dump(*node));
        return true;
    };
}

// The top-level reading of a text handed over as it grows, `step`
// characters at a time.
template <typename Char>
bool ReadInParts(std::basic_string_view<Char> text, std::size_t step, bool bare, const TzuXMLOnTopNode& onTop) {
    TzuXML doc;
    doc.SetBareBelowTopNodes(bare);
    TzuXMLTopNodeFeed feed(doc, onTop);
    for (std::size_t made = step; made < text.size(); made += step) feed.Read(text.substr(0, made));
    return feed.Finish(text);
}

// A text read as it grows, in parts of every length: the same nodes,
// offsets and result as the whole text's reading, whatever a part's end cuts
// (a name, a comment's end marker, a CDATA test, the text between nodes).
TEST(XmlReader, TopLevelNodesOfAGrowingTextAsOfTheWholeText) {
    for (const char* t : kTopLevelTexts) {
        const std::u16string text = Utf8ToUtf16(t);
        std::vector<std::string> expected;
        TzuXML whole;
        const bool result = whole.LoadTopNodesFromString(text, Collect(expected));
        for (std::size_t step = 1; step <= text.size(); ++step) {
            std::vector<std::string> handed;
            EXPECT_EQ(ReadInParts(std::u16string_view(text), step, false, Collect(handed)), result)
                << t << " in parts of " << step;
            EXPECT_EQ(handed, expected) << t << " in parts of " << step;
        }
    }
}

// What a bare reading keeps of a node read in full: the node itself, and of
// the nodes below it only their kind, end-tag flag and children.
void StripBelow(TzuXMLNode& node) {
    for (int i = 0; i < node.Count(); ++i) {
        TzuXMLNode& child = *node.NodeByIndex(i);
        child.SetName(u"");
        child.SetValueRAW(u"");
        child.SetCData(u"");
        child.Attr().Clear();
        StripBelow(child);
    }
}

// Top-level nodes with the nodes below them bare, from the whole text and
// from a text read as it grows: the same result and offsets as the reading
// in full, the top-level nodes whole, and below them the same structure.
// End tags below the top level are matched against names never kept.
TEST(XmlReader, TopLevelNodesWithBareNodesBelow) {
    std::vector<std::string> texts(std::begin(kTopLevelTexts), std::end(kTopLevelTexts));
    for (const char* t : {
             "<p n='1'>v<a k='x'>1<b>2</b>3</a><A>4</a ><c><![CDATA[d]]><e/></c>w</p>",
             "<p><a><b>1</B></a></p><q/>",                    // end tags in other letter case
             "<p><a><b>1</c></a></p><q/>",                    // a wrong end tag deep down
             "<p><a x='1' y=\"2\"><!-- n --><?i j?></a></p>", // comments and instructions below
             "<p><a><b>1</b>",                                // cut short deep down
             "<p><a b='1></a></p>",                           // an attribute that never ends
             "<p><&b>1</b></p><q/>",                          // a byte block: read in full
         })
        texts.push_back(t);
    for (const std::string& t : texts) {
        const std::u16string text = Utf8ToUtf16(t);
        const bool byteBlock = FindByteBlock(text) != std::u16string_view::npos;
        std::vector<std::string> expected;
        TzuXML whole;
        const bool result =
            whole.LoadTopNodesFromString(text, [&](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
                if (!byteBlock) StripBelow(*node);
                expected.push_back(std::to_string(begin) + ":" + Dump(*node));
                return true;
            });

        std::vector<std::string> handed;
        TzuXML bare;
        bare.SetBareBelowTopNodes(true);
        EXPECT_EQ(bare.LoadTopNodesFromString(text, Collect(handed)), result) << t;
        EXPECT_EQ(handed, expected) << t;

        if (byteBlock) continue; // a part's reading stops at a byte block
        for (std::size_t step = 1; step <= text.size(); ++step) {
            std::vector<std::string> fed;
            EXPECT_EQ(ReadInParts(std::u16string_view(text), step, true, Collect(fed)), result)
                << t << " in parts of " << step;
            EXPECT_EQ(fed, expected) << t << " in parts of " << step;
        }
    }
}

// A text of the code page's characters, read from its Windows-1250 form:
// whole, bare below the top and in parts, it gives exactly what its UTF-16
// form gives, also for names above ASCII matched against end tags of
// another letter case.
TEST(XmlReader, Cp1250TextReadsAsItsUtf16Form) {
    std::vector<std::u16string> texts;
    for (const char* t : kTopLevelTexts) texts.push_back(Utf8ToUtf16(t));
    for (const char16_t* t : {
             u"<p n='\u00e9\u20ac'>\u0142<a k='\u0081'>1<\u0142>2</\u0141></a>\u00a0</p><q/>",
             u"<\u017c><b>1</b ></\u017b ><c/>", // a top-level end tag in another letter case
             u"<p><a><b>1</c></a></p><q/>",
             u"<p><a b='1></a></p>",
         })
        texts.push_back(t);
    for (const std::u16string& text : texts) {
        ASSERT_EQ(FindByteBlock(text), std::u16string_view::npos);
        const std::string narrow = Utf16ToCp1250(text);
        ASSERT_EQ(Cp1250ToUtf16(narrow), text);
        const std::string shown = Utf16ToUtf8(text);
        for (bool bare : {false, true}) {
            std::vector<std::string> expected;
            TzuXML wide;
            wide.SetBareBelowTopNodes(bare);
            const bool result = wide.LoadTopNodesFromString(text, Collect(expected));

            std::vector<std::string> handed;
            TzuXML doc;
            doc.SetBareBelowTopNodes(bare);
            EXPECT_EQ(doc.LoadTopNodesFromCp1250(narrow, Collect(handed)), result) << shown;
            EXPECT_EQ(handed, expected) << shown;
            EXPECT_TRUE(doc.Unicode());

            for (std::size_t step = 1; step <= narrow.size(); ++step) {
                std::vector<std::string> fed;
                EXPECT_EQ(ReadInParts(std::string_view(narrow), step, bare, Collect(fed)), result)
                    << shown << " in parts of " << step;
                EXPECT_EQ(fed, expected) << shown << " in parts of " << step;
            }
        }
    }
}

TEST(XmlReader, OnlyTheInfoNode) {
    TzuXML doc;
    TzuXMLNode* info = doc.LoadInfoFromString(u"<?xml encoding=\"UTF-16\"?><r><a/></r>");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Dump(doc), "xml:1[encoding=UTF-16]");

    test::TempDir dir;
    test::WriteFileBytes(dir / "e.xml", Utf16Bytes("<r k='v'>text<a/></r>", true));
    EXPECT_EQ(doc.LoadInfoFromFile(PathToU16(dir / "e.xml")), nullptr);
    EXPECT_EQ(Dump(doc), "r[k=v]=text");

    TzuMemoryStream s("<?xml v='1'?><r/>");
    ASSERT_NE(doc.LoadInfoFromStream(s), nullptr);
    EXPECT_FALSE(doc.Unicode());
    EXPECT_EQ(doc.LoadInfoFromString(u"<xml/>"), nullptr); // an element is not the info node
}

TEST(XmlReader, HostileNestingGivesACleanFalse) {
    // A million levels must neither recurse a million times nor crash.
    std::u16string deep;
    for (int i = 0; i < 1000000; ++i) deep += u"<a>";
    TzuXML doc;
    EXPECT_FALSE(doc.LoadFromString(deep));
    EXPECT_GT(doc.Count(), 0);
    deep.clear();
    for (int i = 0; i < 30000; ++i) deep += u"<a><b></a>";
    doc.SetAllowNoEndTag(true);
    EXPECT_TRUE(doc.LoadFromString(deep)); // flat: every b is closed by its a
    EXPECT_EQ(doc.Count(), 30000);

    // Exactly MaxDepth levels still load.
    std::u16string ok;
    for (int i = 0; i < TzuXML::MaxDepth; ++i) ok += u"<a>";
    EXPECT_TRUE(doc.LoadFromString(ok));
}

} // namespace
} // namespace velmora
