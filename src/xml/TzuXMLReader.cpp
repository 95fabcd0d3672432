// The text reader: a single-pass scanner that builds the tree. It reads what
// our writer produces plus the plain XML met from outside (slicer profiles);
// it is not a conforming XML parser and never throws on bad input.
//
// The scanner runs over UTF-16 text, or straight over 8-bit text: the bytes
// of the code page map one to one onto characters, and none above 0x7F maps
// onto a character the grammar looks at, so the 8-bit text is only decoded
// where names and values are taken into the tree.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Utf.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLNodePool.h"

namespace velmora {

namespace {

// Character classes of the scanner, for the ASCII range; every other
// character (and every byte above 0x7F) is ordinary text.
enum : std::uint8_t {
    kBlank = 1,      // TAB LF CR space
    kNameStop = 2,   // ends an element name: blank "/" ">"
    kAttrStop = 4,   // ends an attribute name: blank "=" ">"
    kEndTagStop = 8, // ends an end-tag name: blank ">"
    kQuote = 16,     // '"' and "'"
};

constexpr auto kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (char c : {'\t', '\n', '\r', ' '})
        t[static_cast<unsigned char>(c)] |= kBlank | kNameStop | kAttrStop | kEndTagStop;
    t['/'] |= kNameStop;
    t['>'] |= kNameStop | kAttrStop | kEndTagStop;
    t['='] |= kAttrStop;
    t['"'] |= kQuote;
    t['\''] |= kQuote;
    return t;
}();

// The code of a character of either text as an unsigned number.
inline std::uint32_t Code(char16_t c) noexcept { return c; }
inline std::uint32_t Code(char c) noexcept { return static_cast<unsigned char>(c); }

inline bool Is(char16_t c, std::uint8_t cls) noexcept { return c < 128 && (kClass[c] & cls) != 0; }
inline bool Is(char c, std::uint8_t cls) noexcept { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }

template <typename Char>
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline std::basic_string_view<Char>
Trim(std::basic_string_view<Char> s) noexcept {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && Code(s[b]) <= 32) ++b;
    while (e > b && Code(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

// a equals the ASCII text, letters compared without case (ascii upper-case).
template <typename Char>
bool EqualsNoCase(std::basic_string_view<Char> a, std::string_view asciiUpper) noexcept {
    if (a.size() != asciiUpper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint32_t c = Code(a[i]);
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c != static_cast<unsigned char>(asciiUpper[i])) return false;
    }
    return true;
}

template <typename Char>
bool EqualsAscii(std::basic_string_view<Char> a, std::string_view ascii) noexcept {
    if (a.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Code(a[i]) != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
}

// The first stop character in [p, end), or end. Text runs (values, G-code
// scripts) are the longest stretches of the input, so they are searched eight
// characters at a time where the processor allows.
const char16_t* FindChar(const char16_t* p, const char16_t* end, char16_t stop) noexcept {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(static_cast<short>(stop));
    while (end - p >= 8) {
        __m128i chunk;
        std::memcpy(&chunk, p, sizeof chunk);
        int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, needle));
        if (mask != 0) return p + (std::countr_zero(static_cast<unsigned>(mask)) / 2);
        p += 8;
    }
#endif
    while (p != end && *p != stop) ++p;
    return p;
}

const char* FindChar(const char* p, const char* end, char stop) noexcept {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(stop);
    while (end - p >= 16) {
        __m128i chunk;
        std::memcpy(&chunk, p, sizeof chunk);
        int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle));
        if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && *p != stop) ++p;
    return p;
}

#if defined(__SSE2__)
// Width bytes of ASCII widened into out; false (nothing written) when one of
// them is above 0x7F.
template <std::size_t Width>
bool WidenAscii(const char* in, char16_t* out) noexcept {
    __m128i chunk = _mm_setzero_si128();
    std::memcpy(&chunk, in, Width);
    if (_mm_movemask_epi8(chunk) != 0) return false;
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(chunk, zero);
    if constexpr (Width == 16) {
        const __m128i hi = _mm_unpackhi_epi8(chunk, zero);
        std::memcpy(out, &lo, 16);
        std::memcpy(out + 8, &hi, 16);
    } else {
        std::memcpy(out, &lo, Width * 2);
    }
    return true;
}
#endif

// The character of every byte of 8-bit text.
using ByteUnits = std::array<char16_t, 256>;

// n bytes of 8-bit text decoded into out. ASCII is widened sixteen, eight or
// four bytes at a time where the processor allows; the last step of a text
// may overlap the one before it, which only writes the same units again, so
// that even short names and values seldom reach the byte loop.
void Decode8(const char* in, std::size_t n, char16_t* out, const ByteUnits& units) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        for (; i + 16 <= n; i += 16) {
            if (!WidenAscii<16>(in + i, out + i))
                for (std::size_t k = i; k < i + 16; ++k) out[k] = units[static_cast<unsigned char>(in[k])];
        }
        if (i < n && WidenAscii<16>(in + n - 16, out + n - 16)) i = n;
    } else if (n >= 8) {
        if (WidenAscii<8>(in, out) && WidenAscii<8>(in + n - 8, out + n - 8)) i = n;
    } else if (n >= 4) {
        if (WidenAscii<4>(in, out) && WidenAscii<4>(in + n - 4, out + n - 4)) i = n;
    }
