/*
 * Looks up a block of bytes by name, first among the RT_RCDATA resources of the process's
 * executable, then among the blocks registered in the program.
 */
#include "platform/RawDataResource.h"

#include <windows.h>

#include <string>

#include "platform/win32/WinText.h"

namespace velmora::platform {

std::optional<std::string_view> FindRawDataResource(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    const std::wstring wname = win32::Wide(name);
    if (HRSRC info = FindResourceW(nullptr, wname.c_str(), RT_RCDATA)) {
        const DWORD size = SizeofResource(nullptr, info);
        HGLOBAL loaded = LoadResource(nullptr, info);
        const void* data = loaded ? LockResource(loaded) : nullptr;
        // The view points into the mapped module, so nothing is copied or freed here.
        if (data) return std::string_view(static_cast<const char*>(data), size);
    }
    // Blocks that a program registered itself (test stand-ins).
    return detail::FindRegisteredRawData(name);
}

} // namespace velmora::platform
