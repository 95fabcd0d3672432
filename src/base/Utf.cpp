/*
 * Converts text between UTF-16, UTF-8 and file paths, recognises byte-order marks and searches raw
 * UTF-16 bytes for a NUL. Malformed text does not stop a conversion: a lone surrogate or a broken
 * UTF-8 byte becomes U+FFFD, and the UTF-8 reader also reports it through a flag. The functions
 * that return a new string from UTF-8 or little-endian bytes rest on the appending ones, which
 * keep what the output already holds. Nothing here strips a byte-order mark, so callers cut it off
 * first.
 */
#include "base/Utf.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate, which Utf16ToUtf8 ensures before
// calling. For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The low half must then be stepped over, or the next round would
                // take it for a lone surrogate.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    bool whole = true;
    return Utf8ToUtf16(text, whole);
}

std::u16string Utf8ToUtf16(std::string_view text, bool& whole) {
    // AppendUtf8AsUtf16 only ever clears the flag, so it has to start out true here.
    whole = true;
    std::u16string out;
    AppendUtf8AsUtf16(out, text, whole);
    return out;
}

void AppendUtf8AsUtf16(std::u16string& out, std::string_view text, bool& whole) {
    // Never more units than bytes (a 4-byte sequence gives two units, every
    // other sequence or broken byte one), so the output is written in place
    // and cut to length at the end.
    const size_t n = text.size();
    const size_t start = out.size();
    out.resize(start + n);
    char16_t* o = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < n) {
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            *o++ = b0;
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        // The smallest code point that needs this length. It rejects overlong forms: C0 80 decodes
        // to 0, which is below 0x80.
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
            min = 0x10000;
        }
        // A length of 0 means a stray continuation byte or a lead byte of F8 and above. The bound
        // keeps the loop below from reading past the end of a cut-off sequence.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char b = p[i + k];
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            whole = false;
            *o++ = static_cast<char16_t>(kReplacement);
            // Steps over one byte only, so that valid text right after a broken sequence is kept:
            // E2 82 41 gives U+FFFD twice and then "A".
            ++i;
        } else if (cp < 0x10000) {
            *o++ = static_cast<char16_t>(cp);
            i += len;
        } else {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            i += len;
        }
    }
    // Measured from the start of the string, so the text that was there before the call is counted
    // in.
    out.resize(static_cast<size_t>(o - out.data()));
}

std::filesystem::path PathFromU16(std::u16string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
    return std::filesystem::path(Utf16ToUtf8(text));
#endif
}

std::u16string PathToU16(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& w = path.native();
    return std::u16string(w.begin(), w.end());
#else
    return Utf8ToUtf16(path.native());
#endif
}

Bom DetectBom(std::string_view bytes) noexcept {
    if (bytes.starts_with("\xEF\xBB\xBF")) return Bom::Utf8;
    if (bytes.starts_with("\xFF\xFE")) return Bom::Utf16Le;
    if (bytes.starts_with("\xFE\xFF")) return Bom::Utf16Be;
    return Bom::None;
}

std::size_t BomSize(Bom bom) noexcept {
    switch (bom) {
    case Bom::Utf8:
        return 3;
    case Bom::Utf16Le:
    case Bom::Utf16Be:
        return 2;
    case Bom::None:
        break;
    }
    // Without a mark the size is 0, so the result can be used as an offset in either case.
    return 0;
}

std::u16string Utf16LeToU16(std::string_view bytes) {
    std::u16string text;
    AppendUtf16LeAsUtf16(text, bytes);
    return text;
}

// Positions are counted in 16-bit units, not bytes, and the result is `units` when no NUL is
// found. The bytes need no alignment, as they are loaded through memcpy.
std::size_t FindNulUnit(const unsigned char* bytes, std::size_t from, std::size_t units) noexcept {
    std::size_t i = from;
#if defined(__SSE2__)
    // Texts of megabytes (a profile file's entries, the registry's joined
    // profiles) are searched sixteen units at a time where the processor
    // allows.
    const __m128i zero = _mm_setzero_si128();
    for (; i < units && units - i >= 16; i += 16) {
        __m128i lo;
        __m128i hi;
        std::memcpy(&lo, bytes + 2 * i, 16);
        std::memcpy(&hi, bytes + 2 * i + 16, 16);
        const auto nulAt = [](__m128i chunk, __m128i none) {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, none)));
        };
        const unsigned low = nulAt(lo, zero);
        const unsigned high = nulAt(hi, zero);
        if ((low | high) == 0) continue;
        // The mask has one bit per byte, thus two per unit, hence the halving. A first NUL in unit
        // 3 of the high chunk sets bit 6, and (16 + 6) / 2 = 11 units past i.
        return i + (low != 0 ? std::countr_zero(low) : 16 + std::countr_zero(high)) / 2;
    }
#endif
    while (i < units) {
        // Long texts with rare NULs: four units at a time are passed over
        // while none of them is NUL (the classic test for a zero lane in a
        // word; the lanes are the units in either byte order).
        if (units - i >= 4) {
            std::uint64_t word;
            std::memcpy(&word, bytes + 2 * i, 8);
            // A borrow can also mark a lane above a zero one, so the test tells only that some
            // lane is zero. The loop below finds which.
            if (((word - 0x0001000100010001u) & ~word & 0x8000800080008000u) == 0) {
                i += 4;
                continue;
            }
        }
        // Runs for a group known to hold a NUL, or for the last one to three units.
        for (const std::size_t end = std::min(i + 4, units); i < end; ++i)
            if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) return i;
    }
    return units;
}

void AppendUtf16LeAsUtf16(std::u16string& out, std::string_view bytes) {
    const std::size_t old = out.size();
    // An odd last byte is dropped: five bytes give two units.
    const std::size_t units = bytes.size() / 2;
    out.resize(old + units);
    char16_t* text = out.data() + old;
    if constexpr (std::endian::native == std::endian::little) {
        // The bytes already have the layout of char16_t on such a machine, so they are copied as a
        // block.
        std::memcpy(text, bytes.data(), units * 2);
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    }
}

std::u16string Utf16BeToU16(std::string_view bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Built by shifts, so the result does not depend on the machine's byte order: 20 AC gives
    // 0x20AC.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    return text;
}

// Meant for bytes below 0x80 only. Each char is widened as it is, and where char is signed a
// higher byte would turn into a unit of 0xFF80 or more.
std::u16string AsciiToU16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string AsciiUpper(std::u16string_view text) {
    std::u16string out(text);
    // A single unit selects the overload for one character, so this does not call itself.
    for (char16_t& c : out) c = AsciiUpper(c);
    return out;
}

} // namespace velmora
