/*
 * Converts between raw XML text and the values it stands for: escaping and unescaping, names
 * compared without regard to case, booleans, integers, floating-point numbers and the code page
 * 1250. The parsers take the whole text or nothing, and report failure by a false result or by
 * handing back the caller's default. Both directions of the code page rest on one table of its
 * upper half, and text is first converted as if it were ASCII, with a second pass only when
 * something else turned up. The decimal separator override is the one piece of state that callers
 * can change.
 */
#include "xml/TzuXMLText.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/Utf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace detail {
// Indexed by the high byte of a code unit. An entry of 0 means that UpperChar leaves that whole
// page as it is, so page 0 of kUpperPages is not read there.
extern const std::uint8_t kUpperPageIndex[256];
extern const char16_t kUpperPages[][256];
} // namespace detail

namespace {

// XMLEscape writes these spellings as they stand; XMLUnescape matches them through MatchEntity, so
// "&AMP;" is decoded too.
constexpr std::u16string_view kAmp = u"&amp;";
constexpr std::u16string_view kLt = u"&lt;";
constexpr std::u16string_view kGt = u"&gt;";
constexpr std::u16string_view kQuot = u"&quot;";
constexpr std::u16string_view kApos = u"&apos;";

// Case-insensitive match of an ASCII entity at text[pos].
bool MatchEntity(std::u16string_view text, std::size_t pos, std::u16string_view entity) noexcept {
    // `pos` must not lie beyond the end, or the unsigned subtraction wraps round and the check
    // passes.
    if (text.size() - pos < entity.size()) return false;
    for (std::size_t i = 0; i < entity.size(); ++i) {
        if (AsciiUpper(text[pos + i]) != AsciiUpper(entity[i])) return false;
    }
    return true;
}

// 0 means no override, so DecimalSeparator asks the locale. Relaxed access is enough, as no other
// data is published along with the value.
std::atomic<char16_t> g_separatorOverride{0};

} // namespace

std::u16string XMLEscape(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    for (char16_t c : text) {
        switch (c) {
        case u'&':
            out += kAmp;
            break;
        case u'<':
            out += kLt;
            break;
        case u'>':
            out += kGt;
            break;
        case u'"':
            out += kQuot;
            break;
        case u'\'':
            out += kApos;
            break;
        default:
            // Control characters become decimal references, a tab "&#9;" for example. NUL is
            // copied as it is, since CharacterReference accepts no reference to it.
            if (c >= 1 && c <= 31) {
                out += u"&#";
                // The tens digit is left out below 10, so there is no leading zero: 13 gives '1'
                // and '3', 9 only '9'.
                if (c >= 10) out += char16_t(u'0' + c / 10);
                out += char16_t(u'0' + c % 10);
                out += u';';
            } else {
                out += c;
            }
        }
    }
    return out;
}

namespace {

// The character reference at raw[pos] ("&#N;" decimal or "&#xH;" hex, any
// number of digits): its code point, and its length in len. 0 when there is
// none or it names no character a text may hold (NUL, a surrogate, beyond
// U+10FFFF); such a reference stays text.
char32_t CharacterReference(std::u16string_view raw, std::size_t pos, std::size_t& len) noexcept {
    std::size_t i = pos + 2;
    // The length is tested first, so raw[pos + 1] is read only where it exists. A text ending
    // right after "&#" gets past this line and fails the digit test below.
    if (i > raw.size() || raw[pos + 1] != u'#') return 0;
    const bool hex = i < raw.size() && (raw[i] == u'x' || raw[i] == u'X');
    if (hex) ++i;
    const std::size_t digits = i;
    char32_t code = 0;
    for (; i < raw.size(); ++i) {
        char16_t c = raw[i];
        unsigned d;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        } else {
            break;
        }
        code = code * (hex ? 16 : 10) + d;
        // Tested after each digit, so `code` is at most 0x10FFFF before the next multiplication
        // and cannot overflow 32 bits, however many digits follow.
        if (code > 0x10FFFF) return 0;
    }
    // "&#;", "&#x;" and an unclosed "&#65" all end here and stay text.
    if (i == digits || i == raw.size() || raw[i] != u';') return 0;
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // The length runs from the ampersand through the semicolon, 5 for "&#65;". It is set only on
    // success.
    len = i + 1 - pos;
    return code;
}

} // namespace

