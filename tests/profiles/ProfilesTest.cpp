// The profile list: registry import and export, profile files, the backup.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/RegFileStore.h"
#include "profiles/ProfilesTestSupport.h"
#include "profiles/TRegistryHelper.h"
#include "profiles/TS3DProfile.h"
#include "profiles/TWczesnyImport.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace velmora::profiles_test;

// Import starts a new profile at such a declaration, so the tests put one before each text that is
// to stand alone. It is 21 characters and a line feed.
const std::u16string kDecl = u"<?xml version=\"1.0\"?>\n";

// `gcode`: the length of a starting script, which makes a profile as long
// as real ones get.
std::u16string ProfileText(std::u16string_view name, std::u16string_view material, std::size_t gcode = 0) {
    // A length of 0 leaves the script element out altogether instead of writing an empty one,
    // which would count as a child of its own.
    const std::u16string script =
        gcode ? u"  <startingGcode>" + std::u16string(gcode, u'G') + u"</startingGcode>\n" : u"";
    // Name and material are put in as they are. A test that needs a quote or an ampersand has to
    // pass it already escaped.
    return kDecl + u"<profile name=\"" + std::u16string(name) +
           u"\" version=\"2020-01-01 00:00:00\">\n  <printMaterial>" + std::u16string(material) +
           u"</printMaterial>\n" + script + u"</profile>\n";
}

std::vector<std::u16string> Names(const TS3DProfile& list) {
    std::vector<std::u16string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]->Nazwa());
    return names;
}

// ---------------------------------------------------------------------------
// Registry import

TEST(ImportujZRejestru, OneProfilePerDeclarationInOrder) {
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    WriteContents(store, {ProfileText(u"Alpha", u"PLA"), ProfileText(u"Beta", u"PETG"), ProfileText(u"Gamma", u"ABS")});

    TS3DProfile list;
    list.ImportujZRejestru(store);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"Alpha", u"Beta", u"Gamma"}));
    for (int i = 0; i < list.Count(); ++i) {
        const TzuXML& xml = list[i]->Xml();
        // The two nodes are the declaration that opened the profile and the profile element. The
        // checks below take them by index, hence the stop on another count.
        ASSERT_EQ(xml.Count(), 2);
        EXPECT_EQ(xml.NodeByIndex(0)->NodeType(), nSpec);
        EXPECT_EQ(xml.NodeByIndex(1)->Name(), u"profile");
        // Fresh profiles carry the default writer settings, but keep empty
        // elements and attributes.
        TzuXMLBuildConfig expected;
        expected.SaveEmptyNode = true;
        expected.SaveEmptyAttr = true;
        EXPECT_EQ(xml.BuildConfig(), expected);
    }
    EXPECT_EQ(list[1]->Xml().NodeByIndex(1)->NodeValueStrDf(u"printMaterial", u""), u"PETG");
}

TEST(ImportujZRejestru, ProfilesAreDelimitedByDeclarationsNotByStrings) {
    // nodeCounts holds the nodes at the top of each resulting profile, the declaration included.
    // It shows where a text went that gave no profile of its own.
    struct Case {
        const char* what;
        std::vector<std::u16string> texts;
        std::vector<std::u16string> names;
        std::vector<int> nodeCounts;
    };
    // In the first case B is taken in by A, whose nodes are then the declaration and two elements,
    // 3 in all, while the name stays that of the first. In the second, the lost element has
    // nothing before it to join, but the comment after it opens a nameless profile with one node.
    const std::vector<Case> cases = {
        {"a text without declaration joins the profile before it",
         {ProfileText(u"A", u"x"), u"<profile name=\"B\"/>", ProfileText(u"C", u"y")},
         {u"A", u"C"},
         {3, 2}},
        {"nodes before the first declaration are dropped",
         {u"<profile name=\"Lost\"/>\n<!-- note -->", ProfileText(u"A", u"x")},
         {u"", u"A"},
         {1, 2}},
        {"several declarations in one string",
         {ProfileText(u"A", u"x") + ProfileText(u"B", u"y")},
         {u"A", u"B"},
         {2, 2}},
        {"nothing but elements", {u"<profile name=\"A\"/>"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        platform::RegFileStore store(dir / "r.reg");
        WriteContents(store, c.texts);
        TS3DProfile list;
        list.ImportujZRejestru(store);
        EXPECT_EQ(Names(list), c.names);
        std::vector<int> counts;
        for (int i = 0; i < list.Count(); ++i) counts.push_back(list[i]->Xml().Count());
        EXPECT_EQ(counts, c.nodeCounts);
    }
}

// An imported profile keeps its part of the texts and reads it when first
// used. Its name (before and after), what the backup writes of it, and its
// tree are those of the texts read as one document and cut at every node
// that is not an element, whatever lies between the nodes.
TEST(ImportujZRejestru, ProfilesReadWhenUsedAreTheNodesOfOneReading) {
    // Each inner list is the content of one store. Between them they put text, CDATA, comments,
    // processing instructions and document types before, between and after the elements, with both
    // kinds of quotes and with end tags in another letter case.
    const std::vector<std::vector<std::u16string>> stores = {
        {kDecl + u"lead <profile name='A'>a</profile> tail", kDecl + u"<![CDATA[c]]><profile name='B'/>\n<x>1</x>"},
        {u"<!-- before --><profile name='Lost'/>", u"<?profile name=\"S\"?><Profile name=\"E\"/>",
         kDecl + u"<x/>" + kDecl + u"<profile name=\"za\u017c\u00f3\u0142\u0107\"/>"},
        {ProfileText(u"A", u"x"), u"<profile name=\"B\"/>", kDecl + u"<!DOCTYPE p><profile name='&amp;'>  </profile>"},
        {kDecl + u"<profile name='A'/><!x>", u"<!-- c -->", kDecl + u"<profile name='B'/>"},
        // Letters of the code page, kept in it; one it cannot hold in the
        // last text, from which the texts are kept in UTF-16.
        {kDecl + u"<profile name='\u0141\u00f3d\u017a'><\u0105>\u20ac</\u0104></profile>",
         kDecl + u"<profile name='\u00e9\u0081'/>"},
        {kDecl + u"<profile name='\u0141\u00f3d\u017a'><\u0105>\u20ac</\u0104></profile>",
         kDecl + u"<profile name='\u4e2d'><a>\u00ff</A></profile>"},
    };
    for (const auto& texts : stores) {
        SCOPED_TRACE(Utf16ToUtf8(texts[0]));
        test::TempDir dir;
        platform::RegFileStore store(dir / "r.reg");
        WriteContents(store, texts);
        TS3DProfile list;
        list.ImportujZRejestru(store);

        std::u16string joined;
        // The texts are joined with a line end after each, to be read as the one document that the
        // import has to agree with.
        for (const auto& t : texts) joined += t + u"\r\n";
        TzuXML whole(false);
        whole.LoadFromString(joined, true);
        std::vector<std::unique_ptr<TS3DProfil>> expected;
        // Builds the expected list by the plain rule: a node that is not an element opens a
        // profile, and elements go to the last one opened. Elements before the first opening have
        // nowhere to go and are passed over. The nodes are copied, because `whole` keeps its own.
        for (int i = 0; i < whole.Count(); ++i) {
            const TzuXMLNode& node = *whole.MainNode().NodeByIndex(i);
            if (node.NodeType() != nNormal) expected.push_back(std::make_unique<TS3DProfil>());
            if (expected.empty()) continue;
            auto copy = std::make_unique<TzuXMLNode>();
            copy->Assign(node);
            expected.back()->Xml().Add(std::move(copy));
        }
        ASSERT_EQ(list.Count(), static_cast<int>(expected.size()));
        EXPECT_TRUE(list.Uszkodzone().empty());
        for (int i = 0; i < list.Count(); ++i) {
            const TS3DProfil& profil = *list[i];
            const TS3DProfil& oczekiwany = *expected[static_cast<std::size_t>(i)];
            // The order of these checks matters. The name and the unchanged image are asked for
            // before Xml(), so that they are tried on a profile whose tree nobody has used yet;
            // the name is asked for again once the tree exists.
            EXPECT_EQ(profil.Nazwa(), oczekiwany.Nazwa());
            TzuMemoryStream backup, expectedBackup;
            profil.ZapiszBezZmian(backup);
            oczekiwany.ZapiszBezZmian(expectedBackup);
            EXPECT_EQ(backup.Data(), expectedBackup.Data());
            ExpectSameTree(profil.Xml(), oczekiwany.Xml());
            EXPECT_EQ(profil.Nazwa(), oczekiwany.Nazwa());
        }
    }
}

TEST(ImportujZRejestru, MissingKeyValueOrNamesGiveNoError) {
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    TS3DProfile list;
    // The list starts with a profile in it, so a count of 0 shows that the import emptied it and
    // did not just add nothing.
    list.Add(std::make_unique<TS3DProfil>());
    list.ImportujZRejestru(store); // no file at all
    EXPECT_EQ(list.Count(), 0);

    // Key without the value; then garbage and a wrong type in the names value.
    auto key = store.CreateKey(kKluczS3D);
    list.Add(std::make_unique<TS3DProfil>());
    list.ImportujZRejestru(store);
    EXPECT_EQ(list.Count(), 0);

    WriteContents(store, {ProfileText(u"A", u"x")});
    // Four bytes of a number stand where the names should be. The names value is of use for naming
    // damaged profiles; the whole ones take their names from their own texts and are read all the
    // same.
    const std::vector<std::uint8_t> dword{1, 0, 0, 0};
    key->WriteValue(kWartoscNazwy, platform::RegDword, dword.data(), dword.size());
    list.ImportujZRejestru(store);
    EXPECT_EQ(Names(list), std::vector<std::u16string>{u"A"});
}

TEST(ImportujZRejestru, ValueOfTextTypeRaisesAndLeavesTheListEmpty) {
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    auto key = store.CreateKey(kKluczS3D);
    // The text carries its closing NUL, as a registry string does, and its size is given in bytes,
    // two for each character. Nothing but the type is wrong with this value.
    const std::u16string text = ProfileText(u"A", u"x") + u'\0';
    ASSERT_TRUE(key->WriteValue(kWartoscProfile, platform::RegString,
                                reinterpret_cast<const std::uint8_t*>(text.data()), text.size() * 2));
    TS3DProfile list;
    list.Add(std::make_unique<TS3DProfil>());
    // The error comes after the old content has gone: the list is empty and does not keep its
    // former profile.
    EXPECT_THROW(list.ImportujZRejestru(store), Error);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ImportujZRejestru, RegeditExportOpensDirectly) {
    test::TempDir dir;
    const fs::path file = dir / "s3d.reg";
    // The store is opened on a copy, so that nothing done to it can reach the shared test data.
    test::WriteFileBytes(file, test::ReadFileBytes(test::DataFile("profiles/regedit_export.reg")));
    platform::RegFileStore store(file);
    TS3DProfile list;
    list.ImportujZRejestru(store);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"Alpha", u"Beta & \u0104\u0119"}));
}