#endif
    for (; i < n; ++i) out[i] = units[static_cast<unsigned char>(in[i])];
}

#if defined(__SSE2__)
// Sixteen characters as bytes: UTF-16 text packed with saturation, which
// turns every character above 0xFF into 0x00 or 0xFF, neither of them one
// the scanner looks for.
template <typename Char>
__m128i Load16(const Char* p) noexcept {
    __m128i chunk;
    if constexpr (sizeof(Char) == 1) {
        std::memcpy(&chunk, p, 16);
    } else {
        __m128i lo;
        __m128i hi;
        std::memcpy(&lo, p, 16);
        std::memcpy(&hi, p + 8, 16);
        chunk = _mm_packus_epi16(lo, hi);
    }
    return chunk;
}
#endif

// The first character of the class Cls in [p, end), or end. Names are
// searched sixteen characters at a time where the processor allows.
template <std::uint8_t Cls, typename Char>
const Char* FindStop(const Char* p, const Char* end) noexcept {
#if defined(__SSE2__)
    auto stops = [](__m128i chunk) {
        __m128i m = _mm_setzero_si128();
        auto add = [&](char c) { m = _mm_or_si128(m, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c))); };
        if constexpr ((kClass[' '] & Cls) != 0) {
            add(' ');
            add('\t');
            add('\n');
            add('\r');
        }
        if constexpr ((kClass['/'] & Cls) != 0) add('/');
        if constexpr ((kClass['>'] & Cls) != 0) add('>');
        if constexpr ((kClass['='] & Cls) != 0) add('=');
        if constexpr ((kClass['"'] & Cls) != 0) add('"');
        if constexpr ((kClass['\''] & Cls) != 0) add('\'');
        return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    while (end - p >= 16) {
        unsigned mask = stops(Load16(p));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    while (p != end && !Is(*p, Cls)) ++p;
    return p;
}

// The first character in [p, end) that is no blank, or end. The run between
// two tags is a line end and an indent: past its first character it is
// searched sixteen characters at a time where the processor allows.
template <typename Char>
const Char* SkipBlankRun(const Char* p, const Char* end) noexcept {
    if (p == end || !Is(*p, kBlank)) return p;
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i chunk = Load16(p);
        const __m128i blanks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))),
            _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r'))));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFu;
        if (other != 0) return p + std::countr_zero(other);
        p += 16;
    }
#endif
    while (p != end && Is(*p, kBlank)) ++p;
    return p;
}

// Whether n characters at a and b are the same, eight bytes at a time: an
// end tag's name against its start tag's.
template <typename Char>
bool SameChars(const Char* a, const Char* b, std::size_t n) noexcept {
    const char* x = reinterpret_cast<const char*>(a);
    const char* y = reinterpret_cast<const char*>(b);
    std::size_t bytes = n * sizeof(Char);
    for (; bytes >= 8; bytes -= 8, x += 8, y += 8) {
        std::uint64_t u;
        std::uint64_t v;
        std::memcpy(&u, x, 8);
        std::memcpy(&v, y, 8);
        if (u != v) return false;
    }
    for (; bytes != 0; --bytes)
        if (*x++ != *y++) return false;
    return true;
}

// Text taken into the tree, or into a scratch string: UTF-16 as it is,
// 8-bit decoded straight into the room it takes.
void Assign(TzuXMLString& dst, std::u16string_view s) { dst.assign(s); }
void Append(TzuXMLString& dst, std::u16string_view s) { dst.append(s); }
void Assign(TzuXMLString& dst, std::string_view s, const ByteUnits& units) {
    Decode8(s.data(), s.size(), dst.Overwrite(s.size()), units);
}
void Append(TzuXMLString& dst, std::string_view s, const ByteUnits& units) {
    Decode8(s.data(), s.size(), dst.Extend(s.size()), units);
}
void Assign(std::u16string& dst, std::string_view s, const ByteUnits& units) {
    dst.resize(s.size());
    Decode8(s.data(), s.size(), dst.data(), units);
}

} // namespace

// One load: the text, the scanner position and the outcome. Lives only for
// the load. Char is char16_t for UTF-16 text, char for 8-bit text.
template <typename Char>
class TzuXMLReader {
    using View = std::basic_string_view<Char>;
    static constexpr bool kWide = std::is_same_v<Char, char16_t>;

public:
    TzuXMLReader(TzuXMLNodePool& pool, bool trimData, bool allowNoEndTag, const TzuXMLOnParseNode& onParse,
                 bool onlyInfo)
        : m_pool(pool), m_trim(trimData), m_allowNoEndTag(allowNoEndTag), m_onParse(onParse), m_onlyInfo(onlyInfo) {}

    // UTF-16 text, read where it lies. bytes: its UTF-16 LE image as the
    // input held it (an odd last byte included), or empty when text is its
    // own image.
    void SetTextView(std::u16string_view text, std::string_view bytes = {}) requires kWide {
        m_wide = text;
        m_bytes = bytes;
        m_text = m_wide.data();
        m_len = m_wide.size();
    }
    // 8-bit text, read where it lies, each byte the character `units`
    // gives it; it must hold no byte block (which counts positions in the
    // UTF-16 image of the text).
    void SetText(std::string_view text, const ByteUnits& units) requires(!kWide) {
        m_text = text.data();
        m_len = text.size();
        m_units = &units;
    }