// One left-to-right pass, in which no decoded character is read again: so
// "&amp;lt;" gives "&lt;", as replacing entity by entity with "&amp;" last
// would.
std::u16string XMLUnescape(std::u16string_view raw) {
    std::size_t amp = raw.find(u'&');
    if (amp == std::u16string_view::npos) return std::u16string(raw);
    std::u16string out;
    // Decoding never lengthens the text: even a character needing two units is written with at
    // least eight, so this room suffices.
    out.reserve(raw.size());
    out.append(raw.substr(0, amp));
    std::size_t i = amp;
    while (i < raw.size()) {
        char16_t c = raw[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        if (MatchEntity(raw, i, kAmp)) {
            out += u'&';
            i += kAmp.size();
            continue;
        }
        if (MatchEntity(raw, i, kLt)) {
            out += u'<';
            i += kLt.size();
            continue;
        }
        if (MatchEntity(raw, i, kGt)) {
            out += u'>';
            i += kGt.size();
            continue;
        }
        if (MatchEntity(raw, i, kQuot)) {
            out += u'"';
            i += kQuot.size();
            continue;
        }
        if (MatchEntity(raw, i, kApos)) {
            out += u'\'';
            i += kApos.size();
            continue;
        }
        std::size_t len = 0;
        if (char32_t code = CharacterReference(raw, i, len)) {
            // Beyond U+FFFF the character becomes a surrogate pair: 0x1F600 less 0x10000 is
            // 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give
            // 0xDE00.
            if (code < 0x10000) {
                out += static_cast<char16_t>(code);
            } else {
                out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            }
            i += len;
            continue;
        }
        // An ampersand that starts nothing known is kept, and reading goes on right behind it, so
        // "a & b" and "&nbsp;" come out unchanged.
        out += c;
        ++i;
    }
    return out;
}

// One unit in, one unit out: a letter whose capital form needs two units cannot be expressed, and
// SameName relies on this when it compares lengths.
char16_t UpperChar(char16_t c) noexcept {
    if (c < 0x80) return AsciiUpper(c);
    std::uint8_t page = detail::kUpperPageIndex[c >> 8];
    return page == 0 ? c : detail::kUpperPages[page][c & 0xFF];
}

std::u16string UpperName(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) c = UpperChar(c);
    return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) noexcept {
    // The mapping is one code unit to one, so lengths must agree.
    if (a.size() != b.size()) return false;
    if (a == b) return true; // the usual case: the same spelling
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x == y) continue;
        // The OR of both stays below 0x80 only when each is ASCII, which spares the page lookup
        // for plain letters.
        if ((x | y) < 0x80) {
            if (AsciiUpper(x) != AsciiUpper(y)) return false;
        } else if (UpperChar(x) != UpperChar(y)) {
            return false;
        }
    }
    return true;
}

char16_t DecimalSeparator() {
    char16_t forced = g_separatorOverride.load(std::memory_order_relaxed);
    if (forced != 0) return forced;
    const std::lconv* lc = std::localeconv();
    if (lc && lc->decimal_point && lc->decimal_point[0] != '\0') {
        // Through unsigned char, so that a byte above 0x7F is not sign-extended into a unit of
        // 0xFF80 or more.
        return static_cast<char16_t>(static_cast<unsigned char>(lc->decimal_point[0]));
    }
    return u'.';
}

// Passing 0 gives the choice back to the locale. Only writing is affected, as TextToExt takes
// comma and point alike.
void SetDecimalSeparatorOverride(char16_t separator) noexcept {
    g_separatorOverride.store(separator, std::memory_order_relaxed);
}

std::u16string BoolToText(bool value) { return value ? u"T" : u"F"; }

// Blanks are not trimmed: " T" matches nothing and gives `df`, as does an empty text.
bool TextToBool(std::u16string_view raw, bool df) noexcept {
    if (SameName(raw, u"T") || SameName(raw, u"TRUE") || raw == u"1") return true;
    if (SameName(raw, u"F") || SameName(raw, u"FALSE") || raw == u"0") return false;
    return df;
}

std::u16string IntToText(std::int64_t value) {
    // The longest value, "-9223372036854775808", takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::u16string(buf, res.ptr);
}

// An optional sign and then digits to the very end; `value` is left untouched on failure.
bool TextToInt32(std::u16string_view raw, std::int32_t& value) noexcept {
    std::size_t i = 0;
    bool negative = false;
    if (i < raw.size() && (raw[i] == u'-' || raw[i] == u'+')) {
        negative = raw[i] == u'-';
        ++i;
    }
    if (i == raw.size()) return false;
    std::int64_t magnitude = 0;
    for (; i < raw.size(); ++i) {
        char16_t c = raw[i];
        if (c < u'0' || c > u'9') return false;
        magnitude = magnitude * 10 + (c - u'0');
        // The bound is one above the largest int32, so that "-2147483648" gets through; the same
        // digits without a minus are refused after the loop. Stopping here also keeps the 64-bit
        // product from overflowing on long input.
        if (magnitude > 2147483648LL) return false;
    }
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (v > std::numeric_limits<std::int32_t>::max()) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

std::int64_t TextToInt(std::u16string_view raw, std::int64_t df) noexcept {
    std::int32_t value = 0;
    if (TextToInt32(raw, value)) return value;
    // The default is cut to its low 32 bits like a stored value would be: 4294967295 comes back as
    // -1.
    return static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(df)));
}