void ExpectDamagedTextsNamedAndWholeOnesInPlace(std::size_t gcode) {
    const std::vector<std::u16string> good = {ProfileText(u"A", u"PLA", gcode), ProfileText(u"B", u"PETG", gcode),
                                              ProfileText(u"C", u"ABS", gcode), ProfileText(u"D", u"TPU", gcode)};
    const std::vector<std::u16string> names = {u"A", u"B", u"C", u"D"};
    TS3DProfile clean;
    {
        test::TempDir dir;
        platform::RegFileStore store(dir / "clean.reg");
        // These four whole texts are imported once as the reference. The trees of the whole
        // profiles in each case below are compared with them by position.
        WriteContents(store, good);
        // Read afresh from its file, the store hands the texts over in pieces.
        platform::RegFileStore file(dir / "clean.reg");
        clean.ImportujZRejestru(file);
    }
    // `at` is the position of the text that is replaced, and `damaged` says whether the import
    // must report it. `namesValue` is true unless a case says otherwise, so the shorter rows have
    // the names value.
    struct Case {
        const char* what;
        int at;
        std::u16string text;
        bool damaged;
        bool namesValue = true;
    };
    // The first case ends after "PE" of "PETG". The one without a names value keeps 40 characters:
    // 22 of the declaration line and 18 of the start tag, which thus breaks off after the name
    // attribute.
    const std::vector<Case> cases = {
        {"cut short", 1, good[1].substr(0, good[1].find(u"PETG") + 2), true},
        {"element not closed", 3, kDecl + u"<profile name=\"D\">\n  <printMaterial>TPU</printMaterial>\n", true},
        {"an attribute that is not XML", 0, kDecl + u"<profile name=\"A\" version=2020>\n</profile>\n", true},
        {"cut inside the last start tag", 3, kDecl + u"<profile name=\"D\" vers", true},
        {"cut short, no names value", 2, good[2].substr(0, 40), true, false},
        // It joins the profile before it in one document, so fewer profiles
        // come out than names are listed.
        {"a text without its declaration", 2, good[2].substr(kDecl.size()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        platform::RegFileStore store(dir / "r.reg");
        std::vector<std::u16string> texts = good;
        texts[c.at] = c.text;
        WriteContents(store, texts);
        // The names are listed for all four texts, the damaged one included, since its own text
        // may no longer tell its name.
        if (c.namesValue) {
            auto key = store.CreateKey(kKluczS3D);
            ASSERT_TRUE(TRegistryHelper(*key).WriteMultiString(kWartoscNazwy, names));
        }

        TS3DProfile list;
        // The store is a temporary and is gone when the statement ends. The profiles, which are
        // read when first used, must not depend on it afterwards.
        list.ImportujZRejestru(*std::make_unique<platform::RegFileStore>(dir / "r.reg"));
        std::vector<std::u16string> expected = names;
        if (c.damaged) expected.erase(expected.begin() + c.at);
        EXPECT_EQ(Names(list), expected);
        // A damaged profile is reported by its position among the stored texts and by the name
        // listed at that position. A cut second text gives {1, "B"} although the list itself then
        // holds A, C and D. Without the names value the name is empty, even where the damaged text
        // still shows it.
        const std::vector<TUszkodzonyProfil> damaged = {{c.at, c.namesValue ? names[c.at] : u""}};
        EXPECT_EQ(list.Uszkodzone(), c.damaged ? damaged : std::vector<TUszkodzonyProfil>{});
        for (int i = 0, j = 0; i < 4; ++i) {
            if (i == c.at) {
                j += c.damaged ? 0 : 1;
                continue;
            }
            ExpectSameTree(list[j++]->Xml(), clean[i]->Xml());
        }

        // The export writes the list as it is; then nothing is missing.
        ASSERT_TRUE(list.EksportujDoRejestru(store));
        EXPECT_TRUE(list.Uszkodzone().empty());
        TS3DProfile again;
        again.ImportujZRejestru(store);
        EXPECT_EQ(Names(again), expected);
        EXPECT_TRUE(again.Uszkodzone().empty());
    }

    // Clearing the list forgets them too.
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    // The second text never closes its element and there is no names value. This gives one damaged
    // entry to be forgotten.
    WriteContents(store, {good[0], kDecl + u"<profile name=\"X\">"});
    TS3DProfile list;
    list.ImportujZRejestru(store);
    EXPECT_EQ(list.Uszkodzone().size(), 1u);
    list.Clear();
    EXPECT_TRUE(list.Uszkodzone().empty());
}

// Long profiles are read while the store is still joining them, in several
// parts; short ones at once.
TEST(ImportujZRejestru, DamagedTextsAreNamedAndTheWholeOnesStayInPlace) {
    // With 150000 letters in the script a profile takes about 300 KB in UTF-16, so the four of
    // them make a store of more than a megabyte.
    for (const std::size_t gcode : {std::size_t{0}, std::size_t{150000}}) {
        SCOPED_TRACE(gcode);
        ExpectDamagedTextsNamedAndWholeOnesInPlace(gcode);
    }
}

// The early read counts only while the store is what it read: whatever
// happens to the store after the read began, the profiles it gives are
// those an import now gives, or none.
TEST(TWczesnyImport, GivesTheProfilesOnlyWhileTheStoreIsUnchanged) {
    // The second text is not closed. The early read must therefore hand over its report of damaged
    // profiles too, and not just the whole ones.
    const std::vector<std::u16string> first{ProfileText(u"A", u"x"), kDecl + u"<profile name=\"B\">",
                                            ProfileText(u"C", u"y")};
    // `sameChoice` tells whether the list is asked for with the store that was read, and `given`
    // whether a list comes back. A file whose time alone changed is refused although its content
    // is the same: the comparison goes by the stamp, not by the text.
    const struct {
        const char* what;
        bool stored;                                     // a store at the start
        std::function<void(const fs::path&)> afterwards; // the store's file
        bool sameChoice = true;
        bool given = true;
    } cases[] = {
        {"unchanged", true, [](const fs::path&) {}},
        {"missing and still missing", false, [](const fs::path&) {}},
        {"rewritten", true,
         [](const fs::path& file) {
             platform::RegFileStore store(file);
             WriteContents(store, {ProfileText(u"Z", u"z")});
             // A write in the same tick of the file's clock must not pass
             // for no change; the size differs here anyway.
             fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
         },
         true, false},
        {"touched", true,
         [](const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(5)); },
         true, false},
        {"removed", true, [](const fs::path& file) { fs::remove(file); }, true, false},
        {"made", false, [](const fs::path& file) { test::WriteFileBytes(file, ""); }, true, false},
        {"damaged", true, [](const fs::path& file) { test::WriteFileBytes(file, "Windows Registry Editor"); }, true,
         false},
        {"another store now", true, [](const fs::path&) {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir / "r.reg";
        if (c.stored) {
            platform::RegFileStore store(file);
            WriteContents(store, first);
        }
        const platform::UserRegistryChoice wybor{platform::UserRegistryChoice::VariableFile, PathToU16(file)};
        // Reading begins here, with the store as it is at this moment. The change follows at once,
        // so it may fall before, during or after the reading.
        TWczesnyImport wczesny(wybor);
        // The change may come while the read is at work: the stamp taken
        // before it began tells either way.
        c.afterwards(file);
        std::unique_ptr<TS3DProfile> odczyt =
            wczesny.Odbierz(c.sameChoice ? wybor
                                         : platform::UserRegistryChoice{platform::UserRegistryChoice::VariableFile,
                                                                        PathToU16(dir / "other.reg")});
        // A store that was missing and still is gives an empty list, not null. Null means that the
        // caller has to import for itself.
        ASSERT_EQ(odczyt != nullptr, c.given);
        if (!odczyt) continue;
        TS3DProfile teraz;
        // The reference is an ordinary import made now from the same file, so the early list is
        // measured by what the caller would otherwise have got.
        platform::RegFileStore store(file);
        teraz.ImportujZRejestru(store);
        EXPECT_EQ(Names(*odczyt), Names(teraz));
        EXPECT_EQ(odczyt->Uszkodzone(), teraz.Uszkodzone());
        // The list is handed over and not kept, so a second request finds nothing, even though the
        // store has not changed.
        EXPECT_EQ(wczesny.Odbierz(wybor), nullptr); // once
    }

    // A store that does not read gives nothing; the import meets its error.
    test::TempDir dir;
    test::WriteFileBytes(dir / "r.reg", "no registry");
    TWczesnyImport wczesny({platform::UserRegistryChoice::VariableFile, PathToU16(dir / "r.reg")});
    EXPECT_EQ(wczesny.Odbierz({platform::UserRegistryChoice::VariableFile, PathToU16(dir / "r.reg")}), nullptr);
}

TEST(CalyProfil, OnlyAWholeProfileElementCounts) {
    // Both loops run to MaxDepth inclusive, which puts MaxDepth + 1 elements inside the profile.
    // The text is complete and balanced, so the depth is the one reason to refuse it.
    std::u16string deep = kDecl + u"<profile name=\"Deep\">";
    for (int i = 0; i <= TzuXML::MaxDepth; ++i) deep += u"<a>";
    for (int i = 0; i <= TzuXML::MaxDepth; ++i) deep += u"</a>";
    deep += u"</profile>";
    struct Case {
        const char* what;
        std::u16string text;
        bool whole;
    };
    // The first element must be the profile, in whatever letter case, and everything opened must
    // be closed, later elements included. A declaration is not needed, and a comment after the
    // profile does no harm.
    const std::vector<Case> cases = {
        {"closed", kDecl + u"<profile name=\"A\"><a>1</a></profile>\r\n", true},
        {"self-closed, other letter case", kDecl + u"<Profile name=\"A\"/>\r\n", true},
        {"self-closed before a comment", kDecl + u"<profile name=\"A\"/><!-- c -->", true},
        {"without a declaration", u"<profile name=\"A\"></profile>", true},
        {"ends after its start tag", kDecl + u"<profile name=\"A\">\r\n", false},
        {"ends inside an element", kDecl + u"<profile name=\"A\"><a>1</a>", false},
        {"ends in its text", kDecl + u"<profile name=\"A\">text", false},
        {"first element is another", kDecl + u"<other/><profile name=\"A\"/>", false},
        {"a later element not closed", kDecl + u"<profile name=\"A\"/><extra><b/>", false},
        {"no element", kDecl, false},
        {"a NUL character", kDecl + u"<profile name=\"A" + std::u16string(1, u'\0') + u"\"/>", false},
        {"nested too deep", deep, false},
        {"an attribute that is not XML", kDecl + u"<profile name=A/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TzuXML doc(false);
        // CalyProfil judges by three things that belong together: the tree, whether loading
        // succeeded, and the text itself. They must come from the same reading.
        const bool loaded = doc.LoadFromString(c.text, true);
        EXPECT_EQ(CalyProfil(doc, loaded, c.text), c.whole);
    }
}

// ---------------------------------------------------------------------------
// Names, copies, list operations

TEST(TS3DProfil, NazwaReadsAndWritesTheProfileElement) {
    struct Case {
        const char* what;
        std::u16string text;
        std::u16string name;
        std::u16string afterRename;
    };
    // Names are given and taken as plain text: "C &amp; D" in the document reads as "C & D", and
    // the new name with its ampersand and quotes comes back unchanged. Where there is no profile
    // element, renaming does nothing and the name stays empty.
    const std::vector<Case> cases = {
        {"plain", kDecl + u"<profile name=\"A\" version=\"1\"/>", u"A", u"New & \"quoted\""},
        {"other letter case", kDecl + u"<Profile name=\"B\"/>", u"B", u"New & \"quoted\""},
        {"escaped", kDecl + u"<profile name=\"C &amp; D\"/>", u"C & D", u"New & \"quoted\""},
        {"no name attribute", kDecl + u"<profile version=\"1\"/>", u"", u"New & \"quoted\""},
        {"no profile element", kDecl + u"<other name=\"X\"/>", u"", u""},
        {"empty document", u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TS3DProfil p;
        p.Xml().LoadFromString(c.text, true);
        EXPECT_EQ(p.Nazwa(), c.name);
        const int nodes = p.Xml().Count();
        p.SetNazwa(u"New & \"quoted\"");
        EXPECT_EQ(p.Nazwa(), c.afterRename);
        EXPECT_EQ(p.Xml().Count(), nodes); // never creates a node
    }
    // A missing name attribute is appended after the others.
    TS3DProfil p;
    // The element has a version but no name. After the rename it has two attributes, with the new
    // one at index 1.
    p.Xml().LoadFromString(kDecl + u"<profile version=\"1\"/>", true);
    p.SetNazwa(u"N");
    const TzuXMLAttrs& attrs = p.Xml().NodeByIndex(1)->Attr();
    ASSERT_EQ(attrs.Count(), 2);
    EXPECT_EQ(attrs.AttrByIndex(1)->Name(), u"name");
}

TEST(TS3DProfil, AssignCopiesTheTreeButNotTheSettings) {
    TS3DProfil src;
    src.Xml().LoadFromString(ProfileText(u"Src", u"PLA"), true);
    // The source is given LF line ends, unlike a fresh profile. Whether this setting travels with
    // the copy shows at the end.
    TzuXMLBuildConfig lf = src.Xml().BuildConfig();
    lf.NewLineStr = u"\n";
    src.Xml().SetBuildConfig(lf);

    TS3DProfil dst;
    // The target holds two declarations and two profile elements, four nodes in all. That two
    // remain after Assign shows that the old tree is replaced and not added to.
    dst.Xml().LoadFromString(ProfileText(u"Old", u"ABS") + ProfileText(u"Old2", u"ABS"), true);
    dst.Assign(src);
    EXPECT_EQ(dst.Xml().Count(), 2);
    EXPECT_EQ(dst.Nazwa(), u"Src");
    EXPECT_EQ(dst.Xml().NewLineStr(), u"\r\n");
    // A deep copy: renaming the copy leaves the source alone.
    dst.SetNazwa(u"Copy");
    EXPECT_EQ(src.Nazwa(), u"Src");
}

TEST(TS3DProfile, IndexOKAndMove) {
    TS3DProfile list;
    for (auto n : {u"A", u"B", u"C"}) {
        auto p = std::make_unique<TS3DProfil>();
        p->Xml().LoadFromString(ProfileText(n, u"x"), true);
        list.Add(std::move(p));
    }
    EXPECT_FALSE(list.IndexOK(-1));
    EXPECT_TRUE(list.IndexOK(0));
    EXPECT_TRUE(list.IndexOK(2));
    EXPECT_FALSE(list.IndexOK(3));
    // Move takes the item out and puts it in at the new position, and the others close up: A, B, C
    // becomes B, C, A. An exchange of the two would have given C, B, A.
    list.Move(0, 2);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"B", u"C", u"A"}));
    // The last valid target is 2, so 3 is refused, although it would mean "behind the last". The
    // range is checked before anything moves, as the unchanged order below shows.
    EXPECT_THROW(list.Move(0, 3), Error);
    EXPECT_THROW(list.Move(-1, 0), Error);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"B", u"C", u"A"}));
}