    bool ReadRoot(TzuXMLNode& root) { return ReadContent(root, 0, {}); }
    // Top-level nodes go to `onTop` instead of the root.
    void HandTopNodesTo(const TzuXMLOnTopNode& onTop) noexcept { m_onTop = &onTop; }
    // The nodes below the top-level ones are made bare (see
    // TzuXML::SetBareBelowTopNodes). Their names are then compared with
    // their end tags where they stand in the text, so the text must hold no
    // byte block, which would move the reading to a re-paired copy of it.
    void BareBelowTopNodes() noexcept { m_bare = true; }
    // The text is only the beginning of one still to come: a top-level node
    // whose reading reaches its end is kept back, and ResumeAt tells where
    // the reading is to go on (npos when it ended within the text).
    void ReadPartOnly() noexcept { m_part = true; }
    std::size_t ResumeAt() const noexcept { return m_resumeAt; }
    static void RepairMissingEndTags(TzuXMLNode& root);
    bool Cancelled() const noexcept { return m_cancel; }

private:
    // --- scanner -----------------------------------------------------------

    // Reading at the end sets the end flag and yields 0 without moving.
    Char Get() noexcept {
        if (m_pos >= m_len) {
            m_eof = true;
            return 0;
        }
        return m_text[m_pos++];
    }
    // Once the end is reached nothing is read again, so stepping back then
    // would only re-read what a stopped loop never looks at.
    void Back(std::size_t n = 1) noexcept {
        if (!m_eof) m_pos -= n;
    }
    void SkipBlanks() noexcept {
        const Char* end = m_text + m_len;
        const Char* p = SkipBlankRun(m_text + m_pos, end);
        m_pos = static_cast<std::size_t>(p - m_text);
        if (p == end) m_eof = true;
    }
    // The characters before the first one of the class (left unread), or up
    // to the end (which sets the end flag).
    template <std::uint8_t Cls>
    View ReadUpTo() noexcept {
        if (m_eof) return {};
        const Char* start = m_text + m_pos;
        const Char* end = m_text + m_len;
        const Char* p = FindStop<Cls>(start, end);
        m_pos = static_cast<std::size_t>(p - m_text);
        if (p == end) m_eof = true;
        return {start, static_cast<std::size_t>(p - start)};
    }
    View ReadUpToChar(char stop) noexcept {
        if (m_eof) return {};
        const Char* start = m_text + m_pos;
        const Char* end = m_text + m_len;
        const Char* p = FindChar(start, end, static_cast<Char>(stop));
        m_pos = static_cast<std::size_t>(p - m_text);
        if (p == end) m_eof = true;
        return {start, static_cast<std::size_t>(p - start)};
    }
    // The text up to the ASCII marker, which is consumed; empty (at the end)
    // when the marker never comes.
    View ReadUpToMarker(std::string_view marker) noexcept {
        View rest(m_text + m_pos, m_len - m_pos);
        std::size_t at = View::npos;
        if constexpr (kWide) {
            char16_t wide[4] = {};
            for (std::size_t i = 0; i < marker.size(); ++i) wide[i] = static_cast<unsigned char>(marker[i]);
            at = rest.find(View(wide, marker.size()));
        } else {
            at = rest.find(marker);
        }
        if (at == View::npos) {
            m_pos = m_len;
            m_eof = true;
            return {};
        }
        m_pos += at + marker.size();
        return rest.substr(0, at);
    }
    View ReadChars(std::size_t n) noexcept {
        if (m_len - m_pos < n) {
            m_pos = m_len;
            m_eof = true;
            return {};
        }
        View s(m_text + m_pos, n);
        m_pos += n;
        return s;
    }
    // Text taken into the tree.
    template <typename Str>
    void Take(Str& dst, View s) {
        if constexpr (kWide)
            Assign(dst, s);
        else
            Assign(dst, s, *m_units);
    }
    template <typename Str>
    void Add(Str& dst, View s) {
        if constexpr (kWide)
            Append(dst, s);
        else
            Append(dst, s, *m_units);
    }
    // The text as UTF-16 (8-bit text decoded into a scratch string that the
    // next call reuses).
    std::u16string_view Wide(View s) {
        if constexpr (kWide) {
            return s;
        } else {
            Take(m_scratch, s);
            return m_scratch;
        }
    }

    // Byte position in the UTF-16 text (byte blocks count bytes, so the text
    // may continue at an odd byte).
    std::size_t BytePos() const noexcept { return m_byteBase + 2 * m_pos; }
    // The byte image is built only when a byte block needs it.
    void EnsureBytes() {
        if (!m_bytes.empty() || m_wide.empty()) return;
        m_ownBytes.resize(m_wide.size() * 2);
        for (std::size_t i = 0; i < m_wide.size(); ++i) {
            m_ownBytes[2 * i] = static_cast<char>(m_wide[i] & 0xFF);
            m_ownBytes[2 * i + 1] = static_cast<char>(m_wide[i] >> 8);
        }
        m_bytes = m_ownBytes;
    }
    std::size_t ByteLen() const noexcept { return m_bytes.size(); }
    const unsigned char* Bytes() const noexcept { return reinterpret_cast<const unsigned char*>(m_bytes.data()); }