std::u16string ExtToText(double value) {
    char buf[64];
    // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 is written as "0.3"; in
    // return, reading the text back may give a slightly different double.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::u16string out(buf, res.ptr);
    char16_t sep = DecimalSeparator();
    if (sep != u'.') std::replace(out.begin(), out.end(), u'.', sep);
    return out;
}

double TextToExt(std::u16string_view raw, double df) noexcept {
    // Both separators stand for the locale's; the conversion itself then
    // needs the locale's one, which here is always spelled ".".
    std::size_t b = 0;
    std::size_t e = raw.size();
    while (b < e && raw[b] == u' ') ++b;
    while (e > b && raw[e - 1] == u' ') --e;
    // The limit of 400 characters also guarantees that the copy fits into `buf`.
    if (b == e || e - b > 400) return df;
    char buf[402];
    std::size_t n = 0;
    std::size_t start = b;
    // std::from_chars takes no leading plus, so it is skipped here. Without the second test "+-5"
    // would then be read as -5.
    if (raw[b] == u'+') {
        ++start;
        if (start == e || raw[start] == u'-') return df;
    }
    for (std::size_t i = start; i < e; ++i) {
        char16_t c = raw[i];
        if (c == u',' || c == u'.') {
            buf[n++] = '.';
        } else if ((c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'e' || c == u'E') {
            // Letting through only these characters keeps out "inf" and "nan", which
            // std::from_chars would accept.
            buf[n++] = static_cast<char>(c);
        } else {
            return df;
        }
    }
    double value = 0;
    auto res = std::from_chars(buf, buf + n, value, std::chars_format::general);
    // The number must use up the whole copy: "1,234.5" becomes "1.234.5", stops at the second
    // point and gives `df`. Values out of range do too.
    if (res.ec != std::errc() || res.ptr != buf + n) return df;
    return value;
}

namespace {

// Indexed by the byte less 0x80. Bytes without a character of their own, such as 0x81, stand for
// the control code of the same number, so they survive a round trip.
constexpr std::array<char16_t, 128> kCp1250High = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

} // namespace

const std::array<char16_t, 256>& Cp1250Units() noexcept {
    static constexpr std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (std::size_t i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(i);
        for (std::size_t i = 0; i < 128; ++i) t[128 + i] = kCp1250High[i];
        return t;
    }();
    return table;
}

namespace {

struct ReverseEntry {
    char16_t unit;
    unsigned char byte;
};

// Characters 0x80 and above that the code page holds, sorted for lookup.
const std::array<ReverseEntry, 128>& Cp1250Reverse() {
    static const std::array<ReverseEntry, 128> table = [] {
        std::array<ReverseEntry, 128> t{};
        for (std::size_t i = 0; i < 128; ++i) t[i] = {kCp1250High[i], static_cast<unsigned char>(0x80 + i)};
        // Sorted by unit because Cp1250Byte searches by halves; the code page's own order is not
        // ascending, as 0x20AC comes before 0x0081.
        std::sort(t.begin(), t.end(), [](const ReverseEntry& a, const ReverseEntry& b) { return a.unit < b.unit; });
        return t;
    }();
    return table;
}

// The code page's byte for a character 0x80 and above; -1 when it has none.
int Cp1250Byte(char16_t c) noexcept {
    const auto& reverse = Cp1250Reverse();
    auto it = std::lower_bound(reverse.begin(), reverse.end(), c,
                               [](const ReverseEntry& e, char16_t v) { return e.unit < v; });
    // The search stops at the first unit not below `c`, which may be a different one, hence the
    // comparison. Bytes found are 128 to 255, so -1 stays distinct.
    return it != reverse.end() && it->unit == c ? it->byte : -1;
}

#if defined(__SSE2__)
// UTF-16 LE units narrowed sixteen at a time as if they were ASCII, as
// long as sixteen are left; `high` tells whether one of them was not (it
// is then to be mended). Returns how many were narrowed.
std::size_t NarrowAsAscii(const unsigned char* utf16le, std::size_t units, char* out, bool& high) noexcept {
    const __m128i highBits = _mm_set1_epi16(static_cast<short>(0xFF80));
    __m128i any = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= units; i += 16) {
        __m128i a;
        __m128i b;
        // Copied rather than loaded directly, as the input need not be aligned.
        std::memcpy(&a, utf16le + 2 * i, 16);
        std::memcpy(&b, utf16le + 2 * i + 16, 16);
        any = _mm_or_si128(any, _mm_or_si128(_mm_and_si128(a, highBits), _mm_and_si128(b, highBits)));
        // Packing saturates: 0x0141 becomes 0xFF and units from 0x8000 become 0. Only ASCII comes
        // out right, and the caller must overwrite the rest when `high` is set.
        const __m128i packed = _mm_packus_epi16(a, b);
        std::memcpy(out + i, &packed, 16);
    }
    high = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
    return i;
}
#endif

} // namespace

