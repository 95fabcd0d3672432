// The text reader: a single-pass scanner over UTF-16 text that builds the
// tree. It reads what our writer produces plus the plain XML met from outside
// (slicer profiles); it is not a conforming XML parser and never throws on bad
// input.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/base/Utf.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLNodePool.h"

namespace velmora {

namespace {

// Character classes of the scanner, for the ASCII range; every other
// character is ordinary text.
enum : std::uint8_t {
    kBlank = 1,       // TAB LF CR space
    kNameStop = 2,    // ends an element name: blank "/" ">"
    kAttrStop = 4,    // ends an attribute name: blank "=" ">"
    kEndTagStop = 8,  // ends an end-tag name: blank ">"
    kQuote = 16,      // '"' and "'"
};

constexpr auto kClass = [] {
    std::array<std::uint8_t, 128> t{};
    for (char c : {'\t', '\n', '\r', ' '}) t[static_cast<unsigned char>(c)] |= kBlank | kNameStop | kAttrStop | kEndTagStop;
    t['/'] |= kNameStop;
    t['>'] |= kNameStop | kAttrStop | kEndTagStop;
    t['='] |= kAttrStop;
    t['"'] |= kQuote;
    t['\''] |= kQuote;
    return t;
}();

inline bool Is(char16_t c, std::uint8_t cls) noexcept { return c < 128 && (kClass[c] & cls) != 0; }

std::u16string_view Trim(std::u16string_view s) noexcept {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && s[b] <= 32) ++b;
    while (e > b && s[e - 1] <= 32) --e;
    return s.substr(b, e - b);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view asciiUpper) noexcept {
    if (a.size() != asciiUpper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
        if (c != asciiUpper[i]) return false;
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

} // namespace

// One load: the text, the scanner position and the outcome. Lives only for
// the load.
class TzuXMLReader {
public:
    // bytes: the UTF-16 LE image of text as the input held it (an odd last
    // byte included), or empty when text is its own image.
    TzuXMLReader(TzuXMLNodePool& pool, std::u16string text, std::string_view bytes, bool trimData,
                 bool allowNoEndTag, const TzuXMLOnParseNode& onParse, bool onlyInfo)
        : m_pool(pool), m_wide(std::move(text)), m_bytes(bytes), m_trim(trimData), m_allowNoEndTag(allowNoEndTag),
          m_onParse(onParse), m_onlyInfo(onlyInfo) {
        m_text = m_wide.data();
        m_len = m_wide.size();
    }

    bool ReadRoot(TzuXMLNode& root) { return ReadContent(root, 0); }
    static void RepairMissingEndTags(TzuXMLNode& root);
    bool Cancelled() const noexcept { return m_cancel; }

private:
    // --- scanner -----------------------------------------------------------

    // Reading at the end sets the end flag and yields 0 without moving.
    char16_t Get() noexcept {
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
        const char16_t* p = m_text + m_pos;
        const char16_t* end = m_text + m_len;
        while (p != end && Is(*p, kBlank)) ++p;
        m_pos = static_cast<std::size_t>(p - m_text);
        if (p == end) m_eof = true;
    }
    // The characters before the first one of the class (left unread), or up
    // to the end (which sets the end flag).
    std::u16string_view ReadUpTo(std::uint8_t cls) noexcept {
        if (m_eof) return {};
        const char16_t* start = m_text + m_pos;
        const char16_t* p = start;
        const char16_t* end = m_text + m_len;
        while (p != end && !Is(*p, cls)) ++p;
        m_pos = static_cast<std::size_t>(p - m_text);
        if (p == end) m_eof = true;
        return {start, static_cast<std::size_t>(p - start)};
    }
    std::u16string_view ReadUpToChar(char16_t stop) noexcept {
        if (m_eof) return {};
        const char16_t* start = m_text + m_pos;
        const char16_t* end = m_text + m_len;
        const char16_t* p = FindChar(start, end, stop);
        m_pos = static_cast<std::size_t>(p - m_text);
        if (p == end) m_eof = true;
        return {start, static_cast<std::size_t>(p - start)};
    }
    // The text up to the marker, which is consumed; empty (at the end) when
    // the marker never comes.
    std::u16string_view ReadUpToMarker(std::u16string_view marker) noexcept {
        std::u16string_view rest(m_text + m_pos, m_len - m_pos);
        std::size_t at = rest.find(marker);
        if (at == std::u16string_view::npos) {
            m_pos = m_len;
            m_eof = true;
            return {};
        }
        m_pos += at + marker.size();
        return rest.substr(0, at);
    }
    std::u16string_view ReadChars(std::size_t n) noexcept {
        if (m_len - m_pos < n) {
            m_pos = m_len;
            m_eof = true;
            return {};
        }
        std::u16string_view s(m_text + m_pos, n);
        m_pos += n;
        return s;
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

    bool ReadContent(TzuXMLNode& parent, int depth);
    bool ReadStartTag(TzuXMLNode& parent, TzuXMLNode& node, bool& noContent, bool& cdata);
    void ReadByteBlock(TzuXMLNode& node);

    TzuXMLNodePool& m_pool;
    std::u16string m_wide;     // the whole text
    std::string_view m_bytes;  // its byte image, for byte blocks
    std::string m_ownBytes;
    std::u16string m_shifted;  // the rest of the text after an odd byte block
    const char16_t* m_text = nullptr;
    std::size_t m_len = 0;
    std::size_t m_pos = 0;
    std::size_t m_byteBase = 0;
    bool m_eof = false;

    bool m_trim;
    bool m_allowNoEndTag;
    const TzuXMLOnParseNode& m_onParse;
    bool m_onlyInfo;

    bool m_cancel = false;
    std::u16string m_unmatched;  // upper-cased end-tag name handed up
};

bool TzuXMLReader::ReadContent(TzuXMLNode& parent, int depth) {
    bool result = true;
    while (!m_eof) {
        std::u16string_view text = ReadUpToChar(u'<');
        if (m_trim) text = Trim(text);
        if (!text.empty()) parent.m_valueRaw.append(text);
        if (m_eof) break;
        Get();  // "<"

        char16_t c = Get();
        if (c == u'/') {
            // The usual end tag: the parent's name as written, then ">". A
            // name the reader made (every parent but the root) holds no blank
            // and no ">", so this is exactly what the general reading below
            // accepts.
            const std::u16string& own = parent.m_name;
            if (depth > 0 && m_len - m_pos > own.size() && m_text[m_pos + own.size()] == u'>' &&
                std::u16string_view(m_text + m_pos, own.size()) == own) {
                m_pos += own.size() + 1;
                parent.m_hasEndTag = true;
                return true;
            }
            std::u16string_view name = ReadUpTo(kEndTagStop);
            SkipBlanks();
            c = Get();
            if (name.empty() || (c == u'>' && SameName(name, parent.m_name))) {
                parent.m_hasEndTag = true;
                return true;
            }
            m_unmatched = UpperName(name);
            return false;
        }
        Back();

        std::unique_ptr<TzuXMLNode> node = m_pool.NewNode();
        bool noContent = false;
        bool cdata = false;
        if (!ReadStartTag(parent, *node, noContent, cdata)) {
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
                    ok = ReadContent(*node, depth + 1);
                }
                if (m_cancel) return false;  // the unfinished node is freed
                if (!ok) {
                    if (m_allowNoEndTag && !m_unmatched.empty() && m_unmatched == UpperName(parent.m_name)) {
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
            if (!skip) parent.m_children.push_back(std::move(node));
            if (cancel) {
                m_cancel = true;
                return false;
            }
            if (closedByChild) return true;
        }
        if (!result || m_onlyInfo) return result;
        SkipBlanks();
    }
    return result;
}

bool TzuXMLReader::ReadStartTag(TzuXMLNode& parent, TzuXMLNode& node, bool& noContent, bool& cdata) {
    char16_t c = Get();
    if (c == u'!') {
        std::u16string_view seven = ReadChars(7);
        if (seven.size() != 7) return false;
        if (EqualsNoCase(seven, u"[CDATA[")) {
            // Replaces an earlier section of the same element, also by an empty one.
            parent.SetCData(ReadUpToMarker(u"]]>"));
            cdata = true;
            return true;
        }
        m_pos -= 7;
        std::u16string_view two = ReadChars(2);
        if (two.size() != 2) return false;
        if (two == u"--") {
            node.m_nodeType = nComment;
            node.m_valueRaw.assign(Trim(ReadUpToMarker(u"-->")));
            noContent = true;
            return true;
        }
        m_pos -= 2;
        node.m_nodeType = nSpecEx;
        noContent = true;
    } else if (c == u'&') {
        node.m_nodeType = nByteData;
    } else if (c == u'?') {
        node.m_nodeType = nSpec;
        noContent = true;
    } else {
        Back();
    }

    // Name.
    std::u16string_view name = ReadUpTo(kNameStop);
    SkipBlanks();
    c = Get();
    if (c == u'/') {
        noContent = true;
        if (Get() != u'>') return false;
    }
    if (c != u'>') Back();
    node.m_name.assign(name);

    // Attributes.
    if (c != u'>') {
        while (!m_eof) {
            SkipBlanks();
            c = Get();
            if (c == u'/') {
                noContent = true;
                if (Get() != u'>') return false;
                break;
            }
            if (c == u'>') break;
            Back();
            std::u16string_view attrName = ReadUpTo(kAttrStop);
            if (node.m_nodeType == nSpec && attrName == u"?") {
                if (Get() != u'>') return false;
                break;
            }
            SkipBlanks();
            c = Get();
            std::u16string_view value;
            if (c == u'=') {
                SkipBlanks();
                if (!Is(Get(), kQuote)) return false;
                value = ReadUpTo(kQuote);
                SkipBlanks();
                if (!Is(Get(), kQuote)) return false;
            } else {
                Back();
                // A bare quoted word (as in declarations) is a nameless attribute.
                if (attrName.size() >= 2 && Is(attrName.front(), kQuote) && Is(attrName.back(), kQuote)) {
                    value = attrName.substr(1, attrName.size() - 2);
                    attrName = {};
                }
            }
            auto attr = std::make_unique<TzuXMLAttr>();
            attr->m_name.assign(Trim(attrName));
            attr->m_valueRaw.assign(value);
            node.m_attrs.m_list.push_back(std::move(attr));
        }
    }

    // After the start tag.
    if (node.m_nodeType == nByteData) {
        ReadByteBlock(node);
        return true;
    }
    if (m_trim) SkipBlanks();
    std::u16string_view text = ReadUpToChar(u'<');
    if (m_trim) text = Trim(text);
    node.m_valueRaw.assign(text);
    return true;
}

void TzuXMLReader::ReadByteBlock(TzuXMLNode& node) {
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
void TzuXMLReader::RepairMissingEndTags(TzuXMLNode& root) {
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

bool TzuXML::Parse(std::string_view bytes, bool ForceUnicodeWithoutID, const TzuXMLOnParseNode& AOnParseNode,
                   bool ParseOnlyInfoNode) {
    m_root->Clear();
    if (bytes.size() < 2) return false;

    std::u16string text;
    std::string_view image;
    auto b0 = static_cast<unsigned char>(bytes[0]);
    auto b1 = static_cast<unsigned char>(bytes[1]);
    if (ForceUnicodeWithoutID || (b0 == 0xFF && b1 == 0xFE)) {
        std::string_view body = ForceUnicodeWithoutID ? bytes : bytes.substr(2);
        image = body;
        text.resize(body.size() / 2);  // an odd last byte is ignored
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(text.data(), body.data(), text.size() * 2);
        } else {
            for (std::size_t i = 0; i < text.size(); ++i) {
                text[i] = static_cast<char16_t>(static_cast<unsigned char>(body[2 * i]) |
                                                (static_cast<unsigned char>(body[2 * i + 1]) << 8));
            }
        }
        m_buildConfig.Unicode = true;
    } else {
        text = Cp1250ToUtf16(bytes);
        m_buildConfig.Unicode = false;
    }
    return ParseText(std::move(text), m_buildConfig.Unicode ? image : std::string_view(), AOnParseNode,
                     ParseOnlyInfoNode);
}

bool TzuXML::ParseText(std::u16string text, std::string_view image, const TzuXMLOnParseNode& AOnParseNode,
                       bool ParseOnlyInfoNode) {
    if (!m_pool) m_pool = std::make_unique<TzuXMLNodePool>();
    TzuXMLReader reader(*m_pool, std::move(text), image, m_buildConfig.TrimData, m_allowNoEndTag, AOnParseNode,
                        ParseOnlyInfoNode);
    bool result = reader.ReadRoot(*m_root);
    if (result && ParseOnlyInfoNode) result = InfoNodeAfterLoad() != nullptr;
    if (m_allowNoEndTag) TzuXMLReader::RepairMissingEndTags(*m_root);
    return result && !reader.Cancelled();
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
    return LoadFromStream(file, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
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
    TzuXMLBuf buf = AStream.ReadRest();
    return Parse(buf, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
}

bool TzuXML::LoadFromString(std::u16string_view AString, bool ForceUnicodeWithoutID,
                            const TzuXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode) {
    if (AString.empty()) return false;
    if (ForceUnicodeWithoutID) {
        // The string already is the UTF-16 text: no round trip through bytes.
        m_root->Clear();
        m_buildConfig.Unicode = true;
        return ParseText(std::u16string(AString), {}, AOnParseNode, ParseOnlyInfoNode);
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
