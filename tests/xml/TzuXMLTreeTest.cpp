// Tree operations: lookups, creation, paths, attribute matches, moves, copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "XmlTestUtil.h"
#include "xml/TzuXMLNodePool.h"

namespace velmora {
namespace {

using test::DecimalSeparatorScope;
using test::Dump;

// Children names of a node, for order checks.
std::string Names(const TzuXMLNode& node) {
    std::string out;
    for (int i = 0; i < node.Count(); ++i) out += Utf16ToUtf8(node.NodeByIndex(i)->Name());
    return out;
}

TEST(XmlTree, ByNameCreatesOnceAndIgnoresCase) {
    TzuXMLNode node;
    TzuXMLNode& a = node.ByName(u"a");
    EXPECT_EQ(&node.ByName(u"A"), &a);
    EXPECT_EQ(node.Count(), 1);
    // Polish letters match across case too.
    TzuXMLNode& z = node[u"\u017Car"];
    EXPECT_EQ(&node[u"\u017BAR"], &z);
    EXPECT_EQ(node.Count(), 2);
}

TEST(XmlTree, NodeByNameWithOccurrenceCreatesOneNode) {
    TzuXMLNode node;
    node.Append(u"x");
    TzuXMLNode* created = node.NodeByName(u"x", 2, true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(node.Count(), 2);
    EXPECT_EQ(node.NodeByIndex(1), created);
    EXPECT_EQ(node.NodeByName(u"x", 1, false), created);
    EXPECT_EQ(node.NodeByName(u"x", 2, false), nullptr);
    EXPECT_EQ(node.NodeByName(u"y"), nullptr);
    EXPECT_EQ(node.Count(), 2);
}

TEST(XmlTree, FindIndexChecksKindOnlyWhenAsked) {
    TzuXMLNode node;
    node.Append(u"xml");
    node.Append(u"xml", nSpec);
    EXPECT_EQ(node.FindIndex(u"xml", 0, nSpec, true), 1);
    EXPECT_EQ(node.FindIndex(u"XML", 0, nSpec, false), 0);
    EXPECT_EQ(node.FindIndex(u"xml", 1, nNormal, false), 1);
    EXPECT_EQ(node.FindIndex(u"xml", 1, nSpec, true), -1);
    EXPECT_EQ(node.FindIndex(node.NodeByIndex(1)), 1);
    TzuXMLNode stranger;
    EXPECT_EQ(node.FindIndex(&stranger), -1);
}

TEST(XmlTree, ValuesAreStoredEscaped) {
    TzuXMLNode node(u"n");
    node.SetValue(u"<&\"");
    EXPECT_EQ(node.ValueRAW(), u"&lt;&amp;&quot;");
    EXPECT_EQ(node.Value(), u"<&\"");
    node.SetValue(u"&apos;");
    EXPECT_EQ(node.ValueRAW(), u"&amp;apos;");
    EXPECT_EQ(node.Value(), u"&apos;");
    node.SetValue(u"a\r\nb");
    EXPECT_EQ(node.ValueRAW(), u"a&#13;&#10;b");
    EXPECT_EQ(node.Value(), u"a\r\nb");
}

TEST(XmlTree, TypedValuesAndDefaults) {
    DecimalSeparatorScope comma(u',');
    TzuXMLNode node;
    node.Append(u"b", true);
    node.Append(u"i", 42);
    node.Append(u"f", 3.5);
    node.Append(u"s", u"a<b");
    node.Append(u"e", u"");
    EXPECT_EQ(node.NodeByName(u"f")->ValueRAW(), u"3,5");
    EXPECT_EQ(node.NodeByName(u"b")->ValueRAW(), u"T");
    EXPECT_TRUE(node.NodeValueDf(u"b", false));
    EXPECT_EQ(node.NodeValueDf(u"i", 0), 42);
    EXPECT_DOUBLE_EQ(node.NodeValueDf(u"f", 0.0), 3.5);
    EXPECT_EQ(node.NodeValueDf(u"s", u"df"), u"a<b");
    EXPECT_EQ(node.NodeValueDf(u"e", u"df"), u""); // present but empty: not the default
    EXPECT_EQ(node.NodeValueDf(u"missing", u"df"), u"df");
    EXPECT_EQ(node.NodeValueDf(u"missing", 7), 7);
    EXPECT_EQ(node.NodeValueDf(u"s", 7), 7); // unusable text
    EXPECT_EQ(node.Count(), 5);              // lookups never create

    TzuXMLAttrs& attrs = node.Attr();
    attrs.Append(u"n", -5);
    attrs.Append(u"t", u"x&y");
    attrs.Append(u"n", 6);
    EXPECT_EQ(attrs.AttrValueDf(u"N", 0), -5); // the first of that name
    EXPECT_EQ(attrs.AttrByName(u"n", 1, false)->ValueInt(), 6);
    EXPECT_EQ(attrs.AttrValueDf(u"t", u""), u"x&y");
    EXPECT_EQ(attrs.FindAttr(u"t")->ValueRAW(), u"x&amp;y");
    EXPECT_TRUE(attrs.AttrValueDf(u"missing", true));
    // Creation by occurrence appends exactly one.
    attrs.AttrByName(u"n", 5, true);
    EXPECT_EQ(attrs.Count(), 4);
    attrs.DeleteByName(u"N");
    EXPECT_EQ(attrs.AttrValueDf(u"n", 0), 6);
    attrs.Delete(99);
    attrs.Delete(-1);
    EXPECT_EQ(attrs.Count(), 3);
}

TEST(XmlTree, NodeByPath) {
    struct Case {
        const char16_t* path;
        const char* found; // Value of the node found, "" for null
    };
    TzuXMLNode root;
    TzuXMLNode* a = root.Append(u"a", u"a0");
    a->Append(u"b", u"b0");
    a->Append(u"b", u"b1");
    a->Append(u"b", u"b2")->Append(u"c", u"c0");
    root.Append(u"a", u"a1");
    root.Append(u"", u"nameless");
    const Case cases[] = {
        {u"a", "a0"},      {u"A\\b>2\\C", "c0"}, {u"a\\b>1", "b1"}, {u"a>1", "a1"},    {u"a\\", "a0"},
        {u"a\\b>x", "b0"}, {u"a>1\\b", ""},      {u"a\\b>3", ""},   {u"", "nameless"}, {u"q", ""},
    };
    for (const auto& c : cases) {
        TzuXMLNode* n = root.NodeByPath(c.path, false);
        EXPECT_EQ(n ? Utf16ToUtf8(n->Value()) : "", c.found) << Utf16ToUtf8(c.path);
    }
    EXPECT_EQ(Names(root), "aa");

    // Creation appends one node per missing step, not one per occurrence.
    TzuXMLNode* made = root.NodeByPath(u"a>5\\x\\y", true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Dump(*root.NodeByIndex(3)), "a(x(y))");
    EXPECT_EQ(root.Count(), 4);
    EXPECT_EQ(root.NodeByPath(u"a\\b>1\\new", true)->Name(), u"new");
    EXPECT_EQ(a->NodeByIndex(1)->Count(), 1);
}

TEST(XmlTree, NodeByAttrMatchesAllPairs) {
    TzuXMLNode root;
    TzuXMLNode* f1 = root.Append(u"file");
    f1->Attr().Append(u"name", u"A.exe");
    f1->Attr().Append(u"ver", u"1");
    TzuXMLNode* f2 = root.Append(u"FILE");
    f2->Attr().Append(u"name", u"b&c");
    f2->Attr().Append(u"name", u"B.exe"); // any attribute of that name may match

    EXPECT_EQ(root.NodeByAttr(u"file", {u"NAME"}, {u"a.EXE"}), f1);
    EXPECT_EQ(root.NodeByAttr(u"file", {u"name", u"ver"}, {u"a.exe", u"1"}), f1);
    EXPECT_EQ(root.NodeByAttr(u"file", {u"name", u"ver"}, {u"a.exe", u"2"}), nullptr);
    EXPECT_EQ(root.NodeByAttr(u"file", {u"name"}, {u"b.exe"}), f2);
    EXPECT_EQ(root.NodeByAttr(u"file", {u"name"}, {u"B&C"}), f2); // compared unescaped
    EXPECT_EQ(root.NodeByAttr(u"file", {}, {}), f1);

    // Arrays of different length: null, and nothing is created.
    EXPECT_EQ(root.NodeByAttr(u"file", {u"name"}, {u"x", u"y"}, true), nullptr);
    EXPECT_EQ(root.Count(), 2);

    TzuXMLNode* created = root.NodeByAttr(u"file", {u"name", u"ver"}, {u"<new>", u"3"}, true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Dump(*created), "file[name=&lt;new&gt; ver=3]");
    EXPECT_EQ(root.Count(), 3);
}

TEST(XmlTree, FindNodeTriesChildrenBeforeGrandchildren) {
    TzuXMLNode root;
    TzuXMLNode* first = root.Append(u"p");
    TzuXMLNode* deep = first->Append(u"q")->Append(u"t", u"deep");
    deep->Attr().Append(u"k", u"v");
    TzuXMLNode* second = root.Append(u"p");
    TzuXMLNode* shallow = second->Append(u"t", u"shallow");
    shallow->Attr().Append(u"k", u"v");

    EXPECT_EQ(root.FindNode(u"t", {u"k"}, {u"v"}, false), nullptr);
    // The first child's whole subtree is searched before the second child.
    EXPECT_EQ(root.FindNode(u"t", {u"k"}, {u"v"}, true), deep);
    EXPECT_EQ(first->FindNode(u"q", {}, {}, true)->Name(), u"q");
    EXPECT_EQ(second->FindNode(u"t", {u"k"}, {u"v"}, true), shallow);
}

TEST(XmlTree, MoveToIndexExchangeDelete) {
    struct Case {
        int child;
        int dest;
        const char* order;
    };
    const Case cases[] = {
        {3, 0, "cabx"}, {0, 3, "bxca"}, {1, 2, "axbc"}, {2, 2, "abxc"}, {1, 4, "abxc"}, {1, -1, "abxc"},
    };
    for (const auto& c : cases) {
        TzuXMLNode node;
        for (auto name : {u"a", u"b", u"x", u"c"}) node.Append(name);
        node.MoveToIndex(node.NodeByIndex(c.child), c.dest);
        EXPECT_EQ(Names(node), c.order) << c.child << " -> " << c.dest;
    }
    TzuXMLNode node;
    for (auto name : {u"a", u"b", u"c"}) node.Append(name);
    TzuXMLNode stranger(u"s");
    node.MoveToIndex(&stranger, 0);
    node.Exchange(0, 2);
    EXPECT_EQ(Names(node), "cba");
    node.Exchange(0, 3);
    node.Delete(3);
    node.Delete(-1);
    EXPECT_EQ(Names(node), "cba");
    node.DeleteByName(u"B");
    EXPECT_EQ(Names(node), "ca");
    EXPECT_EQ(node.NodeByIndex(2), nullptr);
    EXPECT_EQ(node.NodeByIndex(-1), nullptr);
}

// Loaded nodes and their attributes come from their document's pool; taken
// out, they must stay valid after the document is gone, in another document
// and after it too.
TEST(XmlTree, ExtractedNodesOutliveTheirDocument) {
    auto target = std::make_unique<TzuXML>();
    std::unique_ptr<TzuXMLNode> kept;
    {
        TzuXML source;
        ASSERT_TRUE(source.LoadFromString(u"<a k=\"1\"><b>x</b></a><c/><d>y</d>"));
        EXPECT_EQ(source.MainNode().Extract(3), nullptr);
        EXPECT_EQ(source.MainNode().Extract(-1), nullptr);
        target->Add(source.MainNode().Extract(1));
        kept = source.MainNode().Extract(0);
        EXPECT_EQ(Names(source.MainNode()), "d");
        // A second load reuses the blocks of freed nodes only.
        ASSERT_TRUE(source.LoadFromString(u"<e><f/><g/></e>"));
        EXPECT_EQ(Dump(*source.NodeByIndex(0), false), "e(f,g)");
    }
    EXPECT_EQ(Dump(*kept, false), "a[k=1](b=x)");
    EXPECT_EQ(Dump(*target->NodeByIndex(0), false), "c");
    target.reset();
    kept->Append(u"later");
    EXPECT_EQ(Dump(*kept, false), "a[k=1](b=x,later)");
    // Attributes the reader made and attributes made by hand share a list
    // and each goes back to where it came from.
    kept->Attr().Append(u"m", u"2");
    kept->Attr().Delete(0);
    kept->Attr().Append(u"n", u"3");
    EXPECT_EQ(Dump(*kept, false), "a[m=2 n=3](b=x,later)");
    kept.reset();
}

// The arena of a loaded document's texts and lists: each piece aligned as
// asked and apart from the others, pieces larger than a block included, and
// room again after Release.
TEST(XmlArena, PiecesAreAlignedAndApart) {
    TzuXMLArena arena;
    const std::pair<std::size_t, std::size_t> pieces[] = {{0, 1},   {1, 1},       {24, 8},   {3, 2},
                                                          {40, 64}, {100000, 16}, {5000, 8}, {8, 8}};
    for (int round = 0; round < 2; ++round) {
        std::vector<std::pair<unsigned char*, std::size_t>> got;
        for (const auto& [size, alignment] : pieces) {
            auto* p = static_cast<unsigned char*>(arena.Allocate(size, alignment));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << size;
            std::memset(p, static_cast<int>(got.size()), size);
            got.emplace_back(p, size);
        }
        for (std::size_t i = 0; i < got.size(); ++i)
            for (std::size_t k = 0; k < got[i].second; ++k) ASSERT_EQ(got[i].first[k], i) << i;
        arena.Release();
    }
}

// The tree's texts, in an arena and on the heap: parts of a text given back
// to it, growth, and the NUL behind every text.
TEST(XmlString, OwnTextsInAnArenaAndOnTheHeap) {
    TzuXMLArena arena;
    for (TzuXMLArena* where : {&arena, static_cast<TzuXMLArena*>(nullptr)}) {
        TzuXMLString s(where);
        auto check = [&](std::u16string_view want) {
            EXPECT_EQ(s.view(), want);
            EXPECT_EQ(s.data()[s.size()], u'\0');
        };
        check(u"");
        s.clear();
        s.append(u"");
        check(u"");
        s.assign(u"profile");
        check(u"profile");
        s.assign(s.view().substr(3)); // a part of itself, in place
        check(u"file");
        s.append(s.view()); // itself, past its room
        check(u"filefile");
        for (int i = 0; i < 10; ++i) s.append(u"0123456789");
        EXPECT_EQ(s.size(), 108u);
        EXPECT_EQ(s.view().substr(100), u"23456789");
        s.assign(std::u16string(300, u'x'));
        check(std::u16string(300, u'x'));
        std::copy_n(u"abc", 3, s.Overwrite(3));
        check(u"abc");
        std::copy_n(u"de", 2, s.Extend(2));
        check(u"abcde");
        EXPECT_EQ(s.Extend(0), s.data() + 5);
        TzuXMLString copy(s); // on the heap, whatever the source
        s.assign(u"changed");
        EXPECT_EQ(copy, u"abcde");
        copy = s;
        EXPECT_EQ(copy, u"changed");
        s.assign(u"");
        check(u"");
        EXPECT_EQ(s.Overwrite(0), s.data());
        check(u"");
    }
}

TEST(XmlTree, AssignIsADeepCopyThatKeepsIdentity) {
    TzuXMLNode src(u"src", nByteData);
    src.Attr().Append(u"a", u"1");
    src.SetValue(u"v&");
    src.SetCData(u"<cd>");
    src.ByteStream().Assign(std::string_view("\x01\x02\x03", 3));
    src.Append(u"child", u"c")->Append(u"grand");
    src.SetHasEndTag(true);
    src.Tag = 7;

    TzuXMLNode dst(u"old");
    dst.Append(u"gone");
    dst.Tag = 3;
    TzuXMLNode* identity = &dst;
    dst.Assign(src);
    EXPECT_EQ(&dst, identity);
    EXPECT_EQ(Dump(dst), Dump(src));
    EXPECT_EQ(dst.ByteStream().Data(), src.ByteStream().Data());
    EXPECT_EQ(dst.Tag, 3);
    // Separate objects: changing the copy leaves the source.
    dst.NodeByIndex(0)->SetValue(u"changed");
    EXPECT_EQ(src.NodeByIndex(0)->Value(), u"c");

    // An empty source stream empties the target's.
    TzuXMLNode plain(u"plain");
    dst.Assign(plain);
    EXPECT_TRUE(dst.ByteStream().Empty());
    EXPECT_EQ(Dump(dst), "plain");

    // A node of the target's own subtree as source: clearing the target
    // must not free the source before it is copied.
    TzuXMLNode outer(u"outer");
    TzuXMLNode* inner = outer.Append(u"mid")->Append(u"inner", u"v");
    inner->Attr().Append(u"k", u"1");
    inner->Append(u"leaf");
    outer.Assign(*inner);
    EXPECT_EQ(Dump(outer), "inner[k=1]=v(leaf)");
}

TEST(XmlTree, ClearKeepsNameKindCDataAndStream) {
    TzuXMLNode node(u"n", nOutputXMLRawData);
    node.SetValue(u"v");
    node.SetCData(u"cd");
    node.Attr().Append(u"a", u"1");
    node.ByteStream().Assign(std::string_view("xy"));
    node.Append(u"c");
    node.SetHasEndTag(true);
    node.Clear();
    EXPECT_EQ(Dump(node), "n:5{cd}<2 bytes>!");
}

TEST(XmlTree, DocumentInfoNodeAndSettings) {
    TzuXML doc;
    EXPECT_TRUE(doc.MainNode().HasEndTag());
    doc.Append(u"xml"); // an element of that name is not the info node
    TzuXMLNode& info = doc.AddInfoNode();
    EXPECT_EQ(info.NodeType(), nSpec);
    EXPECT_EQ(doc.FindIndex(u"xml"), 0);
    EXPECT_EQ(doc.MainNode().FindIndex(&info), 1);
    doc.InfoNode(u"version").SetValue(u"1.0");
    EXPECT_EQ(&doc.AddInfoNode(), &info);
    EXPECT_EQ(Dump(doc), "xml,xml:1[version=1.0]");

    TzuXML small(true);
    EXPECT_EQ(small.IndentStr(), u"");
    EXPECT_EQ(small.NewLineStr(), u"");
    EXPECT_FALSE(small.BuildConfig().AddInfoNode);
    TzuXMLBuildConfig defaults;
    EXPECT_EQ(doc.BuildConfig(), defaults);
    EXPECT_EQ(defaults.IndentStr, u"\t");
    EXPECT_EQ(defaults.NewLineStr, u"\r\n");
    doc.Clear();
    EXPECT_EQ(doc.Count(), 0);
    EXPECT_EQ(doc.BuildConfig(), defaults);
}

} // namespace
} // namespace velmora