    void MoveToBytePos(std::size_t bytePos) {
        bytePos = std::min(bytePos, ByteLen());
        if (bytePos % 2 == 0) {
            m_text = m_wide.data() + bytePos / 2;
            m_len = m_wide.size() - std::min(m_wide.size(), bytePos / 2);
        } else {
            // Re-pair the bytes after an odd-length block into characters.
            std::size_t count = (ByteLen() - bytePos) / 2;
            std::u16string shifted(count, u'\0');
            const unsigned char* b = Bytes() + bytePos;
            for (std::size_t i = 0; i < count; ++i) {
                shifted[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
            }
            m_shifted = std::move(shifted);
            m_text = m_shifted.data();
            m_len = m_shifted.size();
        }
        m_byteBase = bytePos;
        m_pos = 0;
    }

    std::uint32_t ByteAt(std::size_t i) const noexcept { return Bytes()[i]; }

    // --- grammar -------------------------------------------------------------

    // Most elements hold only a text: the start tag just read is followed by
    // its own end tag, which is then taken at once (what reading the
    // element's content would find, without the call).
    bool ClosesRightAway(TzuXMLNode& node) noexcept {
        const std::size_t n = m_nameWritten.size();
        if (node.m_nodeType != nNormal || m_len - m_pos < n + 3) return false;
        const Char* p = m_text + m_pos;
        if (p[0] != '<' || p[1] != '/' || p[n + 2] != '>' || !SameChars(p + 2, m_nameWritten.data(), n)) return false;
        m_pos += n + 3;
        node.m_hasEndTag = true;
        return true;
    }

    // written: the parent's name as it stands in the text, for the 8-bit
    // text and for a bare parent; otherwise UTF-16 text compares its end tag
    // with the name itself, which stays valid behind a byte block.
    bool ReadContent(TzuXMLNode& parent, int depth, View written);
    bool ReadChildren(TzuXMLNode& parent, int depth, View written);
    // bare: the node keeps no name, value and attributes; bareParent: nor
    // does its parent take CDATA.
    bool ReadStartTag(TzuXMLNode& parent, TzuXMLNode& node, bool bare, bool bareParent, bool& noContent, bool& cdata);
    // The attributes of a start tag, left on m_attrs.
    bool ReadAttributes(TzuXMLNode& node, bool keep, bool& noContent);
    void ReadByteBlock(TzuXMLNode& node);

    TzuXMLNodePool& m_pool;
    // Read children of every open element, innermost last.
    std::vector<std::unique_ptr<TzuXMLNode>> m_children;
    std::vector<std::unique_ptr<TzuXMLAttr>> m_attrs; // of the start tag being read
    std::u16string_view m_wide;                       // the whole UTF-16 text
    std::string_view m_bytes;                         // its byte image, for byte blocks
    std::string m_ownBytes;
    std::u16string m_shifted; // the rest of the text after an odd byte block
    std::u16string m_scratch;
    std::u16string m_parentScratch;
    const ByteUnits* m_units = nullptr; // of 8-bit text
    View m_nameWritten;                 // the last start tag's name as written
    const Char* m_text = nullptr;
    std::size_t m_len = 0;
    std::size_t m_pos = 0;
    std::size_t m_byteBase = 0;
    bool m_eof = false;

    bool m_trim;
    bool m_allowNoEndTag;
    const TzuXMLOnParseNode& m_onParse;
    bool m_onlyInfo;
    const TzuXMLOnTopNode* m_onTop = nullptr;

    bool m_cancel = false;
    std::u16string m_unmatched; // upper-cased end-tag name handed up

    bool m_part = false;
    bool m_bare = false;
    std::size_t m_resumeAt = std::u16string_view::npos;
};

template <typename Char>
bool TzuXMLReader<Char>::ReadContent(TzuXMLNode& parent, int depth, View written) {
    // The children wait on the reader's stack until the parent's content is
    // read, and then move into a list of the very size they need: a growing
    // list would allocate several times for every parent.
    const std::size_t mark = m_children.size();
    const bool result = ReadChildren(parent, depth, written);
    const std::size_t count = m_children.size() - mark;
    if (count != 0) {
        auto& list = parent.m_children;
        list.reserve(list.size() + count);
        const auto first = m_children.begin() + static_cast<std::ptrdiff_t>(mark);
        list.insert(list.end(), std::make_move_iterator(first), std::make_move_iterator(m_children.end()));
        m_children.erase(first, m_children.end());
    }
    return result;
}

template <typename Char>
bool TzuXMLReader<Char>::ReadChildren(TzuXMLNode& parent, int depth, View written) {
    bool result = true;
    // Depth 0 reads the top-level nodes, depth 1 their children.
    const bool bareNodes = m_bare && depth >= 1;
    const bool bareParent = m_bare && depth >= 2;
    // The parent's name, for the end tag.
    auto parentName = [&]() -> std::u16string_view {
        if (!bareParent) return parent.m_name;
        if constexpr (kWide) {
            return written;
        } else {
            Take(m_parentScratch, written);
            return m_parentScratch;
        }
    };
    // Reading a part, a top-level item that ran into the part's end is left
    // for the reading of the text from its "<" on.
    const bool part = m_part && depth == 0;
    while (!m_eof) {
        View text = ReadUpToChar('<');
        if (m_trim) text = Trim(text);
        if (!text.empty() && !bareParent) Add(parent.m_valueRaw, text);
        if (m_eof) {
            if (part) m_resumeAt = m_len;
            break;
        }
        const std::size_t itemAt = m_pos;
        Get(); // "<"

        Char c = Get();
        if (c == '/') {
            // The usual end tag: the parent's name as written, then ">". A
            // name the reader made (every parent but the root) holds no blank
            // and no ">", so this is exactly what the general reading below
            // accepts.
            // Each byte decodes to its own character, so in 8-bit text the
            // bytes of the name as written compare as well as the name.
            if constexpr (kWide) {
                if (!bareParent) written = parent.m_name;
            }
            const std::size_t n = written.size();
            if (depth > 0 && m_len - m_pos > n && m_text[m_pos + n] == '>' &&
                SameChars(m_text + m_pos, written.data(), n)) {
                m_pos += n + 1;
                parent.m_hasEndTag = true;
                return true;
            }
            View name = ReadUpTo<kEndTagStop>();
            SkipBlanks();
            c = Get();
            if (part && m_eof) {
                m_resumeAt = itemAt;
                return true;
            }
            if (name.empty() || (c == '>' && SameName(Wide(name), parentName()))) {
                parent.m_hasEndTag = true;
                return true;
            }
            m_unmatched = UpperName(Wide(name));
            return false;
        }
        Back();
        const std::size_t begin = (BytePos() - 2) / 2; // of the "<"

        std::unique_ptr<TzuXMLNode> node = m_pool.NewNode();
        bool noContent = false;
        bool cdata = false;
        const bool started = ReadStartTag(parent, *node, bareNodes, bareParent, noContent, cdata);
        if (part && m_eof) {
            m_resumeAt = itemAt;
            return true;
        }
        if (!started) {
            m_unmatched.clear();
            return false;
        }
        if (!cdata) {
            bool closedByChild = false;
            if (!noContent && !m_onlyInfo) {
                bool ok;
                if (depth + 1 > TzuXML::MaxDepth) {
                    // Deeper input is refused rather than followed down the stack.
                    m_unmatched.clear();
                    ok = false;
                } else {
                    ok = ClosesRightAway(*node) || ReadContent(*node, depth + 1, m_nameWritten);
                }
                if (m_cancel) return false; // the unfinished node is freed
                if (part && m_eof) {
                    m_resumeAt = itemAt;
                    return true;
                }
                if (!ok) {
                    if (m_allowNoEndTag && !m_unmatched.empty() && m_unmatched == UpperName(parentName())) {
                        // The end tag is the parent's: the child just had none.
                        parent.m_hasEndTag = true;
                        m_unmatched.clear();
                        closedByChild = true;
                    } else {
                        result = false;
                    }
                }
            }
            bool skip = false;
            bool cancel = false;
            if (m_onParse) m_onParse(*node, skip, cancel);
            if (!skip && depth == 0 && m_onTop)
                cancel = !(*m_onTop)(std::move(node), begin) || cancel;
            else if (!skip)
                m_children.push_back(std::move(node));
            if (cancel) {
                m_cancel = true;
                return false;
            }
            if (closedByChild) return true;
        }
        if (!result || m_onlyInfo) return result;
        SkipBlanks();
        if (part && m_eof) m_resumeAt = m_len;
    }
    return result;
}

template <typename Char>
bool TzuXMLReader<Char>::ReadStartTag(TzuXMLNode& parent, TzuXMLNode& node, bool bare, bool bareParent, bool& noContent,
                                      bool& cdata) {
    Char c = Get();
    if (c == '!') {
        View seven = ReadChars(7);
        if (seven.size() != 7) return false;
        if (EqualsNoCase(seven, "[CDATA[")) {
            // Replaces an earlier section of the same element, also by an empty one.
            const View section = ReadUpToMarker("]]>");
            if (!bareParent) parent.SetCData(Wide(section));
            cdata = true;
            return true;
        }
        m_pos -= 7;
        View two = ReadChars(2);
        if (two.size() != 2) return false;
        if (EqualsAscii(two, "--")) {
            node.m_nodeType = nComment;
            const View comment = ReadUpToMarker("-->");
            if (!bare) Take(node.m_valueRaw, Trim(comment));
            noContent = true;
            return true;
        }
        m_pos -= 2;
        node.m_nodeType = nSpecEx;
        noContent = true;
    } else if (c == '&') {
        node.m_nodeType = nByteData;
    } else if (c == '?') {
        node.m_nodeType = nSpec;
        noContent = true;
    } else {
        Back();
    }

    // Name.
    View name = ReadUpTo<kNameStop>();
    SkipBlanks();
    c = Get();
    if (c == '/') {
        noContent = true;
        if (Get() != '>') return false;
    }
    if (c != '>') Back();
    if (!bare) Take(node.m_name, name);
    m_nameWritten = name;

    // Attributes.
    if (c != '>') {
        const bool ok = ReadAttributes(node, !bare, noContent);
        // Moved into a list of the size they need, like the children.
        auto& list = node.m_attrs.m_list;
        list.reserve(m_attrs.size());
        list.insert(list.end(), std::make_move_iterator(m_attrs.begin()), std::make_move_iterator(m_attrs.end()));
        m_attrs.clear();
        if (!ok) return false;
    }

    // After the start tag.
    if (node.m_nodeType == nByteData) {
        if constexpr (kWide) {
            if (m_part) {
                // A byte block counts bytes of the whole text, which a part
                // is not: its node is read with the text.
                m_pos = m_len;
                m_eof = true;
                return true;
            }
            ReadByteBlock(node);
        } else {
            // 8-bit text with a byte block is widened before it is read.
            m_pos = m_len;
            m_eof = true;
        }
        return true;
    }
    if (m_trim) SkipBlanks();
    View text = ReadUpToChar('<');
    if (m_trim) text = Trim(text);
    if (!bare) Take(node.m_valueRaw, text);
    return true;
}

template <typename Char>
bool TzuXMLReader<Char>::ReadAttributes(TzuXMLNode& node, bool keep, bool& noContent) {
    while (!m_eof) {
        SkipBlanks();
        Char c = Get();
        if (c == '/') {
            noContent = true;
            if (Get() != '>') return false;
            break;
        }
        if (c == '>') break;
        Back();
        View attrName = ReadUpTo<kAttrStop>();
        if (node.m_nodeType == nSpec && EqualsAscii(attrName, "?")) {
            if (Get() != '>') return false;
            break;
        }
        SkipBlanks();
        c = Get();
        View value;
        if (c == '=') {
            SkipBlanks();
            // The value ends at the quote that opened it; the other quote
            // is ordinary text (Simplify3D leaves apostrophes unescaped in
            // double-quoted names).
            const Char quote = Get();
            if (!Is(quote, kQuote)) return false;
            value = ReadUpToChar(static_cast<char>(quote));
            if (Get() != quote) return false;
        } else {
            Back();
            // A bare quoted word (as in declarations) is a nameless attribute.
            if (attrName.size() >= 2 && Is(attrName.front(), kQuote) && Is(attrName.back(), kQuote)) {
                value = attrName.substr(1, attrName.size() - 2);
                attrName = {};
            }
        }
        if (!keep) continue;
        auto attr = m_pool.NewAttr();
        Take(attr->m_name, Trim(attrName));
        Take(attr->m_valueRaw, value);
        m_attrs.push_back(std::move(attr));
    }
    return true;
}

template <typename Char>
void TzuXMLReader<Char>::ReadByteBlock(TzuXMLNode& node) {
    node.ByteStream().Clear();
    EnsureBytes();
    std::size_t pos = BytePos();
    if (ByteLen() - pos < 4) {
        m_pos = m_len;
        m_eof = true;
        return;
    }
    std::uint32_t length = ByteAt(pos) | (ByteAt(pos + 1) << 8) | (ByteAt(pos + 2) << 16) | (ByteAt(pos + 3) << 24);
    pos += 4;
    if (length <= ByteLen() - pos) {
        node.ByteStream().Assign(m_bytes.substr(pos, length));
    }
    MoveToBytePos(pos + std::min<std::size_t>(length, ByteLen() - pos));
}

// Elements whose end tag never came give their children to their parent,
// placed right after them (the tolerant reading of AllowNoEndTag).
template <typename Char>
void TzuXMLReader<Char>::RepairMissingEndTags(TzuXMLNode& root) {
    std::vector<TzuXMLNode*> pending{&root};
    while (!pending.empty()) {
        TzuXMLNode& r = *pending.back();
        pending.pop_back();
        auto& list = r.m_children;
        for (std::size_t i = list.size(); i-- > 0;) {
            TzuXMLNode& c = *list[i];
            if (c.m_hasEndTag || c.m_children.empty()) continue;
            auto moved = std::move(c.m_children);
            c.m_children.clear();
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::make_move_iterator(moved.begin()),
                        std::make_move_iterator(moved.end()));
        }
        for (auto& child : list) pending.push_back(child.get());
    }
}