// ---------------------------------------------------------------------------
// Registry export

TEST(EksportujDoRejestru, EmptyListWritesSingleNuls) {
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    TS3DProfile list;
    list.EksportujDoRejestru(store);
    auto key = store.OpenKeyReadOnly(kKluczS3D);
    ASSERT_TRUE(key);
    // Both values are written even for an empty list. A multi-string without entries is just its
    // closing NUL, two bytes in UTF-16.
    for (auto name : {kWartoscProfile, kWartoscNazwy}) {
        EXPECT_EQ(key->QueryValue(name)->type, platform::RegMultiString);
        EXPECT_EQ(*key->ReadValue(name), (std::vector<std::uint8_t>{0, 0}));
    }
}

TEST(EksportujDoRejestru, WritesTextsAndNamesAndLeavesLfSettings) {
    test::TempDir dir;
    const fs::path file = dir / "r.reg";
    test::WriteFileBytes(file, test::ReadFileBytes(test::DataFile("profiles/regedit_export.reg")));
    platform::RegFileStore store(file);
    TS3DProfile list;
    list.ImportujZRejestru(store);
    // A profile without a name attribute goes in as well, to see what the names value does with
    // it. The move below then changes the order to Beta, Alpha, unnamed, so the export must follow
    // the list and not the old store.
    auto unnamed = std::make_unique<TS3DProfil>();
    unnamed->Xml().LoadFromString(kDecl + u"<profile version=\"1\"><a>1</a></profile>", true);
    list.Add(std::move(unnamed));
    list.Move(0, 1);

    list.EksportujDoRejestru(store);

    // Exporting leaves its writer settings on the profiles themselves: no info node, LF and two
    // blanks. A later save of the same list goes by these settings too.
    for (int i = 0; i < list.Count(); ++i) {
        const auto& cfg = list[i]->Xml().BuildConfig();
        EXPECT_FALSE(cfg.AddInfoNode);
        EXPECT_EQ(cfg.NewLineStr, u"\n");
        EXPECT_EQ(cfg.IndentStr, u"  ");
    }
    auto key = store.OpenKeyReadOnly(kKluczS3D);
    // An empty name is an empty entry: two NULs in a row.
    const std::u16string names = std::u16string(u"Beta & \u0104\u0119") + u'\0' + u"Alpha" + u'\0' + u'\0' + u'\0';
    // After "Alpha" come three NULs: the first ends that name, the second is the empty entry of
    // the unnamed profile, and the third closes the list.
    EXPECT_EQ(*key->ReadValue(kWartoscNazwy), Bytes16(names));

    // The texts are the LF renderings without byte-order mark.
    std::vector<std::u16string> texts;
    TRegistryHelper(*key).ReadMultiString(kWartoscProfile, texts);
    ASSERT_EQ(texts.size(), 3u);
    // 21 characters are just the declaration. It must come out as it went in, with nothing but the
    // version.
    EXPECT_EQ(texts[1].substr(0, 21), u"<?xml version=\"1.0\"?>");
    EXPECT_EQ(texts[1].find(u'\r'), std::u16string::npos);
    EXPECT_NE(texts[1].find(u"\n  <printMaterial>PLA</printMaterial>\n"), std::u16string::npos);
    EXPECT_NE(texts[1][0], u'\uFEFF');

    // Other values of the key are left alone.
    EXPECT_EQ(*key->ReadValue(u"windowState"), (std::vector<std::uint8_t>{3, 0, 0, 0}));

    // Read back: same names, same order (the profile without declaration in
    // its text would join the one before; ours all have one).
    TS3DProfile again;
    again.ImportujZRejestru(store);
    EXPECT_EQ(Names(again), Names(list));
    for (int i = 0; i < list.Count(); ++i) ExpectSameTree(list[i]->Xml(), again[i]->Xml());
}

