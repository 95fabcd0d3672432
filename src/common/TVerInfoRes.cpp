/*
 * Loads a file's version resource, checks it and serves its numbers and texts. Both TVerInfoRes
 * constructors end in Load, which throws unless a resource, a translation and the fixed block are
 * all present, so the other methods can rely on them. Numbers are unpacked once in Load; text
 * entries are looked up in the kept resource on request, under a key made from the translation.
 * BuildRecord offers the same interface from build settings and takes the resource's place when
 * the running program's file has none.
 */
#include "common/TVerInfoRes.h"

#include <array>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "velmora/BuildConfig.h"

namespace velmora {

namespace {

// Indexed by the numeric value of TVerInfoType, so the order must match that enum exactly; a new
// kind needs its name at the same position.
constexpr std::array<std::u16string_view, 10> kTypeNames = {
    u"CompanyName",     u"FileDescription",  u"FileVersion", u"InternalName",   u"LegalCopyright",
    u"LegalTrademarks", u"OriginalFilename", u"ProductName", u"ProductVersion", u"Comments",
};

// Fills the four digits from the right and keeps only the low 16 bits: 0x415 gives "0415". The
// leading zeros matter, because the result becomes part of a lookup key.
std::u16string Hex4(std::uint32_t v) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string s(4, u'0');
    for (int i = 3; i >= 0; --i) {
        s[i] = kDigits[v & 15u];
        v >>= 4;
    }
    return s;
}

std::u16string Dec(std::uint32_t v) { return AsciiToU16(std::to_string(v)); }

std::u16string VersionText(std::uint32_t ms, std::uint32_t ls) {
    return Dec(ms >> 16) + u"." + Dec(ms & 0xFFFFu) + u"." + Dec(ls >> 16) + u"." + Dec(ls & 0xFFFFu);
}

bool IsRunningProgram(std::u16string_view fileName) {
    const std::u16string exe = platform::ExecutablePath();
    if (exe.empty() || fileName.empty()) {
        return false;
    }
    std::error_code ec;
    // Compares the files themselves rather than the spelling of the paths, so a relative path or a
    // symbolic link to the program matches too. The error_code form does not throw for a missing
    // file; an error counts as "not the same".
    const bool same = std::filesystem::equivalent(PathFromU16(fileName), PathFromU16(exe), ec);
    return same && !ec;
}

// Polish, code page 1250: the translation the Windows resource carries too.
constexpr std::uint32_t kRecordTranslation = 0x04E20415u;

// A version resource held in memory. Its texts are stored under the same full key paths that
// TVerInfoRes asks for, so the reader needs no special case for it.
class BuildRecord final : public platform::VersionResource {
public:
    BuildRecord() {
        // Minor and build are merged in with OR and must fit 16 bits; a larger value would change
        // the number in the upper half.
        const std::uint32_t ms = (std::uint32_t{VELMORA_VERSION_MAJOR} << 16) | VELMORA_VERSION_MINOR;
        const std::uint32_t ls = (std::uint32_t{VELMORA_VERSION_PATCH} << 16) | VELMORA_VERSION_BUILD;
        m_fixed.signature = 0xFEEF04BDu;
        m_fixed.structVersion = 0x00010000u;
        m_fixed.fileVersionMS = m_fixed.productVersionMS = ms;
        m_fixed.fileVersionLS = m_fixed.productVersionLS = ls;
        // The mask includes the four bits that FileFlagTexts tests.
        m_fixed.fileFlagsMask = 0x3Fu;
        m_fixed.fileType = 1; // application
        // fileOS stays 0: none of the Windows target systems.

        const std::filesystem::path exe = PathFromU16(platform::ExecutablePath());
        const std::u16string stem = PathToU16(exe.stem());
        // The file name decides which description is used, in any ASCII letter case. Renaming the
        // executable therefore changes the description as well as InternalName and
        // OriginalFilename.
        const bool updrax = AsciiUpper(stem) == u"UPDRAX";
        const std::u16string version = VersionText(ms, ls);
        Put(u"CompanyName", Utf8ToUtf16(VELMORA_COMPANY_NAME));
        Put(u"FileDescription", Utf8ToUtf16(updrax ? UPDRAX_FILE_DESCRIPTION : VELMORA_FILE_DESCRIPTION));
        Put(u"FileVersion", version);
        Put(u"InternalName", stem);
        Put(u"LegalCopyright", Utf8ToUtf16(VELMORA_LEGAL_COPYRIGHT));
        Put(u"LegalTrademarks", Utf8ToUtf16(VELMORA_LEGAL_TRADEMARKS));
        Put(u"OriginalFilename", PathToU16(exe.filename()));
        Put(u"ProductName", Utf8ToUtf16(VELMORA_PRODUCT_NAME));
        Put(u"ProductVersion", version);
        Put(u"Comments", Utf8ToUtf16(VELMORA_COMMENTS));
    }

