// The Win32 file services on the Wine prefix's drive.

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <thread>

#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace velmora::platform {
namespace {

using velmora::test::ReadFileBytes;
using velmora::test::TempDir;
using velmora::test::WriteFileBytes;

std::u16string U16(const std::filesystem::path& p) { return PathToU16(p); }

TEST(Win32FileSystem, TempFolderAndUniqueTempFiles) {
    const std::u16string temp = TempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), u'\\');
    EXPECT_TRUE(FolderExists(temp));

    TempDir dir;
    const std::u16string folder = U16(dir.Path());
    // A name that is already taken is never reused or truncated.
    std::set<std::u16string> names;
    for (int i = 0; i < 3; ++i) {
        const std::u16string name = CreateUniqueTempFile(folder, u"Velmora");
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second);
        EXPECT_TRUE(FileExists(name));
        const auto fileName = PathFromU16(name).filename().u16string();
        EXPECT_EQ(fileName.substr(0, 3), u"Vel");
        EXPECT_EQ(fileName.substr(fileName.size() - 4), u".tmp");
        EXPECT_EQ(PathFromU16(name).parent_path(), dir.Path());
        EXPECT_EQ(ReadFileBytes(PathFromU16(name)), "");
        WriteFileBytes(PathFromU16(name), "keep");
    }
    for (const auto& name : names) EXPECT_EQ(ReadFileBytes(PathFromU16(name)), "keep");
    EXPECT_TRUE(CreateUniqueTempFile(folder + u"\\missing", u"Vel").empty());
}

TEST(Win32FileSystem, AttributesRoundTripAndReadOnlyBlocksDelete) {
    TempDir dir;
    const auto path = dir / "Zażółć.txt";
    WriteFileBytes(path, "x");
    const std::u16string file = U16(path);
    const std::uint32_t all = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    ASSERT_TRUE(WriteAttributes(file, all));
    EXPECT_EQ(*ReadAttributes(file) & 0x27u, all);
    EXPECT_FALSE(RemoveFile(file)); // read-only
    EXPECT_TRUE(FileExists(file));

    // Clearing every bit leaves a plain file that can be deleted. (Wine
    // reports the archive bit for every file, so only the others are
    // checked.)
    ASSERT_TRUE(WriteAttributes(file, 0));
    EXPECT_EQ(*ReadAttributes(file) & 0x07u, 0u);
    EXPECT_TRUE(RemoveFile(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(ReadAttributes(file));
    EXPECT_FALSE(RemoveFile(file));
    EXPECT_FALSE(WriteAttributes(file, 0));

    // Folders have attributes, but are neither files nor deleted as files.
    const std::u16string folder = U16(dir.Path());
    EXPECT_TRUE(*ReadAttributes(folder) & 0x10u);
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(RemoveFile(folder));
}

TEST(Win32FileSystem, CopyAndMoveRespectExistingTargets) {
    TempDir dir;
    const std::u16string a = U16(dir / "a.exe"), b = U16(dir / "b.exe"), c = U16(dir / "sub ąę.exe");
    WriteFileBytes(dir / "a.exe", std::string("new\0data", 8));
    WriteFileBytes(dir / "b.exe", "old");

    EXPECT_FALSE(CopyFileTo(a, b, true));
    EXPECT_EQ(ReadFileBytes(dir / "b.exe"), "old");
    EXPECT_TRUE(CopyFileTo(a, b, false));
    EXPECT_EQ(ReadFileBytes(dir / "b.exe"), std::string("new\0data", 8));
    EXPECT_FALSE(CopyFileTo(U16(dir / "none"), c, false));

    // Moving onto an existing file fails and leaves both in place.
    EXPECT_FALSE(MoveFileTo(a, b));
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(MoveFileTo(a, c));
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(ReadFileBytes(PathFromU16(c)), std::string("new\0data", 8));
    EXPECT_FALSE(MoveFileTo(a, b)); // source gone
}

// Another program holding the old file open for a moment (a virus scanner
// looking at it) delays the replacement; one holding it for good makes it
// fail, with the old file as it was.
TEST(Win32FileSystem, ReplacingWaitsForAFileHeldOpenForAMoment) {
    TempDir dir;
    WriteFileBytes(dir / "new.txt", "new");
    WriteFileBytes(dir / "old.txt", "old");
    const std::u16string source = U16(dir / "new.txt");
    const std::u16string target = U16(dir / "old.txt");
    auto hold = [&] {
        return CreateFileW(reinterpret_cast<const wchar_t*>(target.c_str()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };

    HANDLE held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(RenameOver(source, target));
    CloseHandle(held);
    EXPECT_EQ(ReadFileBytes(dir / "old.txt"), "old");
    EXPECT_EQ(ReadFileBytes(dir / "new.txt"), "new");

    held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        Sleep(150);
        CloseHandle(held);
    });
    EXPECT_TRUE(RenameOver(source, target));
    release.join();
    EXPECT_EQ(ReadFileBytes(dir / "old.txt"), "new");
    EXPECT_FALSE(FileExists(source));
}

TEST(Win32FileSystem, CreatesFolderTrees) {
    TempDir dir;
    const std::u16string base = U16(dir.Path());
    struct Case {
        std::u16string path;
        bool ok;
    } cases[] = {
        {base + u"\\a\\b\\c", true},
        {base + u"\\a\\b\\c", true}, // exists already
        {base + u"/x/y/", true},     // forward slashes, trailing separator
        {base + u"\\Kopie profili\\ż", true},
        {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        EXPECT_EQ(CreateFolderTree(c.path), c.ok);
        if (c.ok) {
            EXPECT_TRUE(FolderExists(c.path));
        }
    }
    // A file in the way cannot become a folder.
    WriteFileBytes(dir / "file", "x");
    EXPECT_FALSE(CreateFolderTree(base + u"\\file\\sub"));
    EXPECT_FALSE(CreateFolderTree(base + u"\\file"));
}

TEST(Win32FileSystem, ExecutablePathNamesThisProgram) {
    const std::u16string exe = ExecutablePath();
    ASSERT_GT(exe.size(), 4u);
    EXPECT_EQ(exe.substr(exe.size() - 4), u".exe");
    EXPECT_TRUE(FileExists(exe));
}

} // namespace
} // namespace velmora::platform
