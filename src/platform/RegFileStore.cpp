#include "platform/RegFileStore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/StoreLock.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace velmora::platform {

namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kUserRoot = u"HKEY_CURRENT_USER";
// regedit breaks hex data after this column and goes on after two spaces.
constexpr std::size_t kHexWrapColumn = 77;
constexpr std::size_t kHexIndent = 2;
// The reader decodes and parses this many bytes at a time (a piece of the
// file read straight into its buffer: that piece), the writer hands on this
// many UTF-16 units at a time: neither ever holds the whole file.
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::size_t kWritePiece = 32 * 1024;

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

bool StartsNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

// For each character below 128: the value of a hex digit, with kUpperHex
// added for 'A' to 'F' (regedit writes lower case); -1 for no digit.
constexpr int kUpperHex = 16;
constexpr auto kHexCodes = [] {
    std::array<signed char, 128> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<signed char>(kUpperHex + c - 'A' + 10);
    return t;
}();

int HexCode(char16_t c) { return c < 128 ? kHexCodes[c] : -1; }

// For two characters a and b below 128, at a << 7 | b: the byte that "ab"
// spells, with kUpperPair added when a digit is upper case; -1 when they
// spell no byte. The reader's hot loop looks up each byte once.
constexpr int kUpperPair = 0x100;
constexpr auto kHexPairs = [] {
    std::array<short, 128 * 128> t{};
    for (std::size_t a = 0; a < 128; ++a)
        for (std::size_t b = 0; b < 128; ++b) {
            const int hi = kHexCodes[a], lo = kHexCodes[b];
            t[a << 7 | b] = static_cast<short>(
                (hi | lo) < 0 ? -1 : ((hi & 15) << 4 | (lo & 15)) | (((hi | lo) & kUpperHex) ? kUpperPair : 0));
        }
    return t;
}();
int HexDigit(char16_t c) { return HexCode(c) < 0 ? -1 : HexCode(c) & 15; }

// Whether the reader may decode hex lines eight bytes at a time (tests
// compare both ways).
std::atomic<bool> g_wideHex{true};

#if defined(__x86_64__) || defined(_M_X64)
// Eight bytes spelt "xx," each, in lower-case digits as regedit writes them:
// 24 units read in three 16-byte loads, their digits gathered into one
// register (the high digits in the low half) and turned into nibbles. Any
// other character, a unit beyond ASCII included (packed to 0 or 255), stops
// it. Returns how many of the `bytes` it decoded: a multiple of eight, where
// the scalar loop goes on.
__attribute__((target("ssse3"))) std::size_t DecodeLowerHexSsse3(const char16_t* p, std::size_t bytes,
                                                                 std::uint8_t* out) {
    const __m128i gatherA = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1);
    const __m128i gatherB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, 0, 3, 6);
    const __m128i commasA = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i commasB = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i letterA = _mm_set1_epi8('a'), five = _mm_set1_epi8(5), ten = _mm_set1_epi8(10);
    std::size_t done = 0;
    for (; done + 8 <= bytes; done += 8, p += 24) {
        const auto* q = reinterpret_cast<const __m128i*>(p);
        const __m128i a = _mm_packus_epi16(_mm_loadu_si128(q), _mm_loadu_si128(q + 1));
        const __m128i b = _mm_packus_epi16(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 2));
        const __m128i commas = _mm_or_si128(_mm_shuffle_epi8(a, commasA), _mm_shuffle_epi8(b, commasB));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(commas, comma)) & 0xFF) != 0xFF) break;
        const __m128i digits = _mm_or_si128(_mm_shuffle_epi8(a, gatherA), _mm_shuffle_epi8(b, gatherB));
        // In a range when the unsigned minimum with its width leaves it.
        const __m128i d = _mm_sub_epi8(digits, zero);
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        const __m128i l = _mm_sub_epi8(digits, letterA);
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(l, five), l);
        if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) break;
        const __m128i nibbles = _mm_or_si128(_mm_and_si128(isDigit, d), _mm_and_si128(isLetter, _mm_add_epi8(l, ten)));
        // Nibbles are below 16: shifting the 16-bit lanes moves no bit into
        // the next byte.
        const __m128i value = _mm_or_si128(_mm_slli_epi16(nibbles, 4), _mm_srli_si128(nibbles, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), value);
    }
    return done;
}

std::size_t DecodeLowerHexRun(const char16_t* p, std::size_t bytes, std::uint8_t* out) {
    static const bool ssse3 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    if (!ssse3 || bytes < 8 || !g_wideHex.load(std::memory_order_relaxed)) return 0;
    return DecodeLowerHexSsse3(p, bytes, out);
}
#else
std::size_t DecodeLowerHexRun(const char16_t*, std::size_t, std::uint8_t*) { return 0; }
#endif

constexpr std::u16string_view kLowerHexDigits = u"0123456789abcdef";

