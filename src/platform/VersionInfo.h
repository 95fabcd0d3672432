#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Reading the version resource of an executable file.
// Implemented in posix/VersionInfo.cpp and win32/VersionInfo.cpp.
//
// Windows: GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW.
// Elsewhere files carry no version resource: ReadVersionResource reports
// NoVersionInfo for every file. The running program's own version (a record
// made at build time) is supplied by common/VerInfo, not here.

namespace velmora::platform {

// The fixed file information (VS_FIXEDFILEINFO), 52 bytes, field for field.
struct FixedFileInfo {
    std::uint32_t signature = 0;
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0; // major << 16 | minor
    std::uint32_t fileVersionLS = 0; // release << 16 | build
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};

// One loaded version resource.
class VersionResource {
public:
    virtual ~VersionResource() = default;

    // The handle value of the size query and the resource's size in bytes.
    virtual std::uint32_t Handle() const = 0;
    virtual std::int32_t Size() const = 0;

    // The first entry of "\VarFileInfo\Translation": language in the low
    // 16 bits, code page in the high 16 bits. nullopt when the block is absent.
    virtual std::optional<std::uint32_t> Translation() const = 0;

    // The root block "\". nullopt when it is absent or shorter than 52 bytes.
    virtual std::optional<FixedFileInfo> FixedInfo() const = 0;

    // The text value of a sub-block such as
    // "\StringFileInfo\041504E2\CompanyName", up to its first NUL.
    // nullopt when the query fails.
    virtual std::optional<std::u16string> QueryText(std::u16string_view subBlock) const = 0;
};

enum class VersionResourceStatus {
    Loaded,        // `resource` is set
    NoVersionInfo, // the size query gave 0 (no resource, or no such file)
    ReadFailed,    // the size was known but reading the resource failed
};

struct VersionResourceResult {
    VersionResourceStatus status = VersionResourceStatus::NoVersionInfo;
    std::unique_ptr<VersionResource> resource;
};

VersionResourceResult ReadVersionResource(std::u16string_view fileName);

} // namespace velmora::platform