TEST(EksportujDoRejestru, DamagedStoreRaisesAndIsLeftAlone) {
    test::TempDir dir;
    const fs::path file = dir / "bad.reg";
    const std::string bytes = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:zz\r\n";
    test::WriteFileBytes(file, bytes);
    platform::RegFileStore store(file);
    TS3DProfile list;
    list.Add(std::make_unique<TS3DProfil>())->Xml().LoadFromString(ProfileText(u"A", u"x"), true);
    try {
        // The export has to read the file before changing it and meets the damage there. Writing
        // on regardless would drop what could not be read.
        list.EksportujDoRejestru(store);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("bad.reg, line 4"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::ReadFileBytes(file), bytes);
}

TEST(EksportujDoRejestru, RefusedWritesAreReported) {
    struct Case {
        const char* what;
        bool refuseKey;
        std::u16string refusedValue;
        TBladEksportu blad;
        bool unchanged;
    };
    // An empty value name makes the registry refuse every write. With just the names refused, the
    // profiles have been written by then and are put back, which has an error code of its own.
    const std::vector<Case> cases = {
        {"key refused", true, u"", TBladEksportu::Klucz, true},
        {"every write refused", false, u"", TBladEksportu::WartoscProfili, true},
        {"the names refused", false, std::u16string(kWartoscNazwy), TBladEksportu::WartoscNazwCofniete, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        platform::RegFileStore store(dir / "r.reg");
        WriteContents(store, {ProfileText(u"Old", u"x")});
        const std::string before = test::ReadFileBytes(dir / "r.reg");
        TS3DProfile list;
        list.Add(std::make_unique<TS3DProfil>())->Xml().LoadFromString(ProfileText(u"New", u"y"), true);
        RefusingRegistry refusing(store, c.refuseKey, c.refusedValue);
        // Starts at the value for "no error", so a failure that forgets to report its reason is
        // noticed.
        TBladEksportu blad = TBladEksportu::Brak;
        EXPECT_FALSE(list.EksportujDoRejestru(refusing, &blad));
        EXPECT_EQ(blad, c.blad);
        if (c.unchanged) {
            EXPECT_EQ(test::ReadFileBytes(dir / "r.reg"), before);
        }
    }
}

// The store interface with one write refused, as a registry refuses a
// value: the Windows registry writes the two values one after the other, so
// the failure can fall between them. Writes after the refused one fail too
// when `refuseAfter` is set (the store has gone away).
struct RefusingOneWrite : platform::IRegistry {
    // Passes everything on to the real key except the writes to be refused. The counter lives in
    // the owner, so it goes on across all keys made from one registry, and the owner has to
    // outlive them.
    struct Key : platform::IRegistryKey {
        std::unique_ptr<platform::IRegistryKey> inner;
        RefusingOneWrite* owner = nullptr;
        std::optional<platform::RegValueInfo> QueryValue(std::u16string_view n) override {
            return inner->QueryValue(n);
        }
        std::optional<std::vector<std::uint8_t>> ReadValue(std::u16string_view n) override {
            return inner->ReadValue(n);
        }
        bool WriteValue(std::u16string_view n, std::uint32_t t, const std::uint8_t* d, std::size_t size) override {
            // Counted from 1 and before the comparison, refused writes included. With refused = 2
            // the first value goes through and the second fails. The attempt to put the first back
            // is write 3, which succeeds unless refuseAfter is set.
            const int write = ++owner->writes;
            if (write == owner->refused || (owner->refuseAfter && write > owner->refused)) return false;
            return inner->WriteValue(n, t, d, size);
        }
        // Deleting is not counted. It matters where the first value did not exist before, since
        // undoing it then means removing it. With refuseAfter set, deleting fails from the start.
        bool DeleteValue(std::u16string_view n) override { return !owner->refuseAfter && inner->DeleteValue(n); }
    };
    RefusingOneWrite(platform::IRegistry& store, int refused, bool refuseAfter)
        : inner(store), refused(refused), refuseAfter(refuseAfter) {}
    std::unique_ptr<platform::IRegistryKey> OpenKeyReadOnly(std::u16string_view path) override {
        return inner.OpenKeyReadOnly(path);
    }
    std::unique_ptr<platform::IRegistryKey> CreateKey(std::u16string_view path) override {
        auto key = std::make_unique<Key>();
        key->inner = inner.CreateKey(path);
        key->owner = this;
        return key;
    }
    platform::IRegistry& inner;
    int refused;
    bool refuseAfter;
    int writes = 0;
};

TEST(EksportujDoRejestru, AWriteFailingBetweenTheTwoValuesLeavesTheStoreAsItWas) {
    struct Case {
        const char* what;
        bool contentsBefore; // whether the store held the contents value before
        int refused;
        bool refuseAfter;
        TBladEksportu blad;
        const char* expected; // in the error of the change itself
        bool unchanged;
    };
    // The cases follow the order of writing, contents first and names second. If the first fails,
    // there is nothing to undo. If the second fails, the first is put back or, where it is new,
    // removed. In the last case the undoing fails as well, so the store is left changed.
    const std::vector<Case> cases = {
        {"the first value refused", true, 1, false, TBladEksportu::WartoscProfili,
         "\"profileDatabaseContents\" cannot be written; nothing was changed", true},
        {"the second value refused", true, 2, false, TBladEksportu::WartoscNazwCofniete,
         "\"profileDatabaseContents\" put back as it was", true},
        {"the second refused, the first new", false, 2, false, TBladEksportu::WartoscNazwCofniete,
         "\"profileDatabaseContents\" put back as it was", true},
        {"the first cannot be put back", true, 2, true, TBladEksportu::WartoscNazw,
         "\"profileDatabaseContents\" could not be put back", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir / "r.reg";
        platform::RegFileStore store(file);
        {
            // The names value is there in all cases, while the old contents are written just where
            // a case asks for them. The key is closed again before the file is read for
            // comparison.
            auto key = store.CreateKey(kKluczS3D);
            ASSERT_TRUE(TRegistryHelper(*key).WriteMultiString(kWartoscNazwy, {u"Old"}));
            if (c.contentsBefore) {
                ASSERT_TRUE(TRegistryHelper(*key).WriteMultiString(kWartoscProfile, {u"<old/>"}));
            }
        }
        const std::string before = test::ReadFileBytes(file);

        TS3DProfile list;
        list.Add(std::make_unique<TS3DProfil>())->Xml().LoadFromString(ProfileText(u"New", u"x"), true);
        RefusingOneWrite refusing(store, c.refused, c.refuseAfter);
        TBladEksportu blad = TBladEksportu::Brak;
        EXPECT_FALSE(list.EksportujDoRejestru(refusing, &blad));
        EXPECT_EQ(blad, c.blad);
        if (c.unchanged) {
            EXPECT_EQ(test::ReadFileBytes(file), before);
        }

        // The change itself says what happened.
        RefusingOneWrite again(store, c.refused, c.refuseAfter);
        // A multi-string of one entry in six bytes: the letter A, the NUL that ends it and the NUL
        // that ends the list.
        const std::vector<std::uint8_t> value = {0x41, 0, 0, 0, 0, 0};
        try {
            // Key does not override WriteValues, so the one of its base class runs and comes
            // through the counting WriteValue above. The two values are given in the same order as
            // in the cases.
            again.CreateKey(kKluczS3D)->WriteValues(
                {{kWartoscProfile, platform::RegMultiString, value.data(), value.size()},
                 {kWartoscNazwy, platform::RegMultiString, value.data(), value.size()}});
            ADD_FAILURE() << "no error";
        } catch (const platform::RegWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// ---------------------------------------------------------------------------
// Profile files

TEST(ZapiszDoPliku, EmptyListIsMarkAndInfoLineOnly) {
    test::TempDir dir;
    TS3DProfile list;
    const fs::path file = dir / "empty.s3p";
    list.ZapiszDoPliku(PathToU16(file));
    const std::string bytes = test::ReadFileBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    // The mark of UTF-16 with the low byte first. It is cut off before the rest is decoded.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    const std::u16string text = FromUtf16Le(bytes.substr(2));
    EXPECT_EQ(text.rfind(u"<?xml ", 0), 0u) << Utf16ToUtf8(text);
    EXPECT_NE(text.find(u"encoding=\"UTF-16\""), std::u16string::npos);
    // The first line end found is also the last two characters, so there is exactly one line. No
    // root element follows it, and the reader takes such a file as an empty list and not as an
    // error.
    EXPECT_EQ(text.find(u"\r\n"), text.size() - 2); // one line
    EXPECT_EQ(text.find(u"Velmora"), std::u16string::npos);

    TS3DProfile read;
    read.CzytajZPliku(PathToU16(file));
    EXPECT_EQ(read.Count(), 0);
}

TEST(ZapiszDoPliku, LayoutAndRoundTrip) {
    test::TempDir dir;
    TS3DProfile list;
    for (auto [n, m] : {std::pair{u"Alpha", u"PLA"}, std::pair{u"Beta", u"PETG"}}) {
        auto p = std::make_unique<TS3DProfil>();
        p->Xml().LoadFromString(ProfileText(n, m), true);
        list.Add(std::move(p));
    }
    const fs::path file = dir / "sub" / "dir" / "two.s3p"; // folders are created
    list.ZapiszDoPliku(PathToU16(file));

    // The info node of a saved profile carries encoding and parser now.
    const TzuXMLNode* info = list[0]->Xml().NodeByIndex(0);
    EXPECT_EQ(info->Attr().AttrValueStrDf(u"encoding", u""), u"UTF-16");
    EXPECT_NE(info->Attr().FindAttr(u"parser"), nullptr);

    // Byte layout: TAB, "<&Profil>", N, N bytes = the profile's own image.
    const std::string bytes = test::ReadFileBytes(file);
    auto embedded = EmbeddedProfiles(bytes);
    ASSERT_EQ(embedded.size(), 2u);
    // The images are made here, after the file was written. That they still agree shows that
    // saving a second time changes nothing more in a profile.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(embedded[static_cast<std::size_t>(i)], list[i]->Xml().SaveToBytes(false));
    EXPECT_EQ(embedded[0].substr(0, 2), "\xFF\xFE");
    EXPECT_NE(FromUtf16Le(embedded[0].substr(2)).find(u"\r\n\t<printMaterial>PLA</printMaterial>"),
              std::u16string::npos);

    TS3DProfile read;
    read.Add(std::make_unique<TS3DProfil>()); // the file's profiles are appended
    read.CzytajZPliku(PathToU16(file));
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read[1]->Nazwa(), u"Alpha");
    EXPECT_EQ(read[2]->Nazwa(), u"Beta");
    ExpectSameTree(list[0]->Xml(), read[1]->Xml());
    ExpectSameTree(list[1]->Xml(), read[2]->Xml());
    // The folder holds the file and nothing else, so no temporary file is left over from a
    // successful save either.
    EXPECT_EQ(FolderEntries(file.parent_path()), std::vector<std::string>{"two.s3p"});
}

TEST(ZapiszDoPliku, ExportedProfileIsEmbeddedAsExportedAndACopyFresh) {
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    WriteContents(store, {ProfileText(u"A", u"PLA")});
    TS3DProfile list;
    list.ImportujZRejestru(store);
    // The export has to come before the save: it leaves LF and two blanks on the profile, and this
    // test shows that the file takes the profile in that form.
    list.EksportujDoRejestru(store);
    list.ZapiszDoPliku(PathToU16(dir / "all.s3p"));

    const std::string exported = EmbeddedProfiles(test::ReadFileBytes(dir / "all.s3p")).at(0);
    const std::u16string exportedText = FromUtf16Le(exported.substr(2));
    EXPECT_EQ(exportedText, ProfileText(u"A", u"PLA")); // LF, two spaces, declaration untouched

    // The single-profile export saves a fresh copy: CR LF, TAB, info node.
    TS3DProfile single;
    // Assign takes over the tree but not the settings, so the copy is written with those of a new
    // profile.
    single.Add(std::make_unique<TS3DProfil>())->Assign(*list[0]);
    single.ZapiszDoPliku(PathToU16(dir / "one.s3p"));
    const std::u16string copyText = FromUtf16Le(EmbeddedProfiles(test::ReadFileBytes(dir / "one.s3p")).at(0).substr(2));
    EXPECT_NE(copyText.find(u"encoding=\"UTF-16\""), std::u16string::npos);
    EXPECT_NE(copyText.find(u"\r\n\t<printMaterial>"), std::u16string::npos);
}

// A missing file and a foreign root element both leave the list alone without an error. Under the
// right root every child becomes a profile, even one with another name or without a readable
// image; such profiles have no nodes and no name.
TEST(CzytajZPliku, ForeignAndMissingFilesAddNothingAndOtherChildrenAreEmptyProfiles) {
    test::TempDir dir;
    TS3DProfile list;
    list.CzytajZPliku(PathToU16(dir / "missing.s3p"));
    EXPECT_EQ(list.Count(), 0);

    test::WriteFileBytes(dir / "foreign.xml", "<?xml version=\"1.0\"?>\r\n<other><Profil>x</Profil></other>\r\n");
    list.CzytajZPliku(PathToU16(dir / "foreign.xml"));
    EXPECT_EQ(list.Count(), 0);

    test::WriteFileBytes(dir / "mixed.s3p",
                         "<?xml version=\"1.0\"?>\r\n<Velmora><Profil>text</Profil><x a=\"1\"/></Velmora>\r\n");
    list.CzytajZPliku(PathToU16(dir / "mixed.s3p"));
    ASSERT_EQ(list.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i]->Xml().Count(), 0);
        EXPECT_EQ(list[i]->Nazwa(), u"");
    }
}

TEST(ZapiszDoPliku, FailedSaveRaisesAndLeavesNoTemporary) {
    test::TempDir dir;
    TS3DProfile list;
    auto p = std::make_unique<TS3DProfil>();
    p->Xml().LoadFromString(ProfileText(u"A", u"x"), true);
    list.Add(std::move(p));
    // The name is taken by a folder with something in it.
    fs::create_directories(dir / "taken.s3p" / "inside");
    EXPECT_THROW(list.ZapiszDoPliku(PathToU16(dir / "taken.s3p")), Error);
    EXPECT_TRUE(fs::is_directory(dir / "taken.s3p" / "inside"));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"taken.s3p"});

    // A replaced file is the new one, whole.
    list.ZapiszDoPliku(PathToU16(dir / "p.s3p"));
    // The list now holds two profiles, so the second file is longer than the one it replaces.
    // Reading two back shows that the new content is complete.
    list.Add(std::make_unique<TS3DProfil>())->Assign(*list[0]);
    list.ZapiszDoPliku(PathToU16(dir / "p.s3p"));
    TS3DProfile read;
    read.CzytajZPliku(PathToU16(dir / "p.s3p"));
    EXPECT_EQ(read.Count(), 2);
}

TEST(ZapiszDoPliku, EmptyElementsAndAttributesSurviveFileAndRegistry) {
    // Simplify3D's empty G-code elements say "no G-code here"; dropping
    // them would let Simplify3D put its defaults in.
    const std::u16string text = kDecl +
                                u"<profile name=\"E\" note=\"\">\n  <toolChangeGcode></toolChangeGcode>\n"
                                u"  <postProcessing/>\n  <a>1</a>\n</profile>\n";
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    WriteContents(store, {text});
    TS3DProfile list;
    list.ImportujZRejestru(store);
    ASSERT_EQ(list.Count(), 1);
    list.ZapiszDoPliku(PathToU16(dir / "e.s3p"));
    TS3DProfile read;
    read.CzytajZPliku(PathToU16(dir / "e.s3p"));
    ASSERT_EQ(read.Count(), 1);
    ExpectSameTree(list[0]->Xml(), read[0]->Xml());
    const TzuXMLNode* profile = read[0]->Xml().NodeByIndex(1);
    // The three children include the two without content, and the two attributes include the empty
    // note. They are counted here because comparing the trees would not notice a loss that had
    // already happened at the import.
    EXPECT_EQ(profile->Count(), 3);
    EXPECT_EQ(profile->Attr().Count(), 2);

    // The profiles exported here come from the file, so the empty elements have now passed through
    // both forms one after the other.
    read.EksportujDoRejestru(store);
    TS3DProfile again;
    again.ImportujZRejestru(store);
    ExpectSameTree(list[0]->Xml(), again[0]->Xml());
}

TEST(ProfileNames, QuotesAndReferencesSurviveRegistryListAndFile) {
    // Simplify3D leaves apostrophes unescaped in its double-quoted names;
    // other writers use apostrophes or character references.
    struct Case {
        const char16_t* attribute; // as the stored text has it
        const char16_t* name;
    };
    // `attribute` goes into the text as it stands, with its own quotes, and `name` is what it
    // means. The last case uses a decimal and a hexadecimal reference, 39 for the apostrophe and
    // 22 for the quote.
    const Case cases[] = {
        {u"name=\"Joe's PLA\"", u"Joe's PLA"},
        {u"name=\"Joe's &quot;fast&quot; PETG\"", u"Joe's \"fast\" PETG"},
        {u"name='\"Draft\" 0.3'", u"\"Draft\" 0.3"},
        {u"name='it&apos;s'", u"it's"},
        {u"name=\"it&#39;s &#x22;x&#x22;\"", u"it's \"x\""},
    };
    std::vector<std::u16string> texts, names;
    for (const auto& c : cases) {
        texts.push_back(kDecl + u"<profile " + c.attribute +
                        u" version=\"2020-01-01 00:00:00\">\n  <printMaterial>PLA</printMaterial>\n</profile>\n");
        names.push_back(c.name);
    }

    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    WriteContents(store, texts);
    TS3DProfile list;
    list.ImportujZRejestru(store);
    ASSERT_EQ(Names(list), names);
    for (int i = 0; i < list.Count(); ++i) {
        const TzuXMLNode* profile = list[i]->Xml().NodeByName(u"profile");
        ASSERT_NE(profile, nullptr);
        // Just the name and the version. A name ended too early at an inner quote would leave its
        // rest behind as further attributes.
        EXPECT_EQ(profile->Attr().Count(), 2) << i; // nothing cut off into attributes of its own
    }

    // Registry -> registry: the names value holds the names as shown.
    list.EksportujDoRejestru(store);
    // Each name is followed by a NUL, and one more closes the list. The names stand here without
    // escaping, unlike in the profile texts.
    std::u16string namesValue;
    for (const auto& n : names) namesValue += n + u'\0';
    namesValue += u'\0';
    EXPECT_EQ(*store.OpenKeyReadOnly(kKluczS3D)->ReadValue(kWartoscNazwy), Bytes16(namesValue));
    TS3DProfile again;
    again.ImportujZRejestru(store);
    EXPECT_EQ(Names(again), names);

    // List -> profile file -> list -> registry -> list.
    again.ZapiszDoPliku(PathToU16(dir / "all.s3p"));
    TS3DProfile fromFile;
    fromFile.CzytajZPliku(PathToU16(dir / "all.s3p"));
    EXPECT_EQ(Names(fromFile), names);
    // The second store starts without a file, so what is read from it can only come from the list
    // that went through the profile file.
    platform::RegFileStore second(dir / "second.reg");
    fromFile.EksportujDoRejestru(second);
    TS3DProfile last;
    last.ImportujZRejestru(second);
    EXPECT_EQ(Names(last), names);
    for (int i = 0; i < list.Count(); ++i) ExpectSameTree(again[i]->Xml(), last[i]->Xml());

    // A rename to both quotes comes back as typed.
    const std::u16string renamed = u"Ann's \"best\" <PLA> & more";
    // The new name has both kinds of quotes, angle brackets and an ampersand, so no choice of
    // quotes saves the writer from escaping.
    last[0]->SetNazwa(renamed);
    last.ZapiszDoPliku(PathToU16(dir / "renamed.s3p"));
    TS3DProfile renamedBack;
    renamedBack.CzytajZPliku(PathToU16(dir / "renamed.s3p"));
    // Written over the earlier content of the second store. The count checked below shows that the
    // old profiles are replaced and not added to.
    renamedBack.EksportujDoRejestru(second);
    TS3DProfile renamedAgain;
    renamedAgain.ImportujZRejestru(second);
    ASSERT_EQ(renamedAgain.Count(), list.Count());
    EXPECT_EQ(renamedAgain[0]->Nazwa(), renamed);
}

TEST(CzytajCalyPlik, TakesWholeFilesOnly) {
    test::TempDir dir;
    TS3DProfile list;
    // A profile already in the list stands for the user's work. It must be the only one there
    // after each refused file.
    list.Add(std::make_unique<TS3DProfil>())->Xml().LoadFromString(ProfileText(u"Kept", u"x"), true);
    for (const auto& c : DamagedProfileFiles([](std::u16string_view n) { return ProfileText(n, u"PLA"); })) {
        SCOPED_TRACE(c.what);
        test::WriteFileBytes(dir / "f.s3p", c.bytes);
        // Either the whole file is taken or nothing: one damaged entry keeps the good ones out of
        // the list as well. The result also tells which entries are damaged.
        const TBadaniePliku found = list.CzytajCalyPlik(PathToU16(dir / "f.s3p"));
        EXPECT_EQ(found.Wynik, TBadaniePliku::Uszkodzony);
        EXPECT_EQ(found.Uszkodzone, c.damagedEntries);
        EXPECT_EQ(Names(list), std::vector<std::u16string>{u"Kept"});
    }

    // Missing, foreign and whole files.
    EXPECT_EQ(list.CzytajCalyPlik(PathToU16(dir / "missing.s3p")).Wynik, TBadaniePliku::Brak);
    test::WriteFileBytes(dir / "foreign.xml", "<?xml version=\"1.0\"?>\r\n<other/>\r\n");
    EXPECT_EQ(list.CzytajCalyPlik(PathToU16(dir / "foreign.xml")).Wynik, TBadaniePliku::Obcy);
    TS3DProfile two;
    for (auto n : {u"A", u"B"})
        two.Add(std::make_unique<TS3DProfil>())->Xml().LoadFromString(ProfileText(n, u"x"), true);
    two.ZapiszDoPliku(PathToU16(dir / "two.s3p"));
    const TBadaniePliku found = list.CzytajCalyPlik(PathToU16(dir / "two.s3p"));
    EXPECT_EQ(found.Wynik, TBadaniePliku::Caly);
    EXPECT_EQ(found.Wpisy, 2);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"Kept", u"A", u"B"}));
    // The same profiles as the tolerant reader gives.
    TS3DProfile tolerant;
    tolerant.CzytajZPliku(PathToU16(dir / "two.s3p"));
    // The index is shifted by one because the kept profile comes first in `list`, while `tolerant`
    // holds the file's two alone.
    for (int i = 0; i < 2; ++i) ExpectSameTree(list[i + 1]->Xml(), tolerant[i]->Xml());
}