// A multi-string value of whole UTF-16 units ending with the NUL of its last
// string and the NUL of the list (an empty list is one NUL; no bytes at all
// is an empty value).
bool MultiStringWhole(const std::uint8_t* data, std::size_t size) {
    if (size % 2 != 0) return false;
    const std::size_t units = size / 2;
    auto isNul = [&](std::size_t i) { return data[2 * i] == 0 && data[2 * i + 1] == 0; };
    return units == 0 || (isNul(units - 1) && (units == 1 || isNul(units - 2)));
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::u16string Number(std::size_t n) { return AsciiToU16(std::to_string(n)); }

std::u16string_view TrimRight(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// How many bytes a UTF-8 sequence beginning with `lead` has (1 for a byte
// that begins none).
std::size_t Utf8SequenceLength(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The length of `bytes` without a UTF-8 sequence cut short at their end.
std::size_t WholeUtf8Prefix(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: its lead lies further back
        return Utf8SequenceLength(b) > back ? n - back : n;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Writing values as regedit does

// Text made in pieces of fixed size, each handed to `flush` when full, so
// that the text of a value of many megabytes never exists whole. Once
// `flush` returns false, nothing more is handed on.
class PieceWriter {
public:
    explicit PieceWriter(std::function<bool(std::u16string_view)> flush, std::size_t pieceSize = kWritePiece)
        : m_flush(std::move(flush)),
          m_piece(std::make_unique_for_overwrite<char16_t[]>(pieceSize)),
          m_size(pieceSize) {}

    bool Stopped() const { return m_stopped; }

    // Room for `n` units (n <= the piece size); Commit takes what was written.
    char16_t* Room(std::size_t n) {
        if (m_used + n > m_size) Flush();
        return m_piece.get() + m_used;
    }
    void Commit(const char16_t* end) { m_used = static_cast<std::size_t>(end - m_piece.get()); }

    void Put(std::u16string_view text) {
        while (!text.empty() && !m_stopped) {
            if (m_used == m_size) Flush();
            const std::size_t n = std::min(text.size(), m_size - m_used);
            std::copy_n(text.data(), n, m_piece.get() + m_used);
            m_used += n;
            text.remove_prefix(n);
        }
    }

    void Flush() {
        if (m_used > 0 && !m_stopped) m_stopped = !m_flush(std::u16string_view(m_piece.get(), m_used));
        m_used = 0;
    }

private:
    std::function<bool(std::u16string_view)> m_flush;
    std::unique_ptr<char16_t[]> m_piece;
    std::size_t m_size;
    std::size_t m_used = 0;
    bool m_stopped = false;
};

// How regedit writes a value's data: in quotes when it is one line of text
// ending with its NUL, a dword as eight digits, everything else as hex bytes.
enum class Form { String, Dword, Hex };

Form FormOf(std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    if (type == RegString && size % 2 == 0 && size >= 2 && data[size - 1] == 0 && data[size - 2] == 0) {
        bool plain = true;
        for (std::size_t i = 0; plain && i + 2 < size; i += 2) {
            const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            plain = c != 0 && c != u'\r' && c != u'\n';
        }
        if (plain) return Form::String;
    }
    if (type == RegDword && size == 4) return Form::Dword;
    return Form::Hex;
}

// Appends `s` with the quoting of regedit: backslash and double quote get a
// backslash before them.
void AppendQuoted(std::u16string& out, std::u16string_view s) {
    out.push_back(u'"');
    for (char16_t c : s) {
        if (c == u'\\' || c == u'"') out.push_back(u'\\');
        out.push_back(c);
    }
    out.push_back(u'"');
}

// A value's line up to its data: the quoted name (@ for the default value),
// '=' and, for hex data, "hex:" or "hex(<type>):".
std::u16string HeadOf(std::u16string_view name, std::uint32_t type, Form form) {
    std::u16string out;
    if (name.empty())
        out = u"@";
    else
        AppendQuoted(out, name);
    out.push_back(u'=');
    if (form == Form::Hex) {
        if (type == RegBinary) {
            out += u"hex:";
        } else {
            char buf[24];
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
            out += AsciiToU16(buf);
        }
    }
    return out;
}

// How many bytes regedit puts on a line of hex data that begin at `column`:
// it breaks the line behind the first byte whose comma reaches
// kHexWrapColumn. Both the writer and the reader's check of a value's
// spelling go by this.
std::size_t HexBytesOnLine(std::size_t column) {
    return column + 3 >= kHexWrapColumn ? 1 : (kHexWrapColumn - column + 2) / 3;
}

// Writes bytes of hex data as regedit lays them out when the first line's
// data begin at `column`: two digits and a comma for each byte, lines broken
// with a backslash and continued after two spaces. With `more`, the data go
// on behind these bytes: the text ends as a broken line would, without the
// value's last line break.
void WriteHexData(PieceWriter& out, const std::uint8_t* data, std::size_t size, std::size_t column, bool more) {
    std::size_t i = 0;
    std::size_t perLine = HexBytesOnLine(column);
    while (i < size && !out.Stopped()) {
        const std::size_t count = std::min(perLine, size - i);
        char16_t* o = out.Room(kHexIndent + 3 * count + 3);
        if (i > 0) o = std::fill_n(o, kHexIndent, u' ');
        for (const std::size_t end = i + count; i < end; ++i) {
            *o++ = kLowerHexDigits[data[i] >> 4];
            *o++ = kLowerHexDigits[data[i] & 15];
            *o++ = u',';
        }
        if (i == size && !more) {
            --o; // no comma behind the value's last byte
        } else {
            *o++ = u'\\';
            *o++ = u'\r';
            *o++ = u'\n';
        }
        out.Commit(o);
        perLine = HexBytesOnLine(kHexIndent);
    }
    if (!more) out.Put(u"\r\n");
}

// A value's line (and continuation lines) as regedit writes it.
void WriteValue(PieceWriter& out, std::u16string_view name, std::uint32_t type, const std::uint8_t* data,
                std::size_t size) {
    const Form form = FormOf(type, data, size);
    const std::u16string head = HeadOf(name, type, form);
    out.Put(head);
    switch (form) {
    case Form::String:
        out.Put(u"\"");
        for (std::size_t i = 0; i + 2 < size; i += 2) {
            const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            char16_t* o = out.Room(2);
            if (c == u'\\' || c == u'"') *o++ = u'\\';
            *o++ = c;
            out.Commit(o);
        }
        out.Put(u"\"\r\n");
        break;
    case Form::Dword: {
        const std::uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24);
        char buf[24];
        std::snprintf(buf, sizeof buf, "dword:%08x\r\n", v);
        out.Put(AsciiToU16(buf));
        break;
    }
    case Form::Hex:
        WriteHexData(out, data, size, head.size(), false);
        break;
    }
}

// The same as one text, CR LF included.
std::u16string RenderValue(std::u16string_view name, std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    PieceWriter out(
        [&](std::u16string_view piece) {
            text += piece;
            return true;
        },
        1024);
    WriteValue(out, name, type, data, size);
    out.Flush();
    return text;
}

// UTF-16 units on their way from the file's bytes to the parser. Unlike a
// string it does not fill with zeros what the decoder writes over at once:
// every unit of a large file passes through it.
class UnitBuffer {
public:
    const char16_t* Data() const { return m_units.get(); }
    std::size_t Size() const { return m_size; }
    std::u16string_view View() const { return {m_units.get(), m_size}; }

    // Room for `n` more units behind the last one, not yet counted in.
    char16_t* Reserve(std::size_t n) {
        if (m_size + n > m_capacity) {
            const std::size_t capacity = std::max(m_size + n, 2 * m_capacity);
            auto units = std::make_unique_for_overwrite<char16_t[]>(capacity);
            std::copy_n(m_units.get(), m_size, units.get());
            m_units = std::move(units);
            m_capacity = capacity;
        }
        return m_units.get() + m_size;
    }
    // Counts in `n` units written to reserved room.
    void Commit(std::size_t n) { m_size += n; }
    // Room for `n` more units, to be written at once.
    char16_t* Extend(std::size_t n) {
        char16_t* room = Reserve(n);
        m_size += n;
        return room;
    }
    void Append(std::u16string_view text) { std::copy_n(text.data(), text.size(), Extend(text.size())); }
    void DropFront(std::size_t n) {
        std::copy(m_units.get() + n, m_units.get() + m_size, m_units.get());
        m_size -= n;
    }
    void Clear() { m_size = 0; }

private:
    std::unique_ptr<char16_t[]> m_units;
    std::size_t m_size = 0, m_capacity = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Reading

// Bytes are decoded into a small buffer of UTF-16 units; whenever it holds
// whole lines, they are parsed and dropped. A hex value may run over many
// lines and pieces: its state lives in m_hex between them. While a hex value
// is read, each of its lines is checked against regedit's spelling of the
// bytes on it; as long as they agree, no text of the value is kept.
class RegDocument::Reader::Impl {
public:
    Impl(std::u16string_view fileName, std::uint64_t expectedSize)
        : m_fileName(fileName), m_expectedBytes(expectedSize) {}

    void Feed(std::string_view bytes) {
        if (!bytes.empty() && m_room.data() == bytes.data() && bytes.size() <= m_room.size()) {
            FeedInPlace(bytes.size());
            return;
        }
        m_room = {};
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), kReadPiece);
            FeedPiece(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }

    RegDocument Finish() {
        if (m_encoding == Encoding::Unknown) SettleEncoding();
        // A fault in the encoding, wherever in the file, is named before one
        // in the lines: a file saved in another encoding is reported as such.
        if (m_encoding == Encoding::Utf16Le && !m_carry.empty())
            throw Error(m_fileName + u": the UTF-16 text has an odd number of bytes");
        if (m_encoding == Encoding::Utf8 && !m_carry.empty()) DecodeUtf8(m_carry);
        // Text in another encoding (an ANSI save of a hand edit) would come
        // back with its letters replaced, and the next write would keep them
        // so: it is damage, like a file cut short.
        if (!m_utf8Whole) throw Error(m_fileName + u": the text is neither UTF-16 nor UTF-8 (regedit saves UTF-16)");
        if (m_failure) throw *m_failure;
        m_unitsAfter = 0;
        ParseLines(m_units.Data(), m_units.Size(), true);
        return std::move(m_doc);
    }

    void HandOver(std::u16string keyPath, const RegValueHandOver& handOver) {
        m_handPath = std::move(keyPath);
        m_handName = handOver.name;
        m_hand = &handOver;
    }

    RegDocument ParseWhole(std::u16string_view text) {
        ParseLines(text.data(), text.size(), true);
        return std::move(m_doc);
    }

    // A piece of UTF-16 text read straight behind the units not yet parsed
    // is already where Decode would copy it to.
    std::span<char> Room() {
        m_room = {};
        if constexpr (kLittleEndian) {
            if (m_encoding == Encoding::Utf16Le && m_carry.empty() && !m_failure)
                m_room = {reinterpret_cast<char*>(m_units.Reserve(kFilePieceSize / 2)), kFilePieceSize};
        }
        return m_room;
    }

private:
    enum class Encoding { Unknown, Utf16Le, Utf8 };

    void FeedInPlace(std::size_t size) {
        m_room = {};
        m_fedBytes += size;
        const std::size_t before = m_units.Size();
        m_units.Commit(size / 2);
        if (size % 2 != 0) m_carry.assign(1, reinterpret_cast<const char*>(m_units.Data() + m_units.Size())[0]);
        ParseWholeLines(before);
    }

    void FeedPiece(std::string_view bytes) {
        m_fedBytes += bytes.size();
        const std::size_t before = m_units.Size();
        if (m_encoding == Encoding::Unknown) {
            const std::size_t n = std::min(bytes.size(), 3 - m_start.size());
            m_start.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (m_start.size() < 3) return;
            SettleEncoding();
        }
        Decode(bytes);
        ParseWholeLines(before);
    }

    // The byte-order mark says UTF-16LE; anything else is read as UTF-8
    // (a UTF-16BE mark is no UTF-8 and fails as such).
    void SettleEncoding() {
        std::string_view rest = m_start;
        const Bom bom = DetectBom(rest);
        m_encoding = bom == Bom::Utf16Le ? Encoding::Utf16Le : Encoding::Utf8;
        if (bom == Bom::Utf16Le || bom == Bom::Utf8) rest.remove_prefix(BomSize(bom));
        Decode(rest);
    }

    // Appends the text of `bytes` to m_units; a character cut by the end of
    // the bytes waits in m_carry for the next piece.
    void Decode(std::string_view bytes) {
        if (bytes.empty()) return;
        if (m_encoding == Encoding::Utf16Le) {
            if (!m_carry.empty()) {
                *m_units.Extend(1) = static_cast<char16_t>(static_cast<unsigned char>(m_carry[0]) |
                                                           (static_cast<unsigned char>(bytes[0]) << 8));
                m_carry.clear();
                bytes.remove_prefix(1);
            }
            const std::size_t count = bytes.size() / 2;
            char16_t* units = m_units.Extend(count);
            if constexpr (kLittleEndian) {
                if (count > 0) std::memcpy(units, bytes.data(), count * 2);
            } else {
                const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
                for (std::size_t i = 0; i < count; ++i)
                    units[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
            }
            if (bytes.size() % 2 != 0) m_carry.assign(1, bytes.back());
            return;
        }
        if (!m_carry.empty()) {
            const std::size_t need = Utf8SequenceLength(static_cast<unsigned char>(m_carry[0]));
            const std::size_t n = std::min(bytes.size(), need - m_carry.size());
            m_carry.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (m_carry.size() < need) return;
            DecodeUtf8(m_carry);
            m_carry.clear();
        }
        const std::size_t whole = WholeUtf8Prefix(bytes);
        DecodeUtf8(bytes.substr(0, whole));
        m_carry.assign(bytes.substr(whole));
    }

    // Whole UTF-8 sequences (an invalid one is a fault found by Finish).
    void DecodeUtf8(std::string_view bytes) {
        m_utf8Units.clear();
        AppendUtf8AsUtf16(m_utf8Units, bytes, m_utf8Whole);
        m_units.Append(m_utf8Units);
    }

    // Parses the lines of m_units that are whole (a line break was decoded
    // from `from` on; before it, m_units holds none). A fault waits for
    // Finish, which first looks at the encoding of the rest of the file.
    void ParseWholeLines(std::size_t from) {
        if (m_failure) {
            m_units.Clear();
            return;
        }
        const std::size_t last = m_units.View().substr(from).rfind(u'\n');
        if (last == std::u16string_view::npos) return;
        const std::size_t end = from + last + 1;
        m_unitsAfter = m_units.Size() - end;
        try {
            ParseLines(m_units.Data(), end, false);
        } catch (const Error& e) {
            m_failure = e;
            m_units.Clear();
            return;
        }
        m_units.DropFront(end);
    }

    [[noreturn]] void Fail(const std::u16string& reason) const { FailAt(m_lineNo, reason); }
    [[noreturn]] void FailAt(std::size_t line, const std::u16string& reason) const {
        throw Error(m_fileName + u", line " + Number(line) + u": " + reason);
    }

    // Parses the text p[0, n): whole lines, unless `atEnd` says that it is
    // the rest of the file.
    void ParseLines(const char16_t* p, std::size_t n, bool atEnd) {
        std::size_t i = 0;
        if (m_hex.open && n > 0) {
            // The next line of a value continued at the end of the last piece.
            ++m_lineNo;
            StartHexLine(0, kHexIndent, false);
            i = ParseHex(p, 0, n, atEnd);
        }
        while (i < n) {
            const char16_t* nl = std::char_traits<char16_t>::find(p + i, n - i, u'\n');
            const std::size_t next = nl ? static_cast<std::size_t>(nl - p) + 1 : n;
            i = ParseLine(p, i, next, n, atEnd);
        }
        if (atEnd) {
            if (!m_headerSeen) FailNoHeader();
            if (m_hex.open) Fail(u"the file ends within a continued value");
        }
    }

    [[noreturn]] void FailNoHeader() const {
        Fail(u"not a registry export (the first line must be \"" + std::u16string(kHeader) + u"\")");
    }

    // The line p[begin, next) (its line break included); returns where the
    // next line begins, behind the last line of a value that goes on.
    std::size_t ParseLine(const char16_t* p, std::size_t begin, std::size_t next, std::size_t n, bool atEnd) {
        ++m_lineNo;
        const std::u16string_view raw(p + begin, next - begin);
        std::u16string_view line = raw;
        if (!line.empty() && line.back() == u'\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);

        if (!m_headerSeen) {
            if (TrimRight(line) != kHeader) FailNoHeader();
            m_headerSeen = true;
            m_doc.m_preamble.push_back(m_doc.KeepText(raw));
            return next;
        }
        std::size_t i = 0;
        while (i < line.size() && IsSpace(line[i])) ++i;
        const std::u16string_view body = line.substr(i);
        if (body.empty() || body[0] == u';') {
            auto& list = m_doc.m_sections.empty() ? m_doc.m_preamble : m_doc.m_sections.back().entries;
            list.push_back(m_doc.KeepText(raw));
            return next;
        }
        if (body[0] == u'[') {
            const std::u16string_view trimmed = TrimRight(body);
            if (trimmed.size() < 3 || trimmed.back() != u']') Fail(u"a key line must end with ']'");
            const std::u16string_view path = trimmed.substr(1, trimmed.size() - 2);
            if (path[0] == u'-') Fail(u"deleting keys is not supported");
            Section section;
            section.path = std::u16string(path);
            section.entries.push_back(m_doc.KeepText(raw));
            m_doc.m_sections.push_back(std::move(section));
            return next;
        }
        if (body[0] == u'"' || body[0] == u'@') {
            if (m_doc.m_sections.empty()) Fail(u"a value before the first key");
            return ParseValue(p, begin, next, n, atEnd, line);
        }
        Fail(u"a key in brackets, a value, a comment or an empty line expected");
    }

    // A value line, `line` without its line break. A hex value may go on over
    // continuation lines: returns where the line behind its last one begins.
    std::size_t ParseValue(const char16_t* p, std::size_t begin, std::size_t next, std::size_t n, bool atEnd,
                           std::u16string_view line) {
        Value v;
        std::size_t i = 0;
        while (i < line.size() && IsSpace(line[i])) ++i;
        if (line[i] == u'@') {
            ++i;
        } else {
            i = ParseQuoted(line, i, v.name);
        }
        while (i < line.size() && IsSpace(line[i])) ++i;
        if (i >= line.size() || line[i] != u'=') Fail(u"'=' expected after the value name");
        ++i;
        while (i < line.size() && IsSpace(line[i])) ++i;
        const std::u16string_view rest = line.substr(i);
        const std::u16string_view raw(p + begin, next - begin);
        // regedit ends every line; a value running to the end of the text
        // may have lost its rest, unless it shows that it is whole.
        const bool terminated = raw.back() == u'\n';

        if (!rest.empty() && rest[0] == u'"') {
            std::u16string text;
            const std::size_t end = ParseQuoted(rest, 0, text);
            if (!TrimRight(rest.substr(end)).empty()) Fail(u"unexpected text after the string");
            v.type = RegString;
            v.data.reserve(text.size() * 2 + 2);
            for (char16_t c : text) {
                v.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
                v.data.push_back(static_cast<std::uint8_t>(c >> 8));
            }
            v.data.push_back(0);
            v.data.push_back(0);
            AddOneLineValue(std::move(v), raw);
            return next;
        }
        if (StartsNoCase(rest, u"dword:")) {
            const std::u16string_view digits = TrimRight(rest.substr(6));
            if (digits.empty() || digits.size() > 8) Fail(u"a dword needs 1 to 8 hex digits");
            std::uint32_t x = 0;
            for (char16_t c : digits) {
                const int d = HexDigit(c);
                if (d < 0) Fail(u"a dword needs 1 to 8 hex digits");
                x = (x << 4) | static_cast<std::uint32_t>(d);
            }
            if (!terminated && digits.size() != 8) Fail(u"the file ends within a value (no line break after it)");
            v.type = RegDword;
            v.data = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                      static_cast<std::uint8_t>(x >> 16), static_cast<std::uint8_t>(x >> 24)};
            AddOneLineValue(std::move(v), raw);
            return next;
        }
        if (StartsNoCase(rest, u"hex")) {
            std::size_t j = 3;
            v.type = RegBinary;
            if (j < rest.size() && rest[j] == u'(') {
                ++j;
                std::uint64_t type = 0;
                const std::size_t start = j;
                while (j < rest.size() && HexDigit(rest[j]) >= 0 && j - start < 9) {
                    type = (type << 4) | static_cast<std::uint64_t>(HexDigit(rest[j]));
                    ++j;
                }
                if (j == start || j >= rest.size() || rest[j] != u')' || type > 0xFFFFFFFFu)
                    Fail(u"bad value type in hex(...)");
                v.type = static_cast<std::uint32_t>(type);
                ++j;
            }
            if (j >= rest.size() || rest[j] != u':') Fail(u"':' expected after hex");
            const auto dataStart = static_cast<std::size_t>(rest.data() + j + 1 - p);
            const std::u16string head = HeadOf(v.name, v.type, Form::Hex);
            m_hex.open = true;
            m_hex.value = std::move(v);
            m_hex.size = 0;
            m_hex.firstLine = m_lineNo;
            m_hex.afterComma = false;
            m_hex.headSize = head.size();
            m_hex.canonical = dataStart - begin == head.size() && raw.substr(0, head.size()) == head;
            m_hex.keptFrom = m_doc.m_kept.size();
            m_hex.handed = Handed(m_hex.value.name);
            if (m_hex.handed) m_hand->begin(m_hex.value.type, BytesLeftAtMost(n - dataStart));
            StartHexLine(begin, dataStart, true);
            return ParseHex(p, dataStart, n, atEnd);
        }
        if (!rest.empty() && rest[0] == u'-') Fail(u"deleting values is not supported");
        Fail(u"unknown kind of value data");
    }

    // A quoted text beginning at s[i] == '"'; returns the index behind the
    // closing quote.
    std::size_t ParseQuoted(std::u16string_view s, std::size_t i, std::u16string& out) const {
        if (i >= s.size() || s[i] != u'"') Fail(u"a value line must begin with a quoted name or @");
        ++i;
        while (i < s.size()) {
            const char16_t c = s[i];
            if (c == u'\\' && i + 1 < s.size()) {
                const char16_t n = s[i + 1];
                if (n == u'\\' || n == u'"') {
                    out.push_back(n);
                    i += 2;
                    continue;
                }
                out.push_back(c);
                ++i;
                continue;
            }
            if (c == u'"') return i + 1;
            out.push_back(c);
            ++i;
        }
        Fail(u"missing closing quote");
    }

    bool Handed(std::u16string_view name) const {
        return m_hand && EqualNoCase(m_doc.m_sections.back().path, m_handPath) && EqualNoCase(name, m_handName);
    }

    // A string or dword value: its text is kept unless it is regedit's own.
    void AddOneLineValue(Value v, std::u16string_view raw) {
        if (Handed(v.name)) {
            m_hand->begin(v.type, v.data.size());
            if (!v.data.empty()) m_hand->piece(v.data);
            return;
        }
        const bool canonical = raw == RenderValue(v.name, v.type, v.data.data(), v.data.size());
        Entry e = canonical ? Entry{} : m_doc.KeepText(raw);
        AddValue(std::move(v), e, canonical);
    }

    void AddValue(Value v, Entry e, bool rendered) {
        m_doc.m_values.push_back(std::move(v));
        e.value = static_cast<int>(m_doc.m_values.size() - 1);
        e.rendered = rendered;
        m_doc.m_sections.back().entries.push_back(e);
    }

    // Comma-separated two-digit hex bytes from p[i] on; a backslash at the
    // end of a line continues the data on the next line. Returns where the
    // line behind the value's last one begins, or n when the next line is
    // still to come (the value stays open).
    std::size_t ParseHex(const char16_t* p, std::size_t i, std::size_t n, bool atEnd) {
        HexValue& h = m_hex;
        auto lineEndAt = [&](std::size_t at) {
            return at >= n || p[at] == u'\n' || (p[at] == u'\r' && at + 1 < n && p[at + 1] == u'\n');
        };
        for (;;) {
            // The usual "xx," run in one tight loop, as far as the data have
            // room: the values of a large export are mostly this.
            std::size_t run = std::min((n - i) / 3, h.value.data.size() - h.size);
            std::uint8_t* out = h.value.data.data() + h.size;
            const std::size_t runFrom = i;
            int codes = 0;
            // Lower-case digits add nothing to `codes`.
            const std::size_t wide = DecodeLowerHexRun(p + i, run, out);
            out += wide;
            i += 3 * wide;
            run -= wide;
            for (; run > 0 && p[i + 2] == u','; --run, i += 3) {
                const char16_t a = p[i], b = p[i + 1];
                if ((a | b) >= 128) break;
                const int pair = kHexPairs[a << 7 | b];
                if (pair < 0) break;
                *out++ = static_cast<std::uint8_t>(pair);
                codes |= pair;
            }
            if (i != runFrom) {
                h.size = static_cast<std::size_t>(out - h.value.data.data());
                h.codes |= (codes & kUpperPair) ? kUpperHex : 0;
                h.afterComma = true;
            }

            if (lineEndAt(i)) {
                if (h.afterComma) Fail(u"hex data ends with a comma");
                std::size_t next = i;
                if (next < n && p[next] == u'\r') ++next;
                if (next < n && p[next] == u'\n') ++next;
                EndHexLine(p, i, i, next, false);
                EndHexValue(next != i);
                return next;
            }
            const char16_t c = p[i];
            if (IsSpace(c)) {
                ++i;
                continue;
            }
            if (c == u'\\') {
                std::size_t j = i + 1;
                while (j < n && IsSpace(p[j])) ++j;
                if (!lineEndAt(j)) Fail(u"text after the line continuation");
                const std::size_t lineEnd = j;
                if (j < n && p[j] == u'\r') ++j;
                EndHexLine(p, i, lineEnd, std::min(j + 1, n), true);
                if (j + 1 >= n) {
                    if (atEnd) Fail(u"the file ends within a continued value");
                    return n;
                }
                ++m_lineNo;
                i = j + 1;
                StartHexLine(i, i + kHexIndent, false);
                // The indent, before the next run: at a blank the runs
                // above would only fail.
                while (i < n && IsSpace(p[i])) ++i;
                continue;
            }
            const int hi = HexCode(c);
            if (hi < 0) Fail(u"bad hex byte");
            // regedit writes every byte with two digits: a lone digit is
            // half a byte, where the file was cut short or damaged.
            const int lo = i + 1 < n ? HexCode(p[i + 1]) : -1;
            if (lo < 0) Fail(i + 1 < n ? u"a hex byte needs two digits" : u"the file ends within a hex byte");
            if (h.size == h.value.data.size()) GrowHexData(n - i);
            h.value.data[h.size++] = static_cast<std::uint8_t>(((hi & 15) << 4) | (lo & 15));
            h.codes |= hi | lo;
            i += 2;
            h.afterComma = false;
            while (i < n && IsSpace(p[i])) ++i;
            if (i < n && p[i] == u',') {
                h.afterComma = true;
                ++i;
            } else if (!lineEndAt(i) && p[i] != u'\\') {
                Fail(u"',' expected between hex bytes");
            }
        }
    }

    // More room for the bytes of the open hex value (`unitsHere` units of
    // text left in the part being parsed). While small it doubles; a large
    // value takes at once all the room that the rest of the file could fill
    // (from the size expected), so that its bytes are not copied again and
    // again and it does not end up in a buffer twice its size. A value
    // handed over goes in pieces of kReadPiece bytes instead.
    void GrowHexData(std::size_t unitsHere) {
        std::vector<std::uint8_t>& data = m_hex.value.data;
        if (m_hex.handed && data.size() >= kReadPiece) {
            HandOverSome();
            return;
        }
        std::uint64_t want = std::max<std::size_t>(data.size() * 2, 256);
        if (data.size() >= kReadPiece)
            want = std::max<std::uint64_t>(m_hex.size + BytesLeftAtMost(unitsHere), data.size() + data.size() / 2);
        data.reserve(static_cast<std::size_t>(want));
        data.resize(data.capacity());
    }

    // How many bytes a hex value could still have, from what is left of the
    // file (`unitsHere` units of text left in the part being parsed).
    std::uint64_t BytesLeftAtMost(std::size_t unitsHere) const {
        std::uint64_t unitsLeft = unitsHere + m_unitsAfter + 2;
        if (m_expectedBytes > m_fedBytes)
            unitsLeft += (m_expectedBytes - m_fedBytes) / (m_encoding == Encoding::Utf16Le ? 2 : 1);
        return unitsLeft / 3 + 1;
    }

    // Hands over the bytes of the open value read so far but its last four
    // (five when their count is odd): what goes is whole units, and what
    // stays is enough to judge the value's end.
    void HandOverSome() {
        HexValue& h = m_hex;
        const std::size_t keep = 4 + h.size % 2;
        m_hand->piece(std::span<const std::uint8_t>(h.value.data.data(), h.size - keep));
        std::memmove(h.value.data.data(), h.value.data.data() + h.size - keep, keep);
        h.size = keep;
    }

    void StartHexLine(std::size_t lineStart, std::size_t dataStart, bool first) {
        m_hex.lineStart = lineStart;
        m_hex.dataStart = dataStart;
        m_hex.sizeAtLine = m_hex.size;
        m_hex.first = first;
        m_hex.codes = 0;
    }

    // A line of the open hex value ends: p[lineEnd, next) is its line break,
    // and with `continues` p[backslash] the backslash before it. While the
    // value's lines are regedit's spelling of its bytes, nothing is kept;
    // from the first line that is not, the value's text is kept: the lines
    // before it made again from the bytes, then this line and the rest as
    // they are.
    void EndHexLine(const char16_t* p, std::size_t backslash, std::size_t lineEnd, std::size_t next, bool continues) {
        HexValue& h = m_hex;
        if (h.handed) return; // no text of it is kept
        if (h.canonical) {
            const std::size_t count = h.size - h.sizeAtLine;
            const std::size_t perLine = HexBytesOnLine(h.first ? h.headSize : kHexIndent);
            // Digits, commas and the backslash fill the line exactly when
            // there is no space and no comma too many: a lengths' sum says it.
            bool same = (h.codes & kUpperHex) == 0 && next == lineEnd + 2 && p[lineEnd] == u'\r' &&
                        (h.first ||
                         (lineEnd >= h.lineStart + kHexIndent && p[h.lineStart] == u' ' && p[h.lineStart + 1] == u' '));
            if (continues)
                same = same && count == perLine && h.afterComma && backslash == h.dataStart + 3 * count &&
                       lineEnd == backslash + 1;
            else if (count == 0)
                same = same && h.first && lineEnd == h.dataStart;
            else
                same = same && count <= perLine && lineEnd == h.dataStart + 3 * count - 1;
            if (!same) {
                h.canonical = false;
                h.keptFrom = m_doc.m_kept.size();
                if (!h.first) KeepRendered(h.sizeAtLine, true);
            }
        }
        if (!h.canonical) m_doc.m_kept.append(p + h.lineStart, next - h.lineStart);
    }

    // Keeps regedit's text of the open value's first `size` bytes.
    void KeepRendered(std::size_t size, bool more) {
        PieceWriter out([&](std::u16string_view piece) {
            m_doc.m_kept += piece;
            return true;
        });
        out.Put(HeadOf(m_hex.value.name, m_hex.value.type, Form::Hex));
        WriteHexData(out, m_hex.value.data.data(), size, m_hex.headSize, more);
        out.Flush();
    }

    void EndHexValue(bool terminated) {
        HexValue& h = m_hex;
        std::vector<std::uint8_t>& data = h.value.data;
        data.resize(h.size);
        if (data.capacity() - data.size() > data.size() / 8 + 4096) data.shrink_to_fit();
        // A multi-string value ends with the NUL of its last string and the
        // NUL of the list (an empty list is one NUL): a value without them,
        // or with half a character, was cut short, and reading it would
        // lose strings.
        if (h.value.type == RegMultiString) {
            if (data.size() % 2 != 0) FailAt(h.firstLine, u"the multi-string value has an odd number of bytes");
            if (!MultiStringWhole(data.data(), data.size()))
                FailAt(h.firstLine, u"the multi-string value lacks its terminating NUL characters (cut short)");
        }
        if (!terminated) Fail(u"the file ends within a value (no line break after it)");
        if (h.handed) {
            if (!data.empty()) m_hand->piece(data);
            h.open = false;
            h.value = Value{};
            return;
        }
        if (h.canonical && FormOf(h.value.type, data.data(), data.size()) != Form::Hex) {
            // regedit would write it in quotes or as a dword: these hex
            // lines are the file's own spelling.
            h.canonical = false;
            h.keptFrom = m_doc.m_kept.size();
            KeepRendered(data.size(), false);
        }
        h.open = false;
        Entry e;
        e.begin = h.keptFrom;
        e.end = h.canonical ? h.keptFrom : m_doc.m_kept.size();
        AddValue(std::move(h.value), e, h.canonical);
        h.value = Value{};
    }

    std::u16string m_fileName;
    const std::uint64_t m_expectedBytes;
    std::uint64_t m_fedBytes = 0;
    std::span<char> m_room; // handed out by Room, until the next Feed
    Encoding m_encoding = Encoding::Unknown;
    std::string m_start; // the first bytes, until the byte-order mark is known
    std::string m_carry; // a character cut by the end of the last piece
    bool m_utf8Whole = true;
    UnitBuffer m_units;             // text not yet parsed, from the beginning of a line
    std::u16string m_utf8Units;     // what DecodeUtf8 made last
    std::size_t m_unitsAfter = 0;   // units in m_units behind the part being parsed
    std::optional<Error> m_failure; // raised by Finish, once the encoding is known to be sound

    RegDocument m_doc;
    std::size_t m_lineNo = 0;
    bool m_headerSeen = false;

    struct HexValue {
        bool open = false; // its next line is still to come
        Value value;       // value.data is room, the first `size` bytes are read
        std::size_t size = 0;
        std::size_t firstLine = 0;
        bool afterComma = false;
        // Whether its lines so far are regedit's own spelling; once not, its
        // text is kept in m_kept from keptFrom on.
        bool canonical = true;
        std::size_t keptFrom = 0;
        std::size_t headSize = 0; // where the data begin on the first line
        // The current line: where it and its bytes begin, the value's size
        // then, and the digit codes seen on it.
        std::size_t lineStart = 0, dataStart = 0, sizeAtLine = 0;
        bool first = true;
        int codes = 0;
        // Handed over rather than kept: `value.data` holds what is still to
        // go, and the value's end is judged on the bytes that stayed.
        bool handed = false;
    } m_hex;

    std::u16string m_handPath, m_handName;
    const RegValueHandOver* m_hand = nullptr;
};

RegDocument::Reader::Reader(std::u16string_view fileName, std::uint64_t expectedSize)
    : m_impl(std::make_unique<Impl>(fileName, expectedSize)) {}

RegDocument::Reader::~Reader() = default;

void RegDocument::UseWideHexDecoding(bool on) { g_wideHex.store(on, std::memory_order_relaxed); }

void RegDocument::Reader::Feed(std::string_view bytes) { m_impl->Feed(bytes); }

std::span<char> RegDocument::Reader::Room() { return m_impl->Room(); }

RegDocument RegDocument::Reader::Finish() { return m_impl->Finish(); }

void RegDocument::Reader::HandOver(std::u16string keyPath, const RegValueHandOver& handOver) {
    m_impl->HandOver(std::move(keyPath), handOver);
}

RegDocument RegDocument::Empty() {
    RegDocument doc;
    doc.m_preamble.push_back(doc.KeepText(std::u16string(kHeader) + u"\r\n"));
    doc.m_preamble.push_back(doc.KeepText(u"\r\n"));
    return doc;
}

RegDocument RegDocument::Parse(std::string_view bytes, std::u16string_view fileName) {
    Reader reader(fileName, bytes.size());
    reader.Feed(bytes);
    return reader.Finish();
}

RegDocument RegDocument::ParseText(std::u16string text, std::u16string_view fileName) {
    return Reader::Impl(fileName, 0).ParseWhole(text);
}

void RegDocument::ForEachChunk(const std::function<bool(std::string_view)>& write) const {
    if (!write(std::string_view("\xFF\xFE", 2))) return;
    std::string swapped;
    PieceWriter out([&](std::u16string_view t) {
        if constexpr (kLittleEndian) {
            return write(std::string_view(reinterpret_cast<const char*>(t.data()), t.size() * 2));
        } else {
            swapped.clear();
            for (char16_t c : t) {
                swapped.push_back(static_cast<char>(c & 0xFF));
                swapped.push_back(static_cast<char>(c >> 8));
            }
            return write(swapped);
        }
    });
    auto put = [&](const Entry& e) {
        if (e.rendered) {
            const Value& v = m_values[static_cast<std::size_t>(e.value)];
            WriteValue(out, v.name, v.type, v.data.data(), v.data.size());
        } else {
            out.Put(TextOf(e));
        }
        return !out.Stopped();
    };
    for (const Entry& e : m_preamble)
        if (!put(e)) return;
    for (const Section& s : m_sections)
        for (const Entry& e : s.entries)
            if (!put(e)) return;
    out.Flush();
}

std::string RegDocument::Serialize() const {
    std::string out;
    ForEachChunk([&](std::string_view chunk) {
        out += chunk;
        return true;
    });
    return out;
}

bool RegDocument::KeyExists(std::u16string_view fullPath) const {
    for (const Section& s : m_sections) {
        std::u16string_view p = s.path;
        if (EqualNoCase(p, fullPath)) return true;
        if (p.size() > fullPath.size() && p[fullPath.size()] == u'\\' &&
            EqualNoCase(p.substr(0, fullPath.size()), fullPath))
            return true;
    }
    return false;
}

int RegDocument::FindValueIndex(std::u16string_view fullPath, std::u16string_view name) const {
    int found = -1;
    for (const Section& s : m_sections) {
        if (!EqualNoCase(s.path, fullPath)) continue;
        for (const Entry& e : s.entries)
            if (e.value >= 0 && EqualNoCase(m_values[e.value].name, name)) found = e.value;
    }
    return found;
}

const RegDocument::Value* RegDocument::FindValue(std::u16string_view fullPath, std::u16string_view name) const {
    int i = FindValueIndex(fullPath, name);
    return i < 0 ? nullptr : &m_values[i];
}

std::u16string_view RegDocument::TextOf(const Entry& e) const {
    return std::u16string_view(m_kept).substr(e.begin, e.end - e.begin);
}

RegDocument::Entry RegDocument::KeepText(std::u16string_view text, int value) {
    Entry e;
    e.begin = m_kept.size();
    m_kept += text;
    e.end = m_kept.size();
    e.value = value;
    return e;
}

bool RegDocument::IsBlank(const Entry& e) const {
    if (e.value >= 0) return false;
    for (char16_t c : TextOf(e))
        if (!IsSpace(c) && c != u'\r' && c != u'\n') return false;
    return true;
}

void RegDocument::EndWithLineBreak(Entry& e) {
    if (e.rendered) return; // regedit's spelling ends with its line break
    const std::u16string_view t = TextOf(e);
    if (!t.empty() && t.back() == u'\n') return;
    e = KeepText(std::u16string(t) + u"\r\n", e.value);
}

RegDocument::Section& RegDocument::SectionFor(std::u16string_view fullPath) {
    for (auto it = m_sections.rbegin(); it != m_sections.rend(); ++it)
        if (EqualNoCase(it->path, fullPath)) return *it;

    // A new key goes at the end, after an empty line as regedit separates
    // keys.
    std::vector<Entry>& last = m_sections.empty() ? m_preamble : m_sections.back().entries;
    EndWithLineBreak(last.back());
    if (!IsBlank(last.back())) last.push_back(KeepText(u"\r\n"));
    Section s;
    s.path = std::u16string(fullPath);
    s.entries.push_back(KeepText(u"[" + s.path + u"]\r\n"));
    s.entries.push_back(KeepText(u"\r\n"));
    m_sections.push_back(std::move(s));
    return m_sections.back();
}

void RegDocument::AddKey(std::u16string_view fullPath) { SectionFor(fullPath); }

void RegDocument::DeleteValue(std::u16string_view fullPath, std::u16string_view name) {
    for (Section& s : m_sections) {
        if (!EqualNoCase(s.path, fullPath)) continue;
        std::erase_if(s.entries,
                      [&](const Entry& e) { return e.value >= 0 && EqualNoCase(m_values[e.value].name, name); });
    }
}

void RegDocument::SetValue(std::u16string_view fullPath, std::u16string_view name, std::uint32_t type,
                           const std::uint8_t* data, std::size_t size) {
    int index = FindValueIndex(fullPath, name);
    if (index >= 0) {
        Value& v = m_values[index];
        v.type = type;
        v.data.assign(data, data + size);
        // Written as regedit would, keeping the name as the file spells it.
        for (Section& s : m_sections)
            for (Entry& e : s.entries)
                if (e.value == index) {
                    e.rendered = true;
                    e.begin = e.end = 0;
                }
        return;
    }
    Section& s = SectionFor(fullPath);
    m_values.push_back({std::u16string(name), type, std::vector<std::uint8_t>(data, data + size)});
    Entry e;
    e.value = static_cast<int>(m_values.size() - 1);
    e.rendered = true;
    // After the key's last line that is not empty, so that the empty line
    // separating it from the next key stays behind it.
    std::size_t pos = s.entries.size();
    while (pos > 1 && IsBlank(s.entries[pos - 1])) --pos;
    EndWithLineBreak(s.entries[pos - 1]);
    s.entries.insert(s.entries.begin() + static_cast<std::ptrdiff_t>(pos), e);
}

// ---------------------------------------------------------------------------

namespace {

std::u16string FullPath(std::u16string_view path) {
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    std::u16string full(kUserRoot);
    if (!path.empty()) {
        full.push_back(u'\\');
        full += path;
    }
    return full;
}

// The document of the file; nothing when the file does not exist. An empty
// file counts as a registry without keys. Anything else that cannot be read
// as a whole registry file (not a file, unreadable, damaged) is an error:
// only a missing file is an empty store.
// With `handOver`, the value it names in the key `handPath` is handed over
// as it is read and not kept.
std::shared_ptr<RegDocument> LoadDocument(const std::filesystem::path& file, std::u16string_view handPath = {},
                                          const RegValueHandOver* handOver = nullptr) {
    const std::u16string name = PathToU16(file);
    std::optional<RegDocument::Reader> reader;
    std::uint64_t read = 0;
    const FileContents contents = ReadRegularFileInPieces(
        name,
        [&](std::uint64_t size) {
            reader.emplace(name, size);
            if (handOver) reader->HandOver(std::u16string(handPath), *handOver);
        },
        [&](std::string_view piece) {
            read += piece.size();
            reader->Feed(piece);
        },
        [&] { return reader->Room(); });
    switch (contents.status) {
    case FileContents::Missing:
        return nullptr;
    case FileContents::NotAFile:
        throw Error(name + u": the registry file is " + contents.what + u", not a file");
    case FileContents::Failed:
        throw Error(name + u": the registry file cannot be read (" + contents.what + u")");
    case FileContents::Read:
        break;
    }
    if (read == 0) return std::make_shared<RegDocument>(RegDocument::Empty());
    return std::make_shared<RegDocument>(reader->Finish());
}

// How long a writer waits for another one to finish.
constexpr std::chrono::milliseconds kDefaultLockWait{10000};

} // namespace

// The file's document, shared by the store and every key opened from it, so
// that all of them see each other's writes as registry handles do. It is
// read again whenever the file on disk has changed since it was last read or
// written (another program, another store object), and always when a writer
// takes the lock.
struct RegFileStore::State {
    std::filesystem::path file;
    std::shared_ptr<RegDocument> doc; // null while the file does not exist
    bool known = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;

    StoreLock lock;
    int lockDepth = 0;
    std::chrono::milliseconds lockWait = kDefaultLockWait;

    // The file that writes replace: links followed.
    std::u16string Target() const { return AtomicFile::FollowLinks(PathToU16(file)); }

    bool Stat(std::filesystem::file_time_type& t, std::uintmax_t& n) const {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return false;
        t = std::filesystem::last_write_time(file, ec);
        if (ec) return false;
        n = std::filesystem::file_size(file, ec);
        return !ec;
    }

    // Whether what is in memory is the file as it is now. Only an unchanged
    // regular file is taken from memory; everything else is looked at again,
    // so that a folder, a FIFO or an unreadable file raises its error rather
    // than reading as a missing file.
    bool UpToDate() const {
        std::filesystem::file_time_type t;
        std::uintmax_t n = 0;
        if (known && doc && Stat(t, n) && t == time && n == size) return true;
        std::error_code ec;
        return known && !doc &&
               std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found;
    }

    void Refresh() {
        if (UpToDate()) return;
        known = false;
        doc = LoadDocument(file);
        if (!Stat(time, size)) size = 0;
        known = true;
    }

    void Lock() {
        if (lockDepth > 0) {
            ++lockDepth;
            return;
        }
        const std::u16string target = Target();
        std::u16string why;
        switch (lock.LockFile(target + u".lock", lockWait, why)) {
        case StoreLock::Result::Taken:
            break;
        case StoreLock::Result::Busy:
            throw Error(PathToU16(file) + u": another program is writing the registry file; nothing was changed");
        case StoreLock::Result::Failed:
            throw Error(PathToU16(file) + u": the registry file cannot be locked for writing (" + why +
                        u"); nothing was changed");
        }
        lockDepth = 1;
        // What another writer wrote is read afresh, whatever the file's time
        // says, and what a killed writer left behind goes.
        known = false;
        AtomicFile::RemoveStaleTemporaries(target);
    }

    void Unlock() {
        if (lockDepth > 0 && --lockDepth == 0) lock.Unlock();
    }

    // Writes the document (the lock is held). On failure the file and this
    // state stay as they were on disk, and the reason is returned.
    std::optional<std::u16string> Save() {
        try {
            AtomicFile out(PathToU16(file), AtomicFile::Links::Follow);
            doc->ForEachChunk([&](std::string_view chunk) { return out.Write(chunk); });
            out.Commit();
        } catch (const Error& e) {
            known = false;
            try {
                Refresh();
            } catch (const Error&) {}
            return e.Message();
        }
        known = Stat(time, size);
        return std::nullopt;
    }
};

namespace {

using ScopedLock = NestedWriteLock<RegFileStore::State>;

class FileKey : public IRegistryKey {
public:
    FileKey(std::shared_ptr<RegFileStore::State> state, std::u16string fullPath, bool writable)
        : m_state(std::move(state)), m_path(std::move(fullPath)), m_writable(writable) {}

    std::optional<RegValueInfo> QueryValue(std::u16string_view name) override {
        const RegDocument::Value* v = Find(name);
        if (!v) return std::nullopt;
        return RegValueInfo{v->type, static_cast<std::uint32_t>(v->data.size())};
    }

    std::optional<std::vector<std::uint8_t>> ReadValue(std::u16string_view name) override {
        const RegDocument::Value* v = Find(name);
        if (!v) return std::nullopt;
        return v->data;
    }

    bool UseValue(std::u16string_view name, const std::function<void(std::span<const std::uint8_t>)>& use) override {
        const RegDocument::Value* v = Find(name);
        if (!v) return false;
        use(v->data);
        return true;
    }

    bool WriteValue(std::u16string_view name, std::uint32_t type, const std::uint8_t* data, std::size_t size) override {
        try {
            WriteValues({RegValueWrite{name, type, data, size}});
            return true;
        } catch (const Error&) {
            return false;
        }
    }

    bool DeleteValue(std::u16string_view name) override {
        if (!m_writable) return false;
        try {
            ScopedLock lock(m_state);
            m_state->Refresh();
            if (!m_state->doc || !m_state->doc->FindValue(m_path, name)) return true;
            m_state->doc->DeleteValue(m_path, name);
            return !m_state->Save();
        } catch (const Error&) {
            return false;
        }
    }

    // All values in one replacement of the file: there is no moment at which
    // some of them are written and others not.
    void WriteValues(const std::vector<RegValueWrite>& values) override {
        const std::u16string file = PathToU16(m_state->file);
        if (!m_writable)
            throw RegWriteError(file + u": the key was opened for reading only; nothing was changed", 0, true);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const RegValueWrite& v = values[i];
            if (v.size > 0xFFFFFFFFu)
                throw RegWriteError(file + u": a value is too large; nothing was changed", i, true);
            // The file could not be read again with such a value in it.
            if (v.type == RegMultiString && !MultiStringWhole(v.data, v.size))
                throw RegWriteError(file + u": the multi-string value \"" + std::u16string(v.name) +
                                        u"\" does not end with its NUL characters; nothing was changed",
                                    i, true);
        }
        ScopedLock lock(m_state);
        m_state->Refresh(); // a damaged file raises here and is never written over
        if (!m_state->doc) m_state->doc = std::make_shared<RegDocument>(RegDocument::Empty());
        for (const auto& v : values) m_state->doc->SetValue(m_path, v.name, v.type, v.data, v.size);
        if (auto failure = m_state->Save()) throw RegWriteError(*failure + u"; nothing was changed", 0, true);
    }

private:
    const RegDocument::Value* Find(std::u16string_view name) {
        m_state->Refresh();
        return m_state->doc ? m_state->doc->FindValue(m_path, name) : nullptr;
    }

    std::shared_ptr<RegFileStore::State> m_state;
    std::u16string m_path;
    bool m_writable;
};

} // namespace

RegFileStore::RegFileStore(std::filesystem::path file) : m_state(std::make_shared<State>()) {
    m_state->file = std::move(file);
}

RegFileStore::~RegFileStore() = default;

const std::filesystem::path& RegFileStore::File() const { return m_state->file; }

std::unique_ptr<RegistryWriteLock> RegFileStore::LockForWriting() { return std::make_unique<ScopedLock>(m_state); }

void RegFileStore::SetLockWait(std::chrono::milliseconds wait) { m_state->lockWait = wait; }

std::unique_ptr<IRegistryKey> RegFileStore::OpenKeyReadOnly(std::u16string_view path) {
    m_state->Refresh();
    std::u16string full = FullPath(path);
    if (!m_state->doc || !m_state->doc->KeyExists(full)) return nullptr;
    return std::make_unique<FileKey>(m_state, std::move(full), false);
}

std::unique_ptr<IRegistryKey> RegFileStore::OpenKeyAndHandOver(std::u16string_view path,
                                                               const RegValueHandOver& handOver) {
    // A writer holding the lock will write the whole document back: it is
    // read into the store as usual and handed over from there.
    if (m_state->lockDepth > 0 || m_state->UpToDate()) return IRegistry::OpenKeyAndHandOver(path, handOver);
    std::u16string full = FullPath(path);
    auto state = std::make_shared<State>();
    state->file = m_state->file;
    state->doc = LoadDocument(state->file, full, &handOver);
    if (!state->Stat(state->time, state->size)) state->size = 0;
    state->known = true;
    if (!state->doc || !state->doc->KeyExists(full)) return nullptr;
    return std::make_unique<FileKey>(std::move(state), std::move(full), false);
}

std::unique_ptr<IRegistryKey> RegFileStore::CreateKey(std::u16string_view path) {
    m_state->Refresh();
    std::u16string full = FullPath(path);
    if (!m_state->doc || !m_state->doc->KeyExists(full)) {
        ScopedLock lock(m_state);
        m_state->Refresh();
        if (!m_state->doc) m_state->doc = std::make_shared<RegDocument>(RegDocument::Empty());
        if (!m_state->doc->KeyExists(full)) {
            m_state->doc->AddKey(full);
            if (m_state->Save()) return nullptr;
        }
    }
    return std::make_unique<FileKey>(m_state, std::move(full), true);
}

std::filesystem::path DefaultRegistryFile() {
    std::filesystem::path base;
#ifdef _WIN32
    if (const wchar_t* appData = _wgetenv(L"APPDATA"); appData && *appData) base = appData;
#else
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    }
#endif
    if (base.empty()) base = std::filesystem::temp_directory_path();
    return base / "Velmora" / "registry.reg";
}

} // namespace velmora::platform
