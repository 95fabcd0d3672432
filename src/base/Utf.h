#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// Conversions between the UTF-16 text of the core and UTF-8. Invalid input
// (lone surrogates, broken UTF-8 sequences) becomes U+FFFD; nothing throws.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// File system paths from and to UTF-16 text (native wide paths on Windows,
// UTF-8 elsewhere).
std::filesystem::path PathFromU16(std::u16string_view text);
std::u16string PathToU16(const std::filesystem::path& path);

// ASCII-only helpers for literals and protocol texts.
std::u16string AsciiToU16(std::string_view text);

} // namespace velmora
