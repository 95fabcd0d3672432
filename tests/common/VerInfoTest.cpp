/*
 * Tests the reading of version information, first from a fake resource and then from real files. A
 * test fills in a FakeResource and Loaded wraps it in a successful result. The TVerInfoRes
 * constructor takes that result and either throws or is ready to answer queries. The last two
 * tests go through the platform instead, with the running program and with files that carry no
 * version data.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/Utf.h"
#include "common/TPF_WersjaPliku.h"
#include "common/TVerInfoRes.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "velmora/BuildConfig.h"

namespace velmora {
namespace {

// A version resource as the platform would hand it over.
class FakeResource final : public platform::VersionResource {
public:
    // The low word is the language and the high word the code page, so this value leads to texts
    // under "041504E2". An empty optional plays a resource without a translation.
    std::optional<std::uint32_t> translation = 0x04E20415u;
    std::optional<platform::FixedFileInfo> fixed = platform::FixedFileInfo{};
    // Keyed by the full sub-block path, and matched exactly, letter case included.
    std::map<std::u16string, std::u16string> texts;
    std::int32_t size = 400;

    std::uint32_t Handle() const override { return 7; }
    std::int32_t Size() const override { return size; }
    std::optional<std::uint32_t> Translation() const override { return translation; }
    std::optional<platform::FixedFileInfo> FixedInfo() const override { return fixed; }
    std::optional<std::u16string> QueryText(std::u16string_view subBlock) const override {
        const auto it = texts.find(std::u16string(subBlock));
        if (it == texts.end()) {
            // No value means the entry is missing, which differs from an entry with empty text.
            return std::nullopt;
        }
        return it->second;
    }
};

// Takes ownership of the fake, so a test has to set its fields before this call; its own pointer
// is empty afterwards.
platform::VersionResourceResult Loaded(std::unique_ptr<FakeResource> r) {
    return {platform::VersionResourceStatus::Loaded, std::move(r)};
}

TEST(TVerInfoRes, FixedNumbersFlagsAndSystem) {
    auto r = std::make_unique<FakeResource>();
    // Each 32-bit field holds two 16-bit numbers, the high half first: 0x00010002 reads as 1.2 and
    // 0xFFFF0000 as 65535.0.
    r->fixed->fileVersionMS = 0x00010002;
    r->fixed->fileVersionLS = 0x00030004;
    r->fixed->productVersionMS = 0x00050006;
    r->fixed->productVersionLS = 0xFFFF0000;
    // 0x2B is the bits 0x01, 0x02, 0x08 and 0x20, all inside the mask, so four texts are expected.
    // The vectors are compared in order, so the order of the texts counts too.
    r->fixed->fileFlags = 0x2B;
    r->fixed->fileFlagsMask = 0x3F;
    r->fixed->fileOS = 0x40004;
    const TVerInfoRes info(u"x.exe", Loaded(std::move(r)));

    EXPECT_EQ(info.FileVersion(), u"1.2.3.4");
    EXPECT_EQ(info.ProductVersion(), u"5.6.65535.0");
    const TVerInfoVer v = info.VerInfoVer();
    EXPECT_EQ(v.wMajor, 1);
    EXPECT_EQ(v.wMinor, 2);
    EXPECT_EQ(v.wRelease, 3);
    EXPECT_EQ(v.wBuild, 4);
    EXPECT_EQ(info.FileFlags(), (std::vector<std::u16string>{u"Pre-release", u"Wersja prywatna", u"Wersja specjalna",
                                                             u"Wersja testowa"}));
    EXPECT_EQ(info.FileOS(), u"Przeznaczona dla Win32 API w Windows NT");
    EXPECT_EQ(info.Handle(), 7u);
}

TEST(TVerInfoRes, FlagsAreMaskedAndSystemTextsCoverTheTable) {
    // Only bits that are also in the mask count: 0x2B & 0x08 leaves 0x08, one text. With a mask of
    // 0 nothing is left.
    EXPECT_EQ(FileFlagTexts(0x2B, 0x08), std::vector<std::u16string>{u"Wersja prywatna"});
    EXPECT_TRUE(FileFlagTexts(0x3F, 0).empty());
    const std::pair<std::uint32_t, std::u16string_view> cases[] = {
        {0x1, u"Przeznaczony dla 16-bitowych Windows"},
        {0x10001, u"Aplikacja DOSowa 16-bitowych Windows"},
        {0x20002, u"Przeznaczona dla 16-bit Protected Mode na 16-bitowym OS/2"},
        {0x40000, u"Przeznaczony dla Windows NT"},
        {0x99, u"Nieznana platforma systemowa"},
        {0, u"Nieznana platforma systemowa"},
    };
    for (const auto& [os, text] : cases) {
        EXPECT_EQ(FileOSText(os), text) << os;
    }
}

TEST(TVerInfoRes, TextEntriesComeFromTheFirstTranslation) {
    auto r = std::make_unique<FakeResource>();
    r->translation = 0x04B00409u; // English (US), Unicode
    // The length 12 is given because the literal holds a NUL: 5 letters, the NUL and 6 more.
    // Without it the string would end at "Firma" and the cut made by the reader would go untested.
    r->texts[u"\\StringFileInfo\\040904B0\\CompanyName"] = std::u16string(u"Firma\0śmieci", 12);
    r->texts[u"\\StringFileInfo\\040904B0\\Moje"] = u"własny";
    r->texts[u"\\StringFileInfo\\041504E2\\ProductName"] = u"inna translacja";
    const TVerInfoRes info(u"x.exe", Loaded(std::move(r)));
    EXPECT_EQ(info.GetPreDefKeyString(TVerInfoType::viCompanyName), u"Firma");
    EXPECT_EQ(info.GetUserDefKeyString(u"Moje"), u"własny");
    // The name exists only under another translation, and the reader doesn't fall back to it.
    EXPECT_EQ(info.GetPreDefKeyString(TVerInfoType::viProductName), u"");
}

TEST(TVerInfoRes, EachFailureRaisesItsExceptionWithItsMessage) {
    // The tag is a throwaway object that only names the expected exception type. An exception of
    // an unrelated type isn't caught here and fails the test by escaping.
    auto expectThrow = [](auto make, auto tag, std::u16string_view message) {
        using E = decltype(tag);
        try {
            make();
            ADD_FAILURE() << "no exception";
        } catch (const E& e) {
            EXPECT_EQ(e.Message(), message);
        }
    };
    expectThrow([] { TVerInfoRes(u"x", platform::VersionResourceResult{}); }, ENoVerInfoError(u""),
                u"Niedostępna informacja o wersji.");
    expectThrow(
        [] {
            // The message is the same as for a missing resource, so only the exception type tells
            // the two cases apart.
            TVerInfoRes(u"x", {platform::VersionResourceStatus::ReadFailed, nullptr});
        },
        EVerInfoError(u""), u"Niedostępna informacja o wersji.");
    expectThrow(
        [] {
            auto r = std::make_unique<FakeResource>();
            // Only the translation is taken away; the fixed block is still there, so the error
            // can't come from it.
            r->translation.reset();
            TVerInfoRes(u"x", Loaded(std::move(r)));
        },
        EVerInfoError(u""), u"Brak informacji o wersji językowej.");
    expectThrow(
        [] {
            auto r = std::make_unique<FakeResource>();
            r->fixed.reset();
            TVerInfoRes(u"x", Loaded(std::move(r)));
        },
        eNoFixeVerInfo(u""), u"Brak informacji \"Fixed File Info\"");
}

TEST(TVerInfoRes, RunningProgramYieldsTheBuildRecord) {
    const std::u16string exe = platform::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    TPF_WersjaPliku w;
    ASSERT_TRUE(CzytajWersjePliku(exe, w));
    EXPECT_EQ(w.FileVersion, Utf8ToUtf16(VELMORA_VERSION_TEXT));
    EXPECT_EQ(w.ProductVersion, w.FileVersion);
    // The numbers and the text come from separate build constants, so this also shows that they
    // agree.
    EXPECT_EQ(w.Ver, (TPF_WersjaPlikuVer{VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_PATCH,
                                         VELMORA_VERSION_BUILD}));
    EXPECT_EQ(w.ProductName, Utf8ToUtf16(VELMORA_PRODUCT_NAME));
    EXPECT_EQ(w.CompanyName, Utf8ToUtf16(VELMORA_COMPANY_NAME));
    EXPECT_EQ(w.OriginalFilename, PathToU16(PathFromU16(exe).filename()));
    // An empty path stands for the running program, so the fallback "?" is not used.
    EXPECT_EQ(PodajWersjePliku(u"", u"?"), w.FileVersion);
}

TEST(TVerInfoRes, OtherFilesWithoutVersionInformation) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "plain.exe", "MZ not really");
    const std::u16string plain = PathToU16(dir / "plain.exe");
    // Braces are needed: TVerInfoRes(plain) as a statement would declare a variable called plain.
    EXPECT_THROW(TVerInfoRes{plain}, ENoVerInfoError);

    TPF_WersjaPliku w;
    w.Comments = u"unchanged";
    EXPECT_FALSE(CzytajWersjePliku(PathToU16(dir / "missing.exe"), w));
    EXPECT_EQ(w.Comments, u"unchanged"); // a missing file leaves the record alone
    EXPECT_FALSE(CzytajWersjePliku(plain, w));
    EXPECT_EQ(w.Comments, u""); // an unreadable one clears it first
    // The fallback text comes back when the file has no version to give.
    EXPECT_EQ(PodajWersjePliku(plain, u"0.0"), u"0.0");
}

} // namespace
} // namespace velmora