std::u16string Cp1250ToUtf16(std::string_view bytes) {
    // Widen everything as if it were ASCII, sixteen bytes at a time where the
    // processor allows, then mend the few bytes above 0x7F.
    std::u16string out(bytes.size(), u'\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char16_t* dst = out.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    unsigned high = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;
    for (; i + 16 <= n; i += 16) {
        __m128i chunk;
        std::memcpy(&chunk, in + i, 16);
        any = _mm_or_si128(any, chunk);
        // Interleaving with zero bytes widens each byte to a little-endian unit, 0x41 to 0x0041.
        __m128i lo = _mm_unpacklo_epi8(chunk, zero);
        __m128i hi = _mm_unpackhi_epi8(chunk, zero);
        std::memcpy(dst + i, &lo, 16);
        std::memcpy(dst + i + 8, &hi, 16);
    }
    // Collects the top bit of each byte of the OR, so it is nonzero when some byte was 0x80 or
    // above, without telling where.
    high = static_cast<unsigned>(_mm_movemask_epi8(any));
#endif
    for (; i < n; ++i) {
        dst[i] = in[i];
        high |= in[i] & 0x80u;
    }
    if (high) {
        for (i = 0; i < n; ++i) {
            if (in[i] >= 0x80) dst[i] = kCp1250High[in[i] - 0x80];
        }
    }
    return out;
}

void Utf16ToCp1250(std::u16string_view text, char* dst) noexcept {
    // Narrow everything as if it were ASCII (sixteen characters at a time
    // where the processor allows, on a machine that keeps them as UTF-16
    // LE), then look up the rest.
    const std::size_t n = text.size();
    std::size_t i = 0;
    bool high = false;
#if defined(__SSE2__)
    i = NarrowAsAscii(reinterpret_cast<const unsigned char*>(text.data()), n, dst, high);
#endif
    for (; i < n; ++i) {
        dst[i] = static_cast<char>(text[i]);
        high |= text[i] >= 0x80;
    }
    if (!high) return;
    for (i = 0; i < n; ++i) {
        if (text[i] < 0x80) continue;
        const int byte = Cp1250Byte(text[i]);
        dst[i] = byte < 0 ? '?' : static_cast<char>(byte);
    }
}

// Unlike Utf16ToCp1250, this gives up at the first unit the code page lacks; `out` is then only
// partly converted and must not be used.
bool Utf16LeToCp1250Exact(const unsigned char* utf16le, std::size_t units, char* out) noexcept {
    // As Utf16ToCp1250: everything narrowed as if it were ASCII first, the
    // rest looked up after.
    std::size_t i = 0;
    bool high = false;
#if defined(__SSE2__)
    i = NarrowAsAscii(utf16le, units, out, high);
#endif
    // Putting the unit together from bytes works for any alignment and byte order of the machine.
    auto unit = [utf16le](std::size_t k) { return static_cast<char16_t>(utf16le[2 * k] | (utf16le[2 * k + 1] << 8)); };
    for (; i < units; ++i) {
        const char16_t c = unit(i);
        out[i] = static_cast<char>(c);
        high |= c >= 0x80;
    }
    if (!high) return true;
    for (i = 0; i < units; ++i) {
        // A few letters in a long text: four units at a time are passed
        // over while all of them are ASCII.
        if (std::endian::native == std::endian::little && units - i >= 4) {
            std::uint64_t word;
            std::memcpy(&word, utf16le + 2 * i, 8);
            // The mask covers the bits above 0x7F in all four units. If one is set, only the unit
            // at `i` is handled and the next round tests four again.
            if ((word & 0xFF80FF80FF80FF80u) == 0) {
                // The loop's own increment adds the fourth.
                i += 3;
                continue;
            }
        }
        const char16_t c = unit(i);
        if (c < 0x80) continue;
        const int byte = Cp1250Byte(c);
        if (byte < 0) return false;
        out[i] = static_cast<char>(byte);
    }
    return true;
}

std::string Utf16ToCp1250(std::u16string_view text) {
    std::string out(text.size(), '\0');
    Utf16ToCp1250(text, out.data());
    return out;
}

} // namespace velmora
