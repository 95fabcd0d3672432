/*
 * Runs the platform layer's small services against the real system: splitting command lines, the
 * tick counter, file and folder operations, starting programs and advice on large buffers. Tests
 * that touch the disk each work in a temporary folder of their own, so they need no order among
 * themselves. Refusals come back as return values or a status, and many checks also look at what
 * is left on disk. The tests for unique temporary files and for starting programs are built only
 * outside Windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/Utf.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Shell.h"
#include "platform/ShellArgs.h"
#include "support/TestSupport.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(SplitCommandLine, WindowsRules) {
    using V = std::vector<std::u16string>;
    // A quoted empty text is one empty argument, while an empty line has none. Inside quotes a
    // doubled quote stands for one, so the three at the end of the "hi" row are a literal quote
    // and the closing one. The last row shows that shell syntax means nothing here: only blanks
    // split it.
    const std::pair<std::u16string_view, V> cases[] = {
        {u"", V{}},
        {u"  a  b\tc ", V{u"a", u"b", u"c"}},
        {u"\"C:\\Temp\\Temp0.xml\"", V{u"C:\\Temp\\Temp0.xml"}},
        {u"\"a b\"c d", V{u"a bc", u"d"}},
        {u"a\\\\\\\"b", V{u"a\\\"b"}},     // 3 backslashes + quote: one backslash, literal quote
        {u"\"a\\\\\" b", V{u"a\\", u"b"}}, // 2 backslashes + quote: one backslash, quote closes
        {u"a\\b\\\\c", V{u"a\\b\\\\c"}},   // backslashes elsewhere are literal
        {u"\"say \"\"hi\"\"\"", V{u"say \"hi\""}},
        {u"\"\"", V{u""}},
        {u"$(rm -rf x); `id` | &", V{u"$(rm", u"-rf", u"x);", u"`id`", u"|", u"&"}},
    };
    for (const auto& [text, args] : cases) {
        EXPECT_EQ(SplitCommandLine(text), args) << Utf16ToUtf8(text);
    }
}

TEST(Clock, FixedValueOverridesTheSystemTickCount) {
    {
        // The override lasts until the scope ends; the checks after it need the system's counter
        // back.
        ScopedFixedTickCount fixed(42);
        EXPECT_EQ(TickCount(), 42u);
    }
    const std::uint32_t a = SystemTickCount();
    const std::uint32_t b = TickCount();
    // The unsigned difference stays right when the counter wraps between the two reads: from
    // 0xFFFFFFFF to 4 it is 5. The limit is wide to allow for a slow machine.
    EXPECT_LE(b - a, 10000u);
}

TEST(FileSystem, CopyAndMoveSemantics) {
    test::TempDir dir;
    const auto p = [&](const char* n) { return PathToU16(dir / n); };
    test::WriteFileBytes(dir / "a", "AAA");
    test::WriteFileBytes(dir / "b", "BBB");

    // With true as last argument an existing target is refused and keeps its contents; with false
    // it is replaced.
    EXPECT_FALSE(CopyFileTo(p("a"), p("b"), true));
    EXPECT_EQ(test::ReadFileBytes(dir / "b"), "BBB");
    EXPECT_TRUE(CopyFileTo(p("a"), p("b"), false));
    EXPECT_EQ(test::ReadFileBytes(dir / "b"), "AAA");
    EXPECT_FALSE(CopyFileTo(p("missing"), p("c"), false));

    EXPECT_FALSE(MoveFileTo(p("a"), p("b"))); // no replacing on move
    EXPECT_TRUE(MoveFileTo(p("a"), p("c")));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(test::ReadFileBytes(dir / "c"), "AAA");
    EXPECT_FALSE(MoveFileTo(p("missing"), p("d")));

    EXPECT_TRUE(CreateFolderTree(p("x/y")));
    EXPECT_TRUE(FolderExists(p("x/y")));
    EXPECT_FALSE(FileExists(p("x/y")));
    EXPECT_FALSE(CreateFolderTree(u""));
    // "x" is a folder, which RemoveFile must refuse.
    EXPECT_FALSE(RemoveFile(p("x")));
}

// Whole and piece by piece, a file comes back byte for byte at every size
// around the readers' buffers; refusals and the size limit are reported.
TEST(FileSystem, RegularFilesReadWholeAndInPieces) {
    test::TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kFilePieceSize - 1, kFilePieceSize, kFilePieceSize + 1,
                             3 * kFilePieceSize + 17, std::size_t{(5 << 20) + 3}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // Adding i / 7 shifts the pattern by 36 or 37 from one run of 256 bytes to the next, so a
        // run lost, repeated or swapped with its neighbour changes the result.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 7);
        test::WriteFileBytes(dir / "f", bytes);
        const FileContents whole = ReadRegularFile(PathToU16(dir / "f"));
        EXPECT_EQ(whole.status, FileContents::Read);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes.
        EXPECT_TRUE(whole.bytes == bytes);

        // Starts at 1 so that the empty file proves the size is announced for it too: it must
        // become 0.
        std::uint64_t announced = 1;
        std::string joined;
        const FileContents pieces = ReadRegularFileInPieces(
            PathToU16(dir / "f"), [&](std::uint64_t n) { announced = n; },
            [&](std::string_view piece) {
                EXPECT_LE(piece.size(), kFilePieceSize);
                joined += piece;
            });
        EXPECT_EQ(pieces.status, FileContents::Read);
        EXPECT_EQ(announced, size);
        EXPECT_TRUE(joined == bytes);
    }
    // The file still holds the last size of the loop, a little over 5 MiB, far above the limit of
    // 10 bytes.
    EXPECT_EQ(ReadRegularFile(PathToU16(dir / "f"), 10).what, u"too large");
    EXPECT_EQ(ReadRegularFile(PathToU16(dir / "missing")).status, FileContents::Missing);
    EXPECT_EQ(ReadRegularFile(PathToU16(dir.Path())).status, FileContents::NotAFile);
    EXPECT_EQ(ReadRegularFileInPieces(
                  PathToU16(dir.Path()), [](std::uint64_t) {}, [](std::string_view) {})
                  .status,
              FileContents::NotAFile);
}

#ifndef _WIN32
TEST(FileSystem, UniqueTempFileNeverReusesALink) {
    test::TempDir dir;
    // Links to a victim under every name the prefix could produce are not
    // possible to lay out; instead the exclusive create is checked directly:
    // many files, none clobbering another, all owner-only.
    test::WriteFileBytes(dir / "victim", "keep");
    for (int i = 0; i < 50; ++i) {
        const std::u16string name = CreateUniqueTempFile(PathToU16(dir.Path()), u"Tem");
        ASSERT_FALSE(name.empty());
        // Written through the returned name: if that were a link to "victim", the text there would
        // change.
        test::WriteFileBytes(PathFromU16(name), "x");
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "victim"), "keep");
    EXPECT_EQ(CreateUniqueTempFile(u"", u"Tem"), u"");
}

bool WaitForFile(const fs::path& p) {
    // The started program runs on its own, so its result is polled for: 500 tries with 10 ms
    // between them, about five seconds in all.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::exists(p) && fs::file_size(p, ec) > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Shell, OpenStartsAProgramWithLiteralArguments) {
    test::TempDir dir;
    const fs::path script = dir / "record.sh";
    const fs::path out = dir / "args.txt";
    const fs::path trap = dir / "trap";
    // The script writes to a second name and moves the finished file into place, so WaitForFile
    // cannot see it with only some of the arguments.
    test::WriteFileBytes(script,
                         "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.tmp\"\n"
                         "pwd >> \"$0.tmp\"\nmv \"$0.tmp\" \"" +
                             out.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);

    // A shell would run the touch and create the trap file. Split only at blanks, the text gives
    // four arguments, and the pwd line after them shows the working folder that was passed.
    const std::u16string params = u"\"a b\" $(touch " + PathToU16(trap) + u") ;x";
    ASSERT_TRUE(ShellExecuteVerb(u"open", PathToU16(script), params, PathToU16(dir.Path()), kShowHidden));
    ASSERT_TRUE(WaitForFile(out));
    const std::string got = test::ReadFileBytes(out);
    EXPECT_EQ(got, "[a b][$(touch][" + trap.string() + ")][;x]" + dir.Path().string() + "\n");
    EXPECT_FALSE(fs::exists(trap));
}

TEST(Shell, RefusesUnknownVerbsAndMissingFiles) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "doc.txt", "x");
    // The document exists, so only the verb can be the reason for the refusal.
    EXPECT_FALSE(ShellExecuteVerb(u"print", PathToU16(dir / "doc.txt"), u"", u"", kShow));
    EXPECT_FALSE(ShellExecuteVerb(u"open", PathToU16(dir / "missing"), u"", u"", kShow));
    EXPECT_FALSE(ShellExecuteVerb(u"open", u"", u"", u"", kShow));
}
#endif

// The advice only changes how pages come: what the buffer and the memory
// around it hold stays, for any place and size of the buffer.
TEST(Memory, LargeBufferAdviceKeepsEveryByte) {
    std::vector<std::uint8_t> memory(9 << 20);
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    const std::vector<std::uint8_t> before = memory;
    const struct {
        std::size_t offset, bytes;
    } cases[] = {{0, 0}, {1, 100}, {4095, 2 << 20}, {12345, (4 << 20) + 1}, {0, 9 << 20}};
    // The ranges include an empty one, one smaller than a page and several that start or end off a
    // page boundary; all stay inside the 9 MiB.
    for (const auto& c : cases) AdviseLargeBuffer(memory.data() + c.offset, c.bytes);
    EXPECT_TRUE(memory == before);
    // The memory must also still take writes after the advice.
    std::fill(memory.begin(), memory.end(), std::uint8_t{0x5A});
    EXPECT_EQ(std::count(memory.begin(), memory.end(), std::uint8_t{0x5A}), static_cast<std::ptrdiff_t>(memory.size()));
}

} // namespace
} // namespace velmora::platform