    std::uint32_t Handle() const override { return 0; }
    // Has to be positive: Load treats a size of zero or less as no version information.
    std::int32_t Size() const override { return 52; }
    // Must be the value Put builds its keys from, otherwise no text would be found.
    std::optional<std::uint32_t> Translation() const override { return kRecordTranslation; }
    std::optional<platform::FixedFileInfo> FixedInfo() const override { return m_fixed; }
    std::optional<std::u16string> QueryText(std::u16string_view subBlock) const override {
        // Keys are stored upper-cased, so upper-casing the query makes the lookup ignore ASCII
        // case.
        const auto it = m_texts.find(AsciiUpper(subBlock));
        if (it == m_texts.end()) {
            return std::nullopt;
        }
        return it->second;
    }

private:
    // The low word goes first in the key, as in GetUserDefKeyString: translation 0x04E20415 and
    // "CompanyName" give "\STRINGFILEINFO\041504E2\COMPANYNAME" after upper-casing.
    void Put(std::u16string_view name, std::u16string value) {
        m_texts[AsciiUpper(u"\\StringFileInfo\\" + Hex4(kRecordTranslation & 0xFFFFu) + Hex4(kRecordTranslation >> 16) +
                           u"\\" + std::u16string(name))] = std::move(value);
    }

    platform::FixedFileInfo m_fixed;
    std::map<std::u16string, std::u16string> m_texts;
};

} // namespace

// The index is not checked, so `kind` must be one of the enum's values. The view refers to a
// string literal and stays valid for the whole run.
std::u16string_view VerInfoTypeName(TVerInfoType kind) { return kTypeNames[static_cast<std::size_t>(kind)]; }

std::vector<std::u16string> FileFlagTexts(std::uint32_t flags, std::uint32_t mask) {
    // A flag counts only if the mask declares it meaningful: flags 0x03 with mask 0x3F give
    // "Pre-release" and "Wersja testowa", with mask 0x02 just the first.
    const std::uint32_t set = flags & mask;
    std::vector<std::u16string> texts;
    if (set & 0x02u) texts.emplace_back(u"Pre-release");
    if (set & 0x08u) texts.emplace_back(u"Wersja prywatna");
    if (set & 0x20u) texts.emplace_back(u"Wersja specjalna");
    if (set & 0x01u) texts.emplace_back(u"Wersja testowa");
    return texts;
}

std::u16string FileOSText(std::uint32_t fileOS) {
    // The whole value is matched, not its bits, so a combination such as 0x10004 needs its own
    // case. Any other value, including the 0 of the build-time record, gets the default text.
    switch (fileOS) {
    case 0x1u:
        return u"Przeznaczony dla 16-bitowych Windows";
    case 0x2u:
        return u"Przeznaczony dla 16-bit Protected Mode";
    case 0x3u:
        return u"Przeznaczony dla 32-bit Protected Mode";
    case 0x4u:
        return u"Przeznaczony dla 32-bitowych Windows";
    case 0x10000u:
        return u"Przeznaczony dla MS-DOS";
    case 0x10001u:
        return u"Aplikacja DOSowa 16-bitowych Windows";
    case 0x10004u:
        return u"Aplikacja DOSowa Win32 API";
    case 0x20000u:
        return u"Przeznaczony dla 16-bitowego OS/2";
    case 0x20002u:
        return u"Przeznaczona dla 16-bit Protected Mode na 16-bitowym OS/2";
    case 0x30000u:
        return u"Przeznaczony dla 32-bitowego OS/2";
    case 0x30003u:
        return u"Przeznaczona dla 32-bit Protected Mode na 32-bitowym OS/2";
    case 0x40000u:
        return u"Przeznaczony dla Windows NT";
    case 0x40004u:
        return u"Przeznaczona dla Win32 API w Windows NT";
    default:
        return u"Nieznana platforma systemowa";
    }
}

std::unique_ptr<platform::VersionResource> BuildVersionRecord() { return std::make_unique<BuildRecord>(); }