// ---------------------------------------------------------------------------
// Backup

TEST(KopiaProfili, NameAndContents) {
    std::tm t{};
    // Years are counted from 1900 and months from 0, so 126 and 11 mean December 2026. Hours,
    // minutes and seconds are padded to two digits: 9:30:05 becomes 093005.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 5;
#ifdef _WIN32
    EXPECT_EQ(NazwaPlikuKopii(u"C:\\Program\\", t), u"C:\\Program\\Kopie profili\\20261214_093005.s3p");
#else
    EXPECT_EQ(NazwaPlikuKopii(u"/opt/velmora/", t), u"/opt/velmora/Kopie profili/20261214_093005.s3p");
#endif

    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    const std::u16string plik = NazwaPlikuKopii(PathToU16(dir.Path()) + u"/", t);
    ZrobKopieProfili(store, plik); // no key: a file with the info line only
    TS3DProfile read;
    read.CzytajZPliku(plik);
    EXPECT_EQ(read.Count(), 0);
    EXPECT_TRUE(fs::exists(PathFromU16(plik)));

    WriteContents(store, {ProfileText(u"A", u"x"), ProfileText(u"B", u"y")});
    // NazwaPlikuKopii depends on nothing but the folder and the time, so two copies within one
    // second share a name. The later one replaces the earlier, and reading it gives just A and B.
    ZrobKopieProfili(store, plik); // the same second: replaced
    read.CzytajZPliku(plik);
    EXPECT_EQ(Names(read), (std::vector<std::u16string>{u"A", u"B"}));
}

