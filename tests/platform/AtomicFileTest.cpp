// The one writer that replaces a user's file: the old file or the complete
// new one, never anything in between, and never a temporary file left over.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// The order a directory_iterator gives is unspecified, so the names are sorted before tests
// compare them with a written list. Only the folder itself is read: a subfolder counts as one
// name, whatever lies in it.
std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::u16string U16(const fs::path& p) { return PathToU16(p); }

TEST(AtomicFile, ReplacesTheContentsAndCreatesMissingFolders) {
    test::TempDir dir;
    // The old text is longer than the new one, so a file overwritten in place without being cut
    // would keep a tail of it and fail the comparison.
    test::WriteFileBytes(dir / "a.txt", "old contents, longer than the new");
    AtomicFile::Replace(U16(dir / "a.txt"), "new");
    EXPECT_EQ(test::ReadFileBytes(dir / "a.txt"), "new");

    // Neither "x" nor "y" exists yet. The explicit length 2 keeps the NUL byte in the string;
    // built from the bare literal it would stop there and be empty.
    AtomicFile::Replace(U16(dir / "x" / "y" / "b.txt"), std::string("\0\xFF", 2));
    EXPECT_EQ(test::ReadFileBytes(dir / "x" / "y" / "b.txt"), std::string("\0\xFF", 2));

    // Written piece by piece, as the registry store hands its chunks.
    {
        AtomicFile out(U16(dir / "a.txt"));
        EXPECT_TRUE(out.Write("one, "));
        // An empty piece must count as success and add nothing.
        EXPECT_TRUE(out.Write(""));
        EXPECT_TRUE(out.Write("two"));
        // Without Commit the end of the scope would abandon the new contents and leave "new" in
        // the file.
        out.Commit();
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "a.txt"), "one, two");

    // Small pieces are collected, large ones written as they come: the order
    // stays.
    std::string expected;
    {
        AtomicFile out(U16(dir / "a.txt"));
        // The sizes lie on both sides of 64 KiB and alternate with tiny ones, so a large piece
        // arrives while small ones still wait. If the 70000 bytes went out ahead of the 10
        // collected before them, the contents would be in the wrong order.
        for (std::size_t size : {10u, 70000u, 3u, 65536u, 65535u, 1u, 200000u, 7u}) {
            // The letter comes from the bytes written so far: 0 gives 'a', 10 gives 'k', 70010
            // gives 's'. No size but the last matters here as a multiple of 26, so neighbouring
            // pieces differ and a swap shows.
            const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
            expected += piece;
            EXPECT_TRUE(out.Write(piece));
        }
        out.Commit();
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "a.txt"), expected);
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"a.txt", "x"}));
}

TEST(AtomicFile, AnAbandonedReplacementLeavesTheOldFileAndNoTemporary) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.txt", "old");
    {
        AtomicFile out(U16(dir / "a.txt"));
        out.Write("half of the new contents");
        // The scope ends without Commit, so the destructor has to remove this second file.
        EXPECT_EQ(FolderEntries(dir.Path()).size(), 2u); // the temporary file beside the old one
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "a.txt"), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"a.txt"});
}

TEST(AtomicFile, FailuresNameTheFileAndLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::string target; // below the test folder
    };
    // In the first case "plik" is a regular file, so no folder can be made of that name. In the
    // second the target is itself a folder, which a file must not replace.
    const std::vector<Case> cases = {
        {"a file where a folder should be", "plik/a.txt"},
        {"a folder where the file should be", "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::WriteFileBytes(dir / "plik", "x");
        fs::create_directory(dir / "folder");
        const std::u16string target = U16(dir.Path() / c.target);
        try {
            AtomicFile::Replace(target, "new");
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // Only the start of the message is fixed: the full target name, a colon and a space.
            // What follows may depend on the system.
            EXPECT_EQ(e.Message().substr(0, target.size() + 2), target + u": ");
        }
        EXPECT_EQ(test::ReadFileBytes(dir / "plik"), "x");
        EXPECT_TRUE(fs::is_directory(dir / "folder"));
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"folder", "plik"}));
    }
}