// --- TzuXML loads --------------------------------------------------------------

namespace {

// Whether the 8-bit text holds "<&" (a byte block, or text that looks like
// one). "&" is the rarer character, so it is what is searched for.
bool HasByteBlock(std::string_view text) noexcept { return FindByteBlock(text) != std::string_view::npos; }

} // namespace

std::size_t FindByteBlock(std::u16string_view text, std::size_t from) noexcept {
    if (from >= text.size()) return std::u16string_view::npos;
    const char16_t* const begin = text.data();
    const char16_t* const end = begin + text.size();
    // "&" is far rarer in XML than "<": it is what is searched for.
    for (const char16_t* p = begin + from + 1; (p = FindChar(p, end, u'&')) != end; ++p)
        if (p[-1] == u'<') return static_cast<std::size_t>(p - 1 - begin);
    return std::u16string_view::npos;
}

std::size_t FindByteBlock(std::string_view text, std::size_t from) noexcept {
    if (from >= text.size()) return std::string_view::npos;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin + from + 1; (p = FindChar(p, end, '&')) != end; ++p)
        if (p[-1] == '<') return static_cast<std::size_t>(p - 1 - begin);
    return std::string_view::npos;
}

namespace {

// The steps after the scan, common to both texts.
template <typename Char, typename InfoTest>
bool FinishLoad(TzuXMLReader<Char>& reader, bool result, TzuXMLNode& root, bool allowNoEndTag, bool onlyInfo,
                InfoTest infoNodeFound) {
    if (result && onlyInfo) result = infoNodeFound();
    if (allowNoEndTag) TzuXMLReader<Char>::RepairMissingEndTags(root);
    return result && !reader.Cancelled();
}

} // namespace

