#pragma once

// UTF-16 text of the core to and from the wide strings of the Windows API.
// wchar_t is a UTF-16 code unit on Windows, so both directions copy unit by
// unit. Only for the files of this folder.

#include <string>
#include <string_view>

namespace velmora::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

// A NUL-terminated copy for the API (c_str()). An embedded NUL ends the text
// as the API sees it.
inline std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

inline std::u16string FromWide(const wchar_t* text, std::size_t length) { return std::u16string(text, text + length); }

inline std::u16string FromWide(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

// Null for an empty text: the API's "not given".
inline const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

} // namespace velmora::platform::win32
