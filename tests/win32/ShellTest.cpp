// ShellExecuteW of a batch file: the way the finaliser is started hidden
// with one quoted parameter.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"

namespace velmora::platform {
namespace {

using velmora::test::ReadFileBytes;
using velmora::test::TempDir;
using velmora::test::WriteFileBytes;

// Waits for a file the started program writes; generous, as a cold Wine
// may need a few seconds to start the command interpreter.
bool WaitForFile(const std::filesystem::path& path) {
    for (int i = 0; i < 300; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(Win32Shell, StartsBatchFileHiddenWithQuotedParameterAndFolder) {
    TempDir dir;
    const auto script = dir / "run me.cmd";
    // The script writes its first parameter (quotes removed) and its working
    // folder, then renames the result into place so that the test never
    // reads a half-written file.
    WriteFileBytes(script,
                   "@echo off\r\n"
                   "echo %~1> \"%~dp0out.tmp\"\r\n"
                   "cd>> \"%~dp0out.tmp\"\r\n"
                   "ren \"%~dp0out.tmp\" out.txt\r\n");
    std::u16string parameter = u"\"";
    parameter += PathToU16(dir / "Temp0.xml");
    parameter += u'"';
    ASSERT_TRUE(ShellExecuteVerb(u"open", PathToU16(script), parameter, PathToU16(dir.Path()), kShowHidden));
    ASSERT_TRUE(WaitForFile(dir / "out.txt"));
    const std::string out = ReadFileBytes(dir / "out.txt");
    EXPECT_NE(out.find(Utf16ToUtf8(PathToU16(dir / "Temp0.xml")) + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(Utf16ToUtf8(PathToU16(dir.Path())) + "\r\n"), std::string::npos) << out;
}

TEST(Win32Shell, RefusesMissingFiles) {
    TempDir dir;
    EXPECT_FALSE(ShellExecuteVerb(u"open", PathToU16(dir / "missing.exe"), u"", u"", kShowHidden));
    EXPECT_FALSE(ShellExecuteVerb(u"", PathToU16(dir / "missing.cmd"), u"x", u"", kShowNormal));
}

} // namespace
} // namespace velmora::platform
