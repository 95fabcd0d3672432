#pragma once

// Text rules shared by the XML tree, its reader and writer: escaping, the
// typed text forms of values, name comparison, the decimal separator and the
// 8-bit code page. Callers use them through TzuXMLNode / TzuXMLAttr; they are
// public for code that stores values the same way without a node.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// --- Escaped form of values ------------------------------------------------

// "&" "<" ">" '"' "'" become entities, every code 1..31 becomes "&#N;".
std::u16string XMLEscape(std::u16string_view text);
// Inverse of XMLEscape, and the decoding of what other writers put in values:
// the five entities (any letter case) and every character reference, decimal
// "&#39;" or hexadecimal "&#x27;", leading zeros allowed; "&amp;" last. A
// reference to no character (NUL, a surrogate, beyond U+10FFFF) and any
// other entity stay text.
std::u16string XMLUnescape(std::u16string_view raw);

// --- Names ----------------------------------------------------------------

// Simple Unicode upper-casing of one UTF-16 code unit (ż -> Ż); ASCII fast.
char16_t UpperChar(char16_t c) noexcept;
std::u16string UpperName(std::u16string_view name);
// Names are equal when their upper-cased forms are equal.
bool SameName(std::u16string_view a, std::u16string_view b) noexcept;

// --- Decimal separator ----------------------------------------------------

// The decimal separator of the float forms: from LC_NUMERIC (localeconv) at
// each call, unless a process-wide override is set.
char16_t DecimalSeparator();
// Sets the override ('.' or ','); 0 removes it. Meant for tests and for a
// program that wants a fixed form.
void SetDecimalSeparatorOverride(char16_t separator) noexcept;

// --- Typed text forms (on the escaped text, not trimmed) -------------------

// "T" / "F".
std::u16string BoolToText(bool value);
// Upper-cased "T", "TRUE", "1" -> true; "F", "FALSE", "0" -> false; else df.
bool TextToBool(std::u16string_view raw, bool df) noexcept;

// Decimal, "-" for negatives.
std::u16string IntToText(std::int64_t value);
// An optionally signed decimal in the 32-bit signed range, widened; any other
// text gives df cut to its low 32 bits and sign-extended.
std::int64_t TextToInt(std::u16string_view raw, std::int64_t df) noexcept;
// The same reading; false for any other text.
bool TextToInt32(std::u16string_view raw, std::int32_t& value) noexcept;

// General format, 15 significant digits, DecimalSeparator().
std::u16string ExtToText(double value);
// "." and "," are first both taken as the locale's separator; df on failure.
double TextToExt(std::u16string_view raw, double df) noexcept;

// Where the first byte block ("<&") at or after `from` begins in text; npos
// when there is none.
std::size_t FindByteBlock(std::u16string_view text, std::size_t from = 0) noexcept;
// The same in 8-bit text.
std::size_t FindByteBlock(std::string_view text, std::size_t from = 0) noexcept;

// --- 8-bit code page (Windows-1250 on every platform) ----------------------

// The character of every byte, indexed by the byte.
const std::array<char16_t, 256>& Cp1250Units() noexcept;
std::u16string Cp1250ToUtf16(std::string_view bytes);
// Characters outside the code page become '?'.
std::string Utf16ToCp1250(std::u16string_view text);
// The same into out, which holds text.size() bytes.
void Utf16ToCp1250(std::u16string_view text, char* out) noexcept;
// `units` UTF-16 LE units as the code page's bytes, into out; false when
// one of them is no character of the code page (out is then of no use).
bool Utf16LeToCp1250Exact(const unsigned char* utf16le, std::size_t units, char* out) noexcept;

} // namespace velmora