TEST(AtomicFile, AWriteProtectedFileIsLeftAlone) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.txt", "old");
    const std::u16string name = U16(dir / "a.txt");
    // Must succeed, or the refusal checked next would prove nothing.
    ASSERT_TRUE(WriteAttributes(name, kAttrReadOnly));
    EXPECT_THROW(AtomicFile::Replace(name, "new"), Error);
    // If the attributes cannot be read, value_or gives 0 and the check fails instead of passing by
    // accident.
    EXPECT_EQ(ReadAttributes(name).value_or(0) & kAttrReadOnly, kAttrReadOnly);
    // Cleared again because Windows refuses to delete a file that has this attribute.
    WriteAttributes(name, 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "a.txt"), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"a.txt"});
}

#ifndef _WIN32
TEST(AtomicFile, KeepsThePermissionsOfTheOldFileAndMakesNewFilesOwnerOnly) {
    test::TempDir dir;
    // Mode 0664. A usual umask of 022 would turn a newly created file into 0644, so the check
    // holds only if the old mode is carried over on purpose.
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write | fs::perms::others_read;
    test::WriteFileBytes(dir / "shared.txt", "old");
    fs::permissions(dir / "shared.txt", shared, fs::perm_options::replace);
    AtomicFile::Replace(U16(dir / "shared.txt"), "new");
    EXPECT_EQ(fs::status(dir / "shared.txt").permissions(), shared);

    AtomicFile::Replace(U16(dir / "new.txt"), "new");
    EXPECT_EQ(fs::status(dir / "new.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFile, ALinkInPlaceOfTheFileIsReplacedNotFollowed) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "a.txt");
    // Without a third argument a link counts as the file itself: writing through it would have
    // changed "victim".
    AtomicFile::Replace(U16(dir / "a.txt"), "new");
    EXPECT_EQ(test::ReadFileBytes(dir / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "a.txt"));
    EXPECT_EQ(test::ReadFileBytes(dir / "a.txt"), "new");
}

TEST(AtomicFile, FollowingALinkReplacesItsTargetAndKeepsItsMode) {
    test::TempDir dir;
    fs::create_directory(dir / "real");
    test::WriteFileBytes(dir / "real" / "target", "old");
    // Mode 0640, which differs from the owner-only mode a new file gets.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(dir / "real" / "target", mode, fs::perm_options::replace);
    // A chain of links, relative and absolute, and one that leads nowhere yet.
    fs::create_symlink(fs::path("real") / "target", dir / "first");
    fs::create_symlink(dir / "first", dir / "second");
    fs::create_symlink(fs::path("real") / "missing", dir / "dangling");

    AtomicFile::Replace(U16(dir / "second"), "new", AtomicFile::Links::Follow);
    EXPECT_TRUE(fs::is_symlink(dir / "second") && fs::is_symlink(dir / "first"));
    EXPECT_EQ(test::ReadFileBytes(dir / "real" / "target"), "new");
    EXPECT_EQ(fs::status(dir / "real" / "target").permissions(), mode);

    AtomicFile::Replace(U16(dir / "dangling"), "made", AtomicFile::Links::Follow);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(test::ReadFileBytes(dir / "real" / "missing"), "made");
    // Listed in the folder of the targets, so a temporary file left beside a target instead of
    // beside the link would show here.
    EXPECT_EQ(FolderEntries(dir / "real"), (std::vector<std::string>{"missing", "target"}));

    // ".." in a link inside a linked folder counts from the folder the link
    // really lies in, as the system takes it.
    fs::create_directories(dir / "data" / "store");
    test::WriteFileBytes(dir / "data" / "shared", "old");
    fs::create_directories(dir / "config");
    fs::create_directory_symlink(dir / "data" / "store", dir / "config" / "store");
    fs::create_symlink(fs::path("..") / "shared", dir / "data" / "store" / "file");
    // Taken as text, "config/store/../shared" would be config/shared. The link really lies in
    // data/store, so its ".." leads to data/shared, and the last check makes sure nothing was
    // created at the other place.
    AtomicFile::Replace(U16(dir / "config" / "store" / "file"), "new", AtomicFile::Links::Follow);
    EXPECT_EQ(test::ReadFileBytes(dir / "data" / "shared"), "new");
    EXPECT_FALSE(fs::exists(dir / "config" / "shared"));
}
#endif

} // namespace
} // namespace velmora::platform
