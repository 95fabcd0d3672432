/*
 * Turns UTF-16 text into the bytes of a code page, and a path into its short form, each by asking
 * Windows for the length first and filling a buffer second.
 */
#include "platform/ScriptFile.h"

#include <windows.h>

#include "platform/win32/WinText.h"

namespace velmora::platform {

std::string AnsiText(std::u16string_view text, unsigned codePage, bool& exact) {
    exact = true;
    if (text.empty()) return {};
    const std::wstring wide = win32::Wide(text);
    const UINT cp = codePage == 0 ? CP_ACP : codePage;
    BOOL usedDefault = FALSE;
    const int n =
        WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
    // Empty output with exact false marks a failure; empty input gives exact true.
    if (n <= 0) {
        exact = false;
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, &usedDefault);
    exact = !usedDefault;
    return out;
}

std::u16string ShortPathName(std::u16string_view path) {
    const std::wstring wpath = win32::Wide(path);
    const DWORD n = GetShortPathNameW(wpath.c_str(), nullptr, 0);
    if (n == 0) return std::u16string(path);
    std::wstring out(n, L'\0');
    const DWORD got = GetShortPathNameW(wpath.c_str(), out.data(), n);
    // Success leaves out the NUL: a short form of 10 units gives n 11 and got 10. A got of n or
    // more means the buffer was too small.
    if (got == 0 || got >= n) return std::u16string(path);
    out.resize(got);
    return win32::FromWide(out);
}

} // namespace velmora::platform