TVerInfoRes::TVerInfoRes(std::u16string_view fileName) : m_FileName(fileName) {
    platform::VersionResourceResult loaded = platform::ReadVersionResource(fileName);
    // Only a file without version information gets the replacement; other failures go on to Load
    // and throw. The status is tested first, so the path comparison is skipped for files that
    // loaded.
    if (loaded.status == platform::VersionResourceStatus::NoVersionInfo && IsRunningProgram(fileName)) {
        loaded.status = platform::VersionResourceStatus::Loaded;
        loaded.resource = BuildVersionRecord();
    }
    Load(std::move(loaded));
}

TVerInfoRes::TVerInfoRes(std::u16string_view fileName, platform::VersionResourceResult loaded) : m_FileName(fileName) {
    // Takes the result as given: here NoVersionInfo throws even for the running program.
    Load(std::move(loaded));
}

TVerInfoRes::~TVerInfoRes() = default;

void TVerInfoRes::Load(platform::VersionResourceResult loaded) {
    // A "Loaded" result with no resource object or no size is handled like a missing one, which
    // also protects the calls on m_Resource below.
    if (loaded.status == platform::VersionResourceStatus::NoVersionInfo ||
        (loaded.status == platform::VersionResourceStatus::Loaded &&
         (!loaded.resource || loaded.resource->Size() <= 0))) {
        throw ENoVerInfoError(u"Niedostępna informacja o wersji.");
    }
    // The remaining statuses are read failures. The message is the same as above, so callers can
    // tell the two apart only by the exception type.
    if (loaded.status != platform::VersionResourceStatus::Loaded) {
        throw EVerInfoError(u"Niedostępna informacja o wersji.");
    }
    // The resource is kept as long as the object, because GetUserDefKeyString queries it later. If
    // a check below throws, construction fails and the members are released with it.
    m_Resource = std::move(loaded.resource);
    m_Handle = m_Resource->Handle();
    m_Size = m_Resource->Size();

    const std::optional<std::uint32_t> translation = m_Resource->Translation();
    if (!translation) {
        throw EVerInfoError(u"Brak informacji o wersji językowej.");
    }
    m_TransTable = *translation;

    const std::optional<platform::FixedFileInfo> fixed = m_Resource->FixedInfo();
    if (!fixed) {
        throw eNoFixeVerInfo(u"Brak informacji \"Fixed File Info\"");
    }
    m_FixedFileInfo = *fixed;
    m_FileFlags = FileFlagTexts(m_FixedFileInfo.fileFlags, m_FixedFileInfo.fileFlagsMask);
    m_VerInfoVer.wMajor = static_cast<std::uint16_t>(m_FixedFileInfo.fileVersionMS >> 16);
    m_VerInfoVer.wMinor = static_cast<std::uint16_t>(m_FixedFileInfo.fileVersionMS & 0xFFFFu);
    m_VerInfoVer.wRelease = static_cast<std::uint16_t>(m_FixedFileInfo.fileVersionLS >> 16);
    m_VerInfoVer.wBuild = static_cast<std::uint16_t>(m_FixedFileInfo.fileVersionLS & 0xFFFFu);
}

// Comes from the fixed block; GetPreDefKeyString(viFileVersion) reads the free text entry instead,
// and the two need not agree.
std::u16string TVerInfoRes::FileVersion() const {
    return VersionText(m_FixedFileInfo.fileVersionMS, m_FixedFileInfo.fileVersionLS);
}

std::u16string TVerInfoRes::ProductVersion() const {
    return VersionText(m_FixedFileInfo.productVersionMS, m_FixedFileInfo.productVersionLS);
}

std::u16string TVerInfoRes::FileOS() const { return FileOSText(m_FixedFileInfo.fileOS); }

std::u16string TVerInfoRes::GetPreDefKeyString(TVerInfoType kind) const {
    return GetUserDefKeyString(VerInfoTypeName(kind));
}

std::u16string TVerInfoRes::GetUserDefKeyString(std::u16string_view key) const {
    // The words of the translation are swapped here: the language sits in the low half of the
    // number but comes first in the key, before the code page.
    const std::u16string subBlock =
        u"\\StringFileInfo\\" + Hex4(m_TransTable & 0xFFFFu) + Hex4(m_TransTable >> 16) + u"\\" + std::u16string(key);
    std::optional<std::u16string> text = m_Resource->QueryText(subBlock);
    if (!text) {
        return {};
    }
    // Entries may carry a terminator or padding, so the text ends at the first NUL: "ABC\0\0"
    // becomes "ABC".
    const std::size_t nul = text->find(u'\0');
    if (nul != std::u16string::npos) {
        text->resize(nul);
    }
    return *text;
}

} // namespace velmora
