#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// Conversions between the UTF-16 text of the core and UTF-8. Invalid input
// (lone surrogates, broken UTF-8 sequences) becomes U+FFFD; nothing throws.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// The same; `whole` says whether every byte was part of a valid sequence
// (a U+FFFD the bytes spell out themselves counts as valid), i.e. whether
// the text really was UTF-8.
std::u16string Utf8ToUtf16(std::string_view text, bool& whole);
// The same appended to `out`, for text converted piece by piece (each piece
// cut between whole sequences); `whole` is only ever set to false.
void AppendUtf8AsUtf16(std::u16string& out, std::string_view text, bool& whole);

// File system paths from and to UTF-16 text (native wide paths on Windows,
// UTF-8 elsewhere).
std::filesystem::path PathFromU16(std::u16string_view text);
std::u16string PathToU16(const std::filesystem::path& path);

// Byte-order marks at the beginning of a text file's bytes.
enum class Bom { None, Utf8, Utf16Le, Utf16Be };
Bom DetectBom(std::string_view bytes) noexcept;
// The mark's length in bytes (0, 2 or 3).
std::size_t BomSize(Bom bom) noexcept;

// UTF-16 text from its bytes, two per code unit (little- or big-endian); an
// odd last byte is ignored. Nothing is checked or replaced.
std::u16string Utf16LeToU16(std::string_view bytes);
// The same appended to `out`.
void AppendUtf16LeAsUtf16(std::u16string& out, std::string_view bytes);
// Where the first NUL among the `units` UTF-16 LE units at `bytes` lies from
// unit `from` on; `units` when there is none.
std::size_t FindNulUnit(const unsigned char* bytes, std::size_t from, std::size_t units) noexcept;
std::u16string Utf16BeToU16(std::string_view bytes);

// ASCII-only helpers for literals and protocol texts.
std::u16string AsciiToU16(std::string_view text);
// a-z upper-cased; every other unit stays as it is.
constexpr char16_t AsciiUpper(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
std::u16string AsciiUpper(std::u16string_view text);

} // namespace velmora
