/*
 * Loads a file's version resource into memory and answers queries from that copy.
 * ReadVersionResource asks for the size, reads the block and hands it to a Win32VersionResource;
 * the status tells a file without version data from a failed read. The getters for the
 * translation, the fixed information and the texts go through Query, which finds a sub-block
 * inside m_data.
 */
#include "platform/VersionInfo.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/win32/WinText.h"

namespace velmora::platform {

namespace {

using win32::Wide;

static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "the fixed file information is 52 bytes");

class Win32VersionResource final : public VersionResource {
public:
    Win32VersionResource(DWORD handle, std::vector<std::uint8_t> data) : m_handle(handle), m_data(std::move(data)) {}

    std::uint32_t Handle() const override { return m_handle; }
    std::int32_t Size() const override { return static_cast<std::int32_t>(m_data.size()); }

    std::optional<std::uint32_t> Translation() const override {
        const auto block = Query(L"\\VarFileInfo\\Translation");
        // Only the first pair of language and code page is returned, the language in the low 16
        // bits: 0x0409 with 0x04B0 gives 0x04B00409.
        if (!block || block->second < 4) return std::nullopt;
        std::uint32_t value = 0;
        std::memcpy(&value, block->first, 4);
        return value;
    }

    std::optional<FixedFileInfo> FixedInfo() const override {
        const auto block = Query(L"\\");
        if (!block || block->second < sizeof(VS_FIXEDFILEINFO)) return std::nullopt;
        VS_FIXEDFILEINFO f;
        // memcpy reads the structure from raw bytes without assuming their alignment.
        std::memcpy(&f, block->first, sizeof f);
        FixedFileInfo info;
        info.signature = f.dwSignature;
        info.structVersion = f.dwStrucVersion;
        info.fileVersionMS = f.dwFileVersionMS;
        info.fileVersionLS = f.dwFileVersionLS;
        info.productVersionMS = f.dwProductVersionMS;
        info.productVersionLS = f.dwProductVersionLS;
        info.fileFlagsMask = f.dwFileFlagsMask;
        info.fileFlags = f.dwFileFlags;
        info.fileOS = f.dwFileOS;
        info.fileType = f.dwFileType;
        info.fileSubtype = f.dwFileSubtype;
        info.fileDateMS = f.dwFileDateMS;
        info.fileDateLS = f.dwFileDateLS;
        return info;
    }

    std::optional<std::u16string> QueryText(std::u16string_view subBlock) const override {
        const auto block = Query(Wide(subBlock).c_str());
        if (!block) return std::nullopt;
        // For text values the length counts characters; the text ends at its
        // first NUL in any case.
        const auto* text = static_cast<const wchar_t*>(block->first);
        // A stored "1.0" with its NUL has length 4 and gives n = 3.
        std::size_t n = 0;
        while (n < block->second && text[n] != L'\0') ++n;
        return win32::FromWide(text, n);
    }

private:
    // The pointer leads into m_data and is valid only while this object lives, so the callers copy
    // what they need. Nothing is returned for empty data or a sub-block that is not found.
    std::optional<std::pair<const void*, UINT>> Query(const wchar_t* subBlock) const {
        void* value = nullptr;
        UINT length = 0;
        if (m_data.empty() || !VerQueryValueW(m_data.data(), subBlock, &value, &length) || !value) return std::nullopt;
        return std::make_pair(static_cast<const void*>(value), length);
    }

    DWORD m_handle;
    std::vector<std::uint8_t> m_data;
};

} // namespace

VersionResourceResult ReadVersionResource(std::u16string_view fileName) {
    VersionResourceResult result;
    const std::wstring name = Wide(fileName);
    DWORD handle = 0;
    const DWORD size = fileName.empty() ? 0 : GetFileVersionInfoSizeW(name.c_str(), &handle);
    // Size 0 covers an empty name as well as a file that cannot be read or has no version
    // resource. The upper bound keeps the cast in Size() from giving a negative number.
    if (size == 0 || size > 0x7FFFFFFF) {
        result.status = VersionResourceStatus::NoVersionInfo;
        return result;
    }
    std::vector<std::uint8_t> data(size);
    if (!GetFileVersionInfoW(name.c_str(), handle, size, data.data())) {
        result.status = VersionResourceStatus::ReadFailed;
        return result;
    }
    result.status = VersionResourceStatus::Loaded;
    result.resource = std::make_unique<Win32VersionResource>(handle, std::move(data));
    return result;
}

} // namespace velmora::platform
