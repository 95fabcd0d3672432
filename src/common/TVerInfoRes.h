#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "platform/VersionInfo.h"

// Reader of an executable file's version resource.

namespace velmora {

enum class TVerInfoType {
    viCompanyName,
    viFileDescription,
    viFileVersion,
    viInternalName,
    viLegalCopyright,
    viLegalTrademarks,
    viOriginalFilename,
    viProductName,
    viProductVersion,
    viComments,
};

// The name of the text entry that a TVerInfoType value selects
// ("CompanyName" for viCompanyName, ...).
std::u16string_view VerInfoTypeName(TVerInfoType kind);

struct TVerInfoVer {
    std::uint16_t wMajor = 0;
    std::uint16_t wMinor = 0;
    std::uint16_t wRelease = 0;
    std::uint16_t wBuild = 0;
};

// The three failures of TVerInfoRes, each with the message the user sees.
class EVerInfoError : public Error {
public:
    using Error::Error;
};
class ENoVerInfoError : public Error {
public:
    using Error::Error;
};
class eNoFixeVerInfo : public Error {
public:
    using Error::Error;
};

// The texts of the set file flags (flags AND mask), in the order
// "Pre-release", "Wersja prywatna", "Wersja specjalna", "Wersja testowa".
std::vector<std::u16string> FileFlagTexts(std::uint32_t flags, std::uint32_t mask);

// The target-system text of a fixed file-OS value.
std::u16string FileOSText(std::uint32_t fileOS);

// The running program's version record made at build time (project version
// and the version texts of the build settings), in the shape of a version
// resource. Used for the running program when its file carries no version
// resource of its own (every platform but Windows).
std::unique_ptr<platform::VersionResource> BuildVersionRecord();

class TVerInfoRes {
public:
    // Loads the version resource of `fileName` (the running program's
    // build-time record when the file is the running program and has no
    // resource). Throws ENoVerInfoError, EVerInfoError or eNoFixeVerInfo.
    explicit TVerInfoRes(std::u16string_view fileName);

    // The same over a resource that was already read (what
    // platform::ReadVersionResource returned for `fileName`).
    TVerInfoRes(std::u16string_view fileName, platform::VersionResourceResult loaded);

    ~TVerInfoRes();
    TVerInfoRes(const TVerInfoRes&) = delete;
    TVerInfoRes& operator=(const TVerInfoRes&) = delete;

    std::uint32_t Handle() const { return m_Handle; }
    std::int32_t Size() const { return m_Size; }
    const std::u16string& FileName() const { return m_FileName; }

    // "%d.%d.%d.%d" of the fixed file / product version.
    std::u16string FileVersion() const;
    std::u16string ProductVersion() const;
    const std::vector<std::u16string>& FileFlags() const { return m_FileFlags; }
    std::u16string FileOS() const;
    TVerInfoVer VerInfoVer() const { return m_VerInfoVer; }

    // Text entries of the first translation; empty when absent.
    std::u16string GetPreDefKeyString(TVerInfoType kind) const;
    std::u16string GetUserDefKeyString(std::u16string_view key) const;

private:
    void Load(platform::VersionResourceResult loaded);

    std::uint32_t m_Handle = 0;
    std::int32_t m_Size = 0;
    std::unique_ptr<platform::VersionResource> m_Resource;
    std::uint32_t m_TransTable = 0;
    platform::FixedFileInfo m_FixedFileInfo;
    std::vector<std::u16string> m_FileFlags;
    std::u16string m_FileName;
    TVerInfoVer m_VerInfoVer;
};

} // namespace velmora
