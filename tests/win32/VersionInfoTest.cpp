// Version resources read through GetFileVersionInfoW: a fixture program with
// known contents, this test program's own resource made by the build from
// the project's version, and files without one.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "platform/VersionInfo.h"
#include "support/TestSupport.h"
#include "velmora/BuildConfig.h"

namespace velmora::platform {
namespace {

// Builds the path from the folder of the running test program, not from the working directory, so
// the tests can be started from anywhere. The named program has to lie in that same folder.
std::u16string BesideThisProgram(const char* name) {
    return PathToU16(PathFromU16(ExecutablePath()).parent_path() / name);
}

TEST(Win32VersionInfo, ReadsFixedNumbersTranslationAndTexts) {
    const auto result = ReadVersionResource(BesideThisProgram("win32_version_fixture.exe"));
    // A load that fails leaves the resource empty, as the last test here checks, so a wrong status
    // has to end the test before the dereference below.
    ASSERT_EQ(result.status, VersionResourceStatus::Loaded);
    const VersionResource& res = *result.resource;
    // VS_FIXEDFILEINFO alone takes 52 bytes, and the block also holds the translation and the
    // texts, so it must be larger.
    EXPECT_GT(res.Size(), 52);
    EXPECT_EQ(res.Handle(), 0u);
    EXPECT_EQ(res.Translation(), 0x04E20415u); // Polish, code page 1250

    const auto fixed = res.FixedInfo();
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->signature, 0xFEEF04BDu);
    // Each 32-bit half packs two 16-bit parts, the higher one first: 0x00010002 and 0x00030004
    // stand for 1.2.3.4. The product version is 5.6.7.65535, whose last part is the largest that
    // 16 bits can hold.
    EXPECT_EQ(fixed->fileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->fileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->productVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->productVersionLS, 0x0007FFFFu);
    EXPECT_EQ(fixed->fileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->fileFlags, 0x2Bu);
    EXPECT_EQ(fixed->fileOS, 0x40004u);
    EXPECT_EQ(fixed->fileType, 1u);

    // The eight hex digits name a string table: language 0415, then code page 04E2, which is 1250
    // in decimal. The second row spells them in lower case and must still find the table. The
    // nullopt rows ask for a missing value and a missing table, and both must fail instead of
    // giving an empty text.
    struct Case {
        const char16_t* subBlock;
        std::optional<std::u16string> text;
    } cases[] = {
        {u"\\StringFileInfo\\041504E2\\CompanyName", u"Zażółć \"gęślą\" jaźń"},
        {u"\\StringFileInfo\\041504e2\\FileDescription", u"Fixture"},
        {u"\\StringFileInfo\\041504E2\\Własny", u"user defined"},
        {u"\\StringFileInfo\\041504E2\\Empty", u""},
        {u"\\StringFileInfo\\041504E2\\Comments", std::nullopt},
        {u"\\StringFileInfo\\040904B0\\CompanyName", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.subBlock));
        const auto text = res.QueryText(c.subBlock);
        // An empty text may also be reported as a failed query.
        if (c.text && c.text->empty() && !text) continue;
        EXPECT_EQ(text, c.text);
    }
}

// The build gives every Windows program the project's version numbers and
// the version texts of the build settings: this test program and the
// shipped command-line program.
TEST(Win32VersionInfo, ProgramsCarryTheProjectVersion) {
    std::vector<std::u16string> programs = {ExecutablePath()};
#ifdef VELMORA_CLI_EXE
    programs.push_back(BesideThisProgram(VELMORA_CLI_EXE));
#endif
    for (const auto& program : programs) {
        SCOPED_TRACE(Utf16ToUtf8(program));
        const auto result = ReadVersionResource(program);
        ASSERT_EQ(result.status, VersionResourceStatus::Loaded);
        const auto fixed = result.resource->FixedInfo();
        ASSERT_TRUE(fixed);
        // Adding 0u makes the arithmetic unsigned, like the field it is compared with. Major 1 and
        // minor 2 would give 0x00010002.
        EXPECT_EQ(fixed->fileVersionMS, (VELMORA_VERSION_MAJOR + 0u) << 16 | (VELMORA_VERSION_MINOR + 0u));
        EXPECT_EQ(fixed->fileVersionLS, (VELMORA_VERSION_PATCH + 0u) << 16 | (VELMORA_VERSION_BUILD + 0u));
        EXPECT_EQ(fixed->productVersionMS, fixed->fileVersionMS);
        EXPECT_EQ(fixed->productVersionLS, fixed->fileVersionLS);
        // The mask tells which flag bits are valid, so bits outside it do not count here.
        EXPECT_EQ(fixed->fileFlags & fixed->fileFlagsMask, 0u);
        EXPECT_EQ(fixed->fileOS, 0x40004u);
        const auto translation = result.resource->Translation();
        ASSERT_TRUE(translation);
        char block[9];
        // The language sits in the low word but comes first in the table's name, so 0x04E20415 is
        // printed as 041504E2. Eight digits and the closing NUL fill the nine characters exactly.
        std::snprintf(block, sizeof block, "%04X%04X", *translation & 0xFFFF, *translation >> 16);
        const std::u16string prefix = u"\\StringFileInfo\\" + AsciiToU16(block) + u"\\";
        EXPECT_EQ(result.resource->QueryText(prefix + u"ProductName"), Utf8ToUtf16(VELMORA_PRODUCT_NAME));
        EXPECT_EQ(result.resource->QueryText(prefix + u"CompanyName"), Utf8ToUtf16(VELMORA_COMPANY_NAME));
        char version[64];
        std::snprintf(version, sizeof version, "%d.%d.%d.%d", VELMORA_VERSION_MAJOR + 0, VELMORA_VERSION_MINOR + 0,
                      VELMORA_VERSION_PATCH + 0, VELMORA_VERSION_BUILD + 0);
        EXPECT_EQ(result.resource->QueryText(prefix + u"FileVersion"), AsciiToU16(version));
        // The expected text is the program's name on disk, so renaming a program without changing
        // its resource fails here.
        EXPECT_EQ(result.resource->QueryText(prefix + u"OriginalFilename"),
                  PathFromU16(program).filename().u16string());
    }
}

TEST(Win32VersionInfo, FilesWithoutResourceReportNoVersionInfo) {
    velmora::test::TempDir dir;
    velmora::test::WriteFileBytes(dir / "plain.exe", "MZ not really a program");
    // A file that is no program, a path that does not exist and an empty name must all end in the
    // same status.
    for (const std::u16string& name :
         {PathToU16(dir / "plain.exe"), PathToU16(dir / "missing.exe"), std::u16string()}) {
        SCOPED_TRACE(Utf16ToUtf8(name));
        const auto result = ReadVersionResource(name);
        EXPECT_EQ(result.status, VersionResourceStatus::NoVersionInfo);
        EXPECT_FALSE(result.resource);
    }
}

} // namespace
} // namespace velmora::platform