bool TzuXML::Parse(std::string_view bytes, bool ForceUnicodeWithoutID, const TzuXMLOnParseNode& AOnParseNode,
                   bool ParseOnlyInfoNode) {
    m_root->Clear();
    if (bytes.size() < 2) return false;

    if (ForceUnicodeWithoutID || DetectBom(bytes) == Bom::Utf16Le) {
        const std::string_view body = ForceUnicodeWithoutID ? bytes : bytes.substr(2);
        const std::size_t count = body.size() / 2; // an odd last byte is ignored
        m_buildConfig.Unicode = true;
        if constexpr (std::endian::native == std::endian::little) {
            // The bytes are the units themselves; they are read where they
            // lie (every entry of a profile file is such a text) unless they
            // stand at an odd address.
            if (reinterpret_cast<std::uintptr_t>(body.data()) % alignof(char16_t) == 0)
                return ParseView(std::u16string_view(reinterpret_cast<const char16_t*>(body.data()), count),
                                 AOnParseNode, ParseOnlyInfoNode, body);
        }
        // Not zero-filled first: every unit is written right away.
        const auto units = std::make_unique_for_overwrite<char16_t[]>(count + 1);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(units.get(), body.data(), count * 2);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                units[i] = static_cast<char16_t>(static_cast<unsigned char>(body[2 * i]) |
                                                 (static_cast<unsigned char>(body[2 * i + 1]) << 8));
        }
        return ParseView(std::u16string_view(units.get(), count), AOnParseNode, ParseOnlyInfoNode, body);
    }
    m_buildConfig.Unicode = false;
    // A byte block ("<&") counts positions in the UTF-16 image of the text,
    // so only such a text is widened before it is read.
    if (!HasByteBlock(bytes)) return ParseCp1250(bytes, AOnParseNode, ParseOnlyInfoNode);
    const std::u16string text = Cp1250ToUtf16(bytes);
    return ParseView(text, AOnParseNode, ParseOnlyInfoNode);
}