// The start-up's single reading: the list the plain import gives, the file
// the plain backup gives, and profiles the backup did not touch (an export
// right after writes the texts the import alone would leave).
TEST(KopiaProfili, ImportWithBackupReadsOnceAndChangesNoProfile) {
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    // The middle profile is damaged on purpose: the reading with a backup must report it just as
    // the plain import does.
    WriteContents(store, {ProfileText(u"A", u"x"), kDecl + u"<profile name=\"B\">", ProfileText(u"C", u"y")});
    {
        auto key = store.CreateKey(kKluczS3D);
        ASSERT_TRUE(TRegistryHelper(*key).WriteMultiString(kWartoscNazwy, {u"A", u"B", u"C"}));
    }
    const fs::path alone = dir / "alone.s3p";
    {
        // The separate backup is made from a list of its own, because saving writes encoding and
        // parser into the declarations. `plain` below has to stay without them.
        TS3DProfile kopia;
        kopia.ImportujZRejestru(store);
        kopia.ZapiszDoPliku(PathToU16(alone));
    }
    TS3DProfile plain;
    plain.ImportujZRejestru(store);

    const fs::path both = dir / "both.s3p";
    TS3DProfile list;
    list.ImportujZRejestruZKopia(store, PathToU16(both));
    // Compared byte for byte, so the backup made along the way is the file that a separate import
    // and save would have written.
    EXPECT_EQ(test::ReadFileBytes(both), test::ReadFileBytes(alone));
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"A", u"C"}));
    EXPECT_EQ(list.Uszkodzone(), plain.Uszkodzone());
    ASSERT_EQ(list.Count(), plain.Count());
    for (int i = 0; i < list.Count(); ++i) ExpectSameTree(list[i]->Xml(), plain[i]->Xml());

    // Had the backup left its additions in the profiles, they would show in the exported
    // declarations. Each list goes into a store of its own, so the two values can be compared
    // directly.
    platform::RegFileStore exported(dir / "e1.reg"), exportedPlain(dir / "e2.reg");
    ASSERT_TRUE(list.EksportujDoRejestru(exported));
    ASSERT_TRUE(plain.EksportujDoRejestru(exportedPlain));
    EXPECT_EQ(*exported.OpenKeyReadOnly(kKluczS3D)->ReadValue(kWartoscProfile),
              *exportedPlain.OpenKeyReadOnly(kKluczS3D)->ReadValue(kWartoscProfile));

    // A backup that cannot be written leaves the list as it was.
    test::WriteFileBytes(dir / "taken", "x");
    // The folder "taken" is a file, so the backup fails. The error has to come before the list is
    // exchanged, unlike in a plain import that meets a value of the wrong type.
    EXPECT_THROW(list.ImportujZRejestruZKopia(store, PathToU16(dir / "taken" / "k.s3p")), Error);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"A", u"C"}));
    EXPECT_EQ(list.Uszkodzone(), plain.Uszkodzone());
}

