/*
 * Exercises the file helpers on real files in temporary folders: size texts, temporary names,
 * deletion, attributes and folder creation. It then checks how the four-part version record is
 * written to an XML node and read back. Paths are built as fs::path and turned into UTF-16 with
 * PathToU16 before they reach the helpers. The tests that steer TMPDIR are built only outside
 * Windows and put the variable back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/Utf.h"
#include "common/TPF_WersjaPliku.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLText.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The separator as a string, so that expected paths can be joined with + and hold on every
// platform.
std::u16string Sep() { return std::u16string(1, platform::kPathSeparator); }

// The largest fitting unit is used, and a fraction appears only from megabytes up and only when it
// is not zero. 1572864 is 1 MB and 512 KB, and 512 / 1024 gives 50, hence "1,50 MB". Ten KB over
// gives 0.98, rounded to 1 and padded to "01". A negative size is below 1024 and so stays in
// bytes.
TEST(RozmiarNaTekst, Examples) {
    const std::pair<std::int64_t, std::u16string_view> cases[] = {
        {0, u"0 b"},
        {500, u"500 b"},
        {1023, u"1023 b"},
        {1024, u"1 KB"},
        {1536, u"1 KB"}, // no fraction for kilobytes
        {1048575, u"1023 KB"},
        {1048576, u"1 MB"},
        {1572864, u"1,50 MB"},
        {(1024 + 10) * 1024, u"1,01 MB"},   // two digits, padded
        {(1024 + 128) * 1024, u"1,12 MB"},  // 12.5 rounds to even
        {(1024 + 384) * 1024, u"1,38 MB"},  // 37.5 rounds to even
        {(1024 + 1023) * 1024, u"1,99 MB"}, // 99.9 never shows as 100
        {1073741824, u"1 GB"},
        {5LL * 1073741824 + 256LL * 1048576, u"5,25 GB"},
        {-5, u"-5 b"},
    };
    for (const auto& [size, text] : cases) {
        EXPECT_EQ(RozmiarNaTekst(size, u','), text) << size;
    }
    EXPECT_EQ(RozmiarNaTekst(1572864, u'.'), u"1.50 MB");
}

TEST(RozmiarNaTekst, UsesTheLocaleSeparator) {
    SetDecimalSeparatorOverride(u',');
    EXPECT_EQ(RozmiarNaTekst(1572864), u"1,50 MB");
    SetDecimalSeparatorOverride(u'.');
    EXPECT_EQ(RozmiarNaTekst(1572864), u"1.50 MB");
    // The override is shared state that outlasts this test, so it is set back to 0 for the tests
    // that follow.
    SetDecimalSeparatorOverride(0);
}

// Numbers are tried from 0 upwards for the given extension: Temp0.tmp and Temp1.tmp are taken, so
// 2 is the answer.
TEST(NazwaPlikuTemp, FirstFreeNumberAndExtensionForms) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "Temp0.tmp", "");
    test::WriteFileBytes(dir / "Temp1.tmp", "");
    fs::create_directory(dir / "Temp0.exe"); // a folder is no file
    const std::u16string folder = PathToU16(dir.Path());

    EXPECT_EQ(NazwaPlikuTemp(folder, u"tmp"), folder + Sep() + u"Temp2.tmp");
    // A separator or a dot that is already there is not doubled.
    EXPECT_EQ(NazwaPlikuTemp(folder + Sep(), u".tmp"), folder + Sep() + u"Temp2.tmp");
    EXPECT_EQ(NazwaPlikuTemp(folder, u".exe"), folder + Sep() + u"Temp0.exe");
    // The dot stays even when the extension is empty.
    EXPECT_EQ(NazwaPlikuTemp(folder, u""), folder + Sep() + u"Temp0.");
    EXPECT_FALSE(fs::exists(dir / "Temp2.tmp")); // only chosen, not created
}

TEST(DodajBackslash, AppendsThePlatformSeparatorOnce) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u""},
        {u"a", u"a" + Sep()},
        {u"a" + Sep(), u"a" + Sep()},
    };
    // The pair is copied on purpose: DodajBackslash changes its argument in place and the table is
    // const.
    for (auto [in, out] : cases) {
        DodajBackslash(in);
        EXPECT_EQ(in, out);
    }
}

TEST(UsunPlik, DeletesReadOnlyFilesAndAcceptsMissingOnes) {
    test::TempDir dir;
    const fs::path file = dir / "ro.txt";
    test::WriteFileBytes(file, "x");
    // Replace drops all other permission bits, the owner's write bit included, which is what makes
    // the file count as read-only.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    const std::u16string name = PathToU16(file);
    // Without this check the test could pass on a writable file and prove nothing. If the
    // attributes can't be read, the fallback 0 makes it fail.
    ASSERT_EQ(platform::ReadAttributes(name).value_or(0) & platform::kAttrReadOnly, platform::kAttrReadOnly);

    EXPECT_TRUE(UsunPlik(name));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(UsunPlik(name)); // already gone
    EXPECT_TRUE(UsunPlik(u""));

    fs::create_directory(dir / "folder");
    // True means that no file of that name is left, not that something was deleted; the folder
    // itself must survive.
    EXPECT_TRUE(UsunPlik(PathToU16(dir / "folder"))); // not a file: nothing to delete
    EXPECT_TRUE(fs::exists(dir / "folder"));
}

TEST(UsunAtrybutyPliku, ClearsReadOnly) {
    test::TempDir dir;
    const fs::path file = dir / "ro.txt";
    test::WriteFileBytes(file, "x");
    fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
    UsunAtrybutyPliku(PathToU16(file));
    EXPECT_EQ(platform::ReadAttributes(PathToU16(file)).value_or(1) & platform::kAttrReadOnly, 0u);
    UsunAtrybutyPliku(PathToU16(dir / "missing")); // swallowed
}

TEST(UtworzFolder, CreatesMissingParents) {
    test::TempDir dir;
    // None of the three levels exists yet, so one call has to create them all.
    const fs::path deep = dir / "a" / "b" / "c";
    UtworzFolder(PathToU16(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    UtworzFolder(u""); // nothing
}

#ifndef _WIN32
// Points TMPDIR at a folder of the test's own and restores it afterwards. The environment belongs
// to the whole process, so a changed value would otherwise leak into later tests.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // The text is copied because the pointer from getenv may no longer hold after setenv. A
        // null pointer means the variable was not set, and m_old then stays empty.
        if (old != nullptr) {
            m_old = old;
        }
        ::setenv("TMPDIR", m_dir.Path().string().c_str(), 1);
    }
    void TearDown() override {
        // Unset and empty are different states, so a variable that was missing is removed again,
        // not set to "".
        if (m_old) {
            ::setenv("TMPDIR", m_old->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    test::TempDir m_dir;
    std::optional<std::string> m_old;
};

TEST_F(TempFolderTest, FolderTempFollowsTmpdir) {
    EXPECT_EQ(FolderTemp(), PathToU16(m_dir.Path()) + Sep());
    ::setenv("TMPDIR", "", 1);
    // An empty TMPDIR counts as none and falls back to /tmp; both results end with a separator.
    EXPECT_EQ(FolderTemp(), u"/tmp/");
}

// Unlike NazwaPlikuTemp, PlikTemp also creates the file. Twenty calls in a row must therefore give
// twenty names, and the set would shrink on a duplicate.
TEST_F(TempFolderTest, PlikTempCreatesDistinctPrivateEmptyFiles) {
    std::set<std::u16string> names;
    for (int i = 0; i < 20; ++i) {
        const std::u16string name = PlikTemp(u"Tem");
        ASSERT_FALSE(name.empty());
        const fs::path p = PathFromU16(name);
        EXPECT_EQ(p.parent_path(), m_dir.Path());
        EXPECT_EQ(p.filename().string().rfind("Tem", 0), 0u);
        EXPECT_EQ(p.extension(), ".tmp");
        // Also proves that the file exists, as this form of file_size throws for a missing one.
        EXPECT_EQ(fs::file_size(p), 0u);
        // Neither the group nor others may have a permission bit on the file.
        EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST_F(TempFolderTest, PlikTempFailsCleanlyWithoutAFolder) {
    ::setenv("TMPDIR", (m_dir.Path() / "missing").string().c_str(), 1);
    // A folder that doesn't exist is reported as an empty name, not as an exception.
    EXPECT_EQ(PlikTemp(u"Tem"), u"");
}
#endif

// An element left from earlier is used again but emptied first: "Stary" disappears and the old R
// of 99 becomes 0.
TEST(TPF_WersjaPlikuVer, WritesExactlyFourAttributes) {
    TzuXMLNode node(u"Plik");
    TzuXMLNode& old = node.ByName(u"FileVer");
    old.Attr().Append(u"Stary", u"x");
    old.Attr().Append(u"R", u"99");

    const TPF_WersjaPlikuVer v{1, 4, 0, 12};
    v.ZapiszDoXML(node);
    // Still one child: the existing FileVer was filled and no second one added.
    ASSERT_EQ(node.Count(), 1);
    const TzuXMLAttrs& a = node.NodeByIndex(0)->Attr();
    ASSERT_EQ(a.Count(), 4);
    const std::pair<std::u16string_view, std::u16string_view> expected[] = {
        {u"Mj", u"1"}, {u"Mi", u"4"}, {u"R", u"0"}, {u"B", u"12"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.AttrByIndex(i)->Name(), expected[i].first);
        EXPECT_EQ(a.AttrByIndex(i)->Value(), expected[i].second);
    }

    TPF_WersjaPlikuVer back;
    back.CzytajZXML(node);
    EXPECT_EQ(back, v);
    EXPECT_FALSE(back.IsEmpty());
}

TEST(TPF_WersjaPlikuVer, ReadingAMissingElementCreatesItEmpty) {
    TzuXMLNode node(u"Plik");
    // Starts with nonzero numbers, so that IsEmpty below proves the read overwrote them.
    TPF_WersjaPlikuVer v{9, 9, 9, 9};
    v.CzytajZXML(node);
    EXPECT_TRUE(v.IsEmpty());
    // Reading changes the tree: the missing element is added with its four attributes, each with
    // an empty value.
    const TzuXMLNode* fileVer = node.FindChild(u"FileVer");
    ASSERT_NE(fileVer, nullptr);
    ASSERT_EQ(fileVer->Attr().Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fileVer->Attr().AttrByIndex(i)->Value(), u"");
    }
}

// Each number is judged by itself: "x" is no number, -1 is too small and 70000 is above 65535, so
// these become 0 while the 7 is kept. 70000 must not wrap round to 4464.
TEST(TPF_WersjaPlikuVer, UnusableNumbersReadAsZero) {
    TzuXMLNode node(u"p");
    TzuXMLNode* fileVer = node.Append(u"fileVER"); // names match in any letter case
    fileVer->Attr().Append(u"mj", u"x");
    fileVer->Attr().Append(u"MI", u"7");
    fileVer->Attr().Append(u"R", u"-1");
    fileVer->Attr().Append(u"B", u"70000");
    TPF_WersjaPlikuVer v{1, 1, 1, 1};
    v.CzytajZXML(node);
    // The element was found despite its letter case, so none was added.
    EXPECT_EQ(node.Count(), 1);
    EXPECT_EQ(v, (TPF_WersjaPlikuVer{0, 7, 0, 0}));
}

} // namespace
} // namespace velmora