bool TzuXML::ParseView(std::u16string_view text, const TzuXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode,
                       std::string_view image) {
    Pool().ExpectText(text.size());
    TzuXMLReader<char16_t> reader(Pool(), m_buildConfig.TrimData, m_allowNoEndTag, AOnParseNode, ParseOnlyInfoNode);
    reader.SetTextView(text, image);
    return ReadWide(reader, ParseOnlyInfoNode);
}

bool TzuXML::LoadTopNodesFromString(std::u16string_view AString, const TzuXMLOnTopNode& AOnTopNode) {
    return ReadTopNodes(AString, AOnTopNode, nullptr);
}

bool TzuXML::LoadTopNodesFromPart(std::u16string_view APart, const TzuXMLOnTopNode& AOnTopNode,
                                  std::size_t& AResumeAt) {
    return ReadTopNodes(APart, AOnTopNode, &AResumeAt);
}

bool TzuXML::LoadTopNodesFromCp1250(std::string_view AText, const TzuXMLOnTopNode& AOnTopNode) {
    return ReadTopNodes(AText, AOnTopNode, nullptr);
}

bool TzuXML::LoadTopNodesFromCp1250Part(std::string_view APart, const TzuXMLOnTopNode& AOnTopNode,
                                        std::size_t& AResumeAt) {
    return ReadTopNodes(APart, AOnTopNode, &AResumeAt);
}

template <typename Char>
bool TzuXML::ReadTopNodes(std::basic_string_view<Char> text, const TzuXMLOnTopNode& onTop, std::size_t* resumeAt) {
    m_root->Clear();
    if (resumeAt) *resumeAt = 0;
    // An empty whole text is no document; an empty part is only the
    // beginning of one.
    if (text.empty()) return resumeAt != nullptr;
    m_buildConfig.Unicode = true;
    const TzuXMLOnParseNode none;
    TzuXMLReader<Char> reader(Pool(), m_buildConfig.TrimData, false, none, false);
    bool bare = m_bareBelowTop;
    if constexpr (std::is_same_v<Char, char16_t>) {
        reader.SetTextView(text);
        // A part's reading stops before any byte block.
        bare = bare && (resumeAt || FindByteBlock(text) == std::u16string_view::npos);
    } else {
        // 8-bit text holds no byte block (a part's reading stops before one).
        reader.SetText(text, Cp1250Units());
    }
    reader.HandTopNodesTo(onTop);
    if (bare) reader.BareBelowTopNodes();
    if (resumeAt) reader.ReadPartOnly();
    const bool result = reader.ReadRoot(*m_root) && !reader.Cancelled();
    if (resumeAt) *resumeAt = reader.ResumeAt();
    return result;
}

bool TzuXML::ReadWide(TzuXMLReader<char16_t>& reader, bool ParseOnlyInfoNode) {
    bool result = reader.ReadRoot(*m_root);
    return FinishLoad(reader, result, *m_root, m_allowNoEndTag, ParseOnlyInfoNode,
                      [this] { return InfoNodeAfterLoad() != nullptr; });
}

bool TzuXML::ParseCp1250(std::string_view text, const TzuXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode) {
    Pool().ExpectText(text.size());
    TzuXMLReader<char> reader(Pool(), m_buildConfig.TrimData, m_allowNoEndTag, AOnParseNode, ParseOnlyInfoNode);
    reader.SetText(text, Cp1250Units());
    bool result = reader.ReadRoot(*m_root);
    return FinishLoad(reader, result, *m_root, m_allowNoEndTag, ParseOnlyInfoNode,
                      [this] { return InfoNodeAfterLoad() != nullptr; });
}