TEST(KopiaRejestru, HoldsExactlyThePreviousValues) {
    test::TempDir dir;
    platform::RegFileStore store(dir / "r.reg");
    WriteContents(store, {ProfileText(u"Old 1", u"x"), ProfileText(u"Old 2", u"y")});
    auto key = store.CreateKey(kKluczS3D);
    // Byte for byte, whatever the data: a names value of another type, with
    // an odd length; another value of the key stays out.
    const std::vector<std::uint8_t> names = {'O', 0, 0, 0, 0, 0, 0xFF};
    ASSERT_TRUE(key->WriteValue(kWartoscNazwy, platform::RegBinary, names.data(), names.size()));
    ASSERT_TRUE(key->WriteValue(u"other", platform::RegBinary, names.data(), names.size()));
    // The value is taken down now, because the export further on overwrites it in the store.
    const auto contents = *key->ReadValue(kWartoscProfile);

    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 16;
    t.tm_hour = 20;
    const std::u16string folder = PathToU16(dir.Path()) + u"/";
    // Unlike the name of a profile backup, this one also depends on what is in the folder. It has
    // to be asked for right before each copy.
    const std::u16string plik = NazwaKopiiRejestru(folder, t);
    EXPECT_EQ(PathFromU16(plik), dir / "Kopie profili" / "20261216_200000.reg");
    ZrobKopieRejestru(store, plik);

    const std::string bytes = test::ReadFileBytes(PathFromU16(plik));
    // One character for the mark and 36 for the header line make the 37 compared here.
    EXPECT_EQ(FromUtf16Le(bytes).substr(0, 37), u"\uFEFFWindows Registry Editor Version 5.00");
    const auto doc = platform::RegDocument::Parse(bytes, plik);
    // Inside the file a key stands with its root, whereas the store takes the path below it. The
    // lookups in the parsed document need the full form.
    const std::u16string full = u"HKEY_CURRENT_USER\\" + std::u16string(kKluczS3D);
    ASSERT_NE(doc.FindValue(full, kWartoscProfile), nullptr);
    EXPECT_EQ(doc.FindValue(full, kWartoscProfile)->type, platform::RegMultiString);
    EXPECT_EQ(doc.FindValue(full, kWartoscProfile)->data, contents);
    ASSERT_NE(doc.FindValue(full, kWartoscNazwy), nullptr);
    EXPECT_EQ(doc.FindValue(full, kWartoscNazwy)->type, platform::RegBinary);
    EXPECT_EQ(doc.FindValue(full, kWartoscNazwy)->data, names);
    EXPECT_EQ(doc.FindValue(full, u"other"), nullptr);

    // After an export the copy, opened as the store, gives the old profiles.
    TS3DProfile list;
    list.Add(std::make_unique<TS3DProfil>())->Xml().LoadFromString(ProfileText(u"New", u"z"), true);
    ASSERT_TRUE(list.EksportujDoRejestru(store));
    // The copy is opened as a store without any conversion. Although its names value is not a list
    // of strings, both old profiles come back, since names are read from the texts.
    platform::RegFileStore copy(PathFromU16(plik));
    TS3DProfile old;
    old.ImportujZRejestru(copy);
    EXPECT_EQ(Names(old), (std::vector<std::u16string>{u"Old 1", u"Old 2"}));

    // A second copy in the same second keeps the first; a missing key gives
    // a copy without values.
    const std::u16string second = NazwaKopiiRejestru(folder, t);
    EXPECT_EQ(PathFromU16(second), dir / "Kopie profili" / "20261216_200000_2.reg");
    platform::RegFileStore empty(dir / "empty.reg");
    ZrobKopieRejestru(empty, second);
    const auto emptyDoc = platform::RegDocument::Parse(test::ReadFileBytes(PathFromU16(second)), second);
    // The copy of an empty store still has the key, with no values under it. This records that
    // there was nothing, and the file still parses.
    EXPECT_TRUE(emptyDoc.KeyExists(full));
    EXPECT_EQ(emptyDoc.FindValue(full, kWartoscProfile), nullptr);
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(plik)), bytes);
}

// ---------------------------------------------------------------------------
// Real profiles

TEST(CorpusProfiles, RegistryToFileToRegistryKeepsNamesOrderAndTrees) {
    const auto corpus = test::CorpusProfiles();
    if (corpus.empty()) GTEST_SKIP() << "corpus not present";
    std::vector<std::u16string> texts, expectedNames;
    for (const auto& f : corpus) {
        // The corpus files are turned into UTF-16, as the registry holds texts, and the expected
        // names are taken from these texts before any store is involved.
        texts.push_back(Utf8ToUtf16(test::ReadFileBytes(f)));
        expectedNames.push_back(ProfileNameOf(texts.back()));
    }

    test::TempDir dir;
    platform::RegFileStore store(dir / "s3d.reg");
    WriteContents(store, texts);
    TS3DProfile list;
    list.ImportujZRejestru(store);
    ASSERT_EQ(list.Count(), static_cast<int>(corpus.size()));
    EXPECT_EQ(Names(list), expectedNames);

    list.ZapiszDoPliku(PathToU16(dir / "all.s3p"));
    TS3DProfile fromFile;
    fromFile.CzytajZPliku(PathToU16(dir / "all.s3p"));
    platform::RegFileStore store2(dir / "second.reg");
    fromFile.EksportujDoRejestru(store2);
    TS3DProfile again;
    again.ImportujZRejestru(store2);
    // The loop below goes through both lists by index, so a different count has to end the test
    // here.
    ASSERT_EQ(again.Count(), list.Count());
    EXPECT_EQ(Names(again), expectedNames);
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(corpus[static_cast<std::size_t>(i)].filename().string());
        // The first list is compared with the last one, after two stores and a file. It was itself
        // saved on the way, so its declarations have the additions that went into the file.
        ExpectSameTree(list[i]->Xml(), again[i]->Xml());
    }
}

} // namespace
} // namespace velmora