TzuXMLNode* TzuXML::InfoNodeAfterLoad() {
    TzuXMLNode* node = m_root->NodeByIndex(m_root->FindIndex(u"xml", 0, nNormal, false));
    return (node && node->NodeType() == nSpec) ? node : nullptr;
}

bool TzuXML::LoadFromFile(std::u16string_view FileName, bool ForceUnicodeWithoutID,
                          const TzuXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode) {
    std::error_code ec;
    if (!std::filesystem::exists(PathFromU16(FileName), ec)) return false;
    TzuFileStream file(FileName, TzuFileStream::Mode::OpenRead);
    if constexpr (std::endian::native != std::endian::little) {
        return LoadFromStream(file, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
    } else {
        // A UTF-16 file is read straight into the units the scanner reads,
        // which are also its own byte image: a large file is neither
        // zero-filled first nor copied after.
        const std::int64_t size = file.Size() - file.Position();
        if (size <= 0 || static_cast<std::uint64_t>(size) >= SIZE_MAX / 2)
            return LoadFromStream(file, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
        const auto count = static_cast<std::size_t>(size);
        auto units = std::make_unique_for_overwrite<char16_t[]>(count / 2 + 1);
        char* const bytes = reinterpret_cast<char*>(units.get());
        std::size_t got = 0;
        for (std::size_t n; got < count && (n = file.Read(bytes + got, count - got)) > 0;) got += n;
        if (got == count) {
            // A file that grew since its size was taken is read as a whole
            // by the stream's own way.
            char more;
            if (file.Read(&more, 1) > 0) {
                std::string whole(bytes, got);
                whole.push_back(more);
                whole += file.ReadRest();
                return Parse(whole, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
            }
        }
        const std::string_view image(bytes, got);
        if (got < 2 || (!ForceUnicodeWithoutID && DetectBom(image) != Bom::Utf16Le))
            return Parse(image, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
        m_root->Clear();
        const std::size_t skip = ForceUnicodeWithoutID ? 0 : 1;
        m_buildConfig.Unicode = true;
        // An odd last byte belongs to the image but to no character.
        return ParseView(std::u16string_view(units.get() + skip, got / 2 - skip), AOnParseNode, ParseOnlyInfoNode,
                         image.substr(2 * skip));
    }
}

bool TzuXML::LoadFromFile_Buffered(std::u16string_view FileName, bool ForceUnicodeWithoutID,
                                   const TzuXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode) {
    std::error_code ec;
    if (!std::filesystem::exists(PathFromU16(FileName), ec)) return false;
    TzuMemoryStream memory;
    {
        TzuFileStream file(FileName, TzuFileStream::Mode::OpenRead);
        memory.Assign(file.ReadRest());
    }
    return LoadFromStream(memory, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
}

bool TzuXML::LoadFromStream(TzuStream& AStream, bool ForceUnicodeWithoutID, const TzuXMLOnParseNode& AOnParseNode,
                            bool ParseOnlyInfoNode) {
    if (AStream.Size() == 0 || AStream.Position() >= AStream.Size()) return false;
    if (auto* memory = dynamic_cast<TzuMemoryStream*>(&AStream)) {
        // Read where it lies (profile files hold every profile in a stream
        // of their own); the stream is not touched until the load is over.
        const std::string_view rest =
            std::string_view(memory->Data()).substr(static_cast<std::size_t>(memory->Position()));
        memory->SetPosition(memory->Size());
        return Parse(rest, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
    }
    TzuXMLBuf buf = AStream.ReadRest();
    return Parse(buf, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
}

bool TzuXML::LoadFromString(std::u16string_view AString, bool ForceUnicodeWithoutID,
                            const TzuXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode) {
    if (AString.empty()) return false;
    if (ForceUnicodeWithoutID) {
        // The string already is the UTF-16 text: read where it lies.
        m_root->Clear();
        m_buildConfig.Unicode = true;
        return ParseView(AString, AOnParseNode, ParseOnlyInfoNode);
    }
    std::string bytes(AString.size() * 2, '\0');
    for (std::size_t i = 0; i < AString.size(); ++i) {
        bytes[2 * i] = static_cast<char>(AString[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(AString[i] >> 8);
    }
    return Parse(bytes, false, AOnParseNode, ParseOnlyInfoNode);
}

bool TzuXML::LoadFromBytes(std::string_view bytes, bool ForceUnicodeWithoutID, const TzuXMLOnParseNode& AOnParseNode,
                           bool ParseOnlyInfoNode) {
    if (bytes.empty()) return false;
    return Parse(bytes, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
}

TzuXMLNode* TzuXML::LoadInfoFromFile(std::u16string_view FileName) {
    return LoadFromFile(FileName, false, {}, true) ? InfoNodeAfterLoad() : nullptr;
}

TzuXMLNode* TzuXML::LoadInfoFromStream(TzuStream& AStream) {
    return LoadFromStream(AStream, false, {}, true) ? InfoNodeAfterLoad() : nullptr;
}

TzuXMLNode* TzuXML::LoadInfoFromString(std::u16string_view AString) {
    return LoadFromString(AString, true, {}, true) ? InfoNodeAfterLoad() : nullptr;
}

} // namespace velmora
