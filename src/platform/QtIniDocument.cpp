/*
 * Reads and edits Qt's INI format while keeping the file's text as it is. Reparse cuts m_bytes
 * into logical lines and notes sections, value positions and an index from full key ("group/name")
 * to line; values stay encoded until Find decodes them. SetStringList changes the bytes through
 * Insert, parses again and checks that the value reads back unchanged. The noted positions are
 * offsets into m_bytes, so they hold only until the bytes change and Reparse must follow each
 * edit.
 */
#include "platform/QtIniDocument.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Error.h"
#include "base/Utf.h"

namespace velmora::platform {

namespace {

// Key escapes are written with upper-case digits, value escapes with lower-case ones; HexValue
// reads both.
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// Separate bits, because line breaks belong to both classes.
enum : unsigned char { kSpace = 1, kSpecial = 2 };

// Qt's character classes of the line reader: blanks, and the characters
// that end a run of plain text.
constexpr auto kTraits = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) t[c] |= kSpace;
    for (unsigned char c : {'\n', '\r', '"', ';', '=', '\\'}) t[c] |= kSpecial;
    return t;
}();

// Where the run of plain value text from `i` ends: at the next backslash,
// quote or comma, or at the end. `ascii`: whether every byte before it is
// below 0x80. A profile's text is long runs between escaped line breaks,
// so they are searched sixteen bytes at a time where the processor allows.
std::size_t PlainRunEnd(std::string_view str, std::size_t i, bool& ascii) {
    const std::size_t to = str.size();
    unsigned high = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\'), quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(',');
    // Unsigned arithmetic: `i` must not lie beyond the end, or the difference wraps to a huge
    // number.
    while (to - i >= 16) {
        __m128i chunk;
        std::memcpy(&chunk, str.data() + i, sizeof chunk);
        // Bit k of the mask stands for byte k of the chunk, so the lowest set bit is the nearest
        // stop.
        const auto stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, backslash), _mm_cmpeq_epi8(chunk, quote)),
                                           _mm_cmpeq_epi8(chunk, comma))));
        const auto highBits = static_cast<unsigned>(_mm_movemask_epi8(chunk));
        if (stops != 0) {
            const int k = std::countr_zero(stops);
            // Bytes from the stop on do not count. For a comma at byte 3, k is 3 and the mask (1
            // << 3) - 1 = 7 keeps the high bits of bytes 0 to 2.
            ascii = (high | (highBits & ((1u << k) - 1))) == 0;
            return i + static_cast<std::size_t>(k);
        }
        high |= highBits;
        i += 16;
    }
#endif
    // Handles the last bytes, fewer than sixteen, or the whole run where there is no SSE2.
    for (; i < to && str[i] != '\\' && str[i] != '"' && str[i] != ','; ++i)
        high |= static_cast<unsigned char>(str[i]) & 0x80;
    ascii = high == 0;
    return i;
}

// The character each one-letter escape stands for, by its letter; 0 where
// the letter makes none.
constexpr auto kSimpleEscapes = [] {
    // 'x', the octal digits and line breaks stay 0 here because UnescapeValue treats them itself.
    std::array<char, 256> t{};
    for (auto [e, c] : {std::pair{'a', '\a'},
                        {'b', '\b'},
                        {'f', '\f'},
                        {'n', '\n'},
                        {'r', '\r'},
                        {'t', '\t'},
                        {'v', '\v'},
                        {'"', '"'},
                        {'?', '?'},
                        {'\'', '\''},
                        {'\\', '\\'}})
        t[static_cast<unsigned char>(e)] = c;
    return t;
}();

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// substr stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (kTraits[static_cast<unsigned char>(s.front())] & kSpace)) s.remove_prefix(1);
    while (!s.empty() && (kTraits[static_cast<unsigned char>(s.back())] & kSpace)) s.remove_suffix(1);
    return s;
}

// The first character from `i` on that ends a run of plain text for the
// line reader, or the end; sixteen at a time where the processor allows.
std::size_t NextSpecial(std::string_view data, std::size_t i) {
    const std::size_t n = data.size();
#if defined(__SSE2__)
    while (n - i >= 16) {
        __m128i chunk;
        std::memcpy(&chunk, data.data() + i, sizeof chunk);
        __m128i hit = _mm_setzero_si128();
        for (char c : {'\n', '\r', '"', ';', '=', '\\'})
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0)
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        i += 16;
    }
#endif
    while (i < n && !(kTraits[static_cast<unsigned char>(data[i])] & kSpecial)) ++i;
    return i;
}

// One logical line as Qt's reader cuts it: leading blanks and whole comment
// lines skipped, quoted line breaks and backslash-continued ones kept
// inside, an unquoted ';' ending it. False at the end of the data.
bool ReadLine(std::string_view data, std::size_t& pos, std::size_t& lineStart, std::size_t& lineLen,
              std::size_t& equalsPos, bool& openQuote) {
    // On return `pos` stands on the character that ended the line. A line break there is skipped
    // as a blank by the next call; a ';' becomes the first character of the next line and is
    // dropped as a comment. Thus "a=1 ; note" gives the line "a=1 ", and the note disappears on
    // the following call.
    constexpr std::size_t npos = std::string_view::npos;
    const std::size_t n = data.size();
    bool inQuotes = false;
    equalsPos = npos;
    lineStart = pos;
    while (lineStart < n && (kTraits[static_cast<unsigned char>(data[lineStart])] & kSpace)) ++lineStart;
    std::size_t i = lineStart;
    while (i < n) {
        i = NextSpecial(data, i);
        if (i == n) break;
        const char ch = data[i++];
        if (ch == '=') {
            // The first '=' outside quotes divides key and value: "a=b=c" has the key "a" and the
            // value "b=c". The position counts from the start of the data, not of the line.
            if (!inQuotes && equalsPos == npos) equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // The character behind a backslash is taken unseen, so an escaped quote does not open
            // or close a quotation and an escaped line break does not end the line. CR LF or LF CR
            // counts as one break.
            if (i < n) {
                const char c = data[i++];
                if (i < n) {
                    const char c2 = data[i];
                    if ((c == '\n' && c2 == '\r') || (c == '\r' && c2 == '\n')) ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
                while (i < n && (kTraits[static_cast<unsigned char>(data[i])] & kSpace)) ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    openQuote = inQuotes;
    pos = i;
    lineLen = i - lineStart;
    // A line cut at a break or ';' has at least one character, so an empty one means that the data
    // has run out.
    return lineLen > 0;
}

void ChopTrailingBlanks(std::u16string& s, std::size_t limit) {
    while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
}

// The variant a stored string stands for, reduced to the question whether
// it is a string (and which).
enum class Kind { String, Invalid, Other };

// `text` is set for Kind::String alone. One '@' of a leading pair is dropped ("@@home" gives
// "@home"), which undoes the doubling in EscapeStringList; a single '@' that begins none of the
// known forms stays ordinary text.
Kind KindOf(std::u16string_view s, std::u16string& text) {
    if (!s.empty() && s[0] == u'@') {
        if (s.back() == u')') {
            for (std::u16string_view p : {u"@ByteArray(", u"@Variant(", u"@Rect(", u"@Size(", u"@Point("})
                if (StartsWith(s, p)) return Kind::Other;
            if (s == u"@Invalid()") return Kind::Invalid;
        }
        if (StartsWith(s, u"@@")) {
            text = s.substr(1);
            return Kind::String;
        }
    }
    text = s;
    return Kind::String;
}

// A list item as ToStringList gives it.
void AsListItem(std::u16string& item) {
    // An invalid item becomes an empty string rather than vanishing, so the positions of the other
    // items hold. Items of other kinds keep their stored text.
    if (item.empty() || item[0] != u'@') return;
    std::u16string text;
    switch (KindOf(item, text)) {
    case Kind::String:
        item = std::move(text);
        break;
    case Kind::Invalid:
        item.clear();
        break;
    case Kind::Other:
        break;
    }
}

} // namespace

// Appends to `out`. The slash becomes a backslash, "a b" becomes "a%20b" and U+0141 becomes
// "%U0141", so the result is pure ASCII and contains no '=', blank or bracket that could confuse
// the line reader.
void QtIniDocument::EscapeKey(std::u16string_view key, std::string& out) {
    for (char16_t ch : key) {
        if (ch == u'/') {
            out += '\\';
        } else if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') ||
                   ch == u'_' || ch == u'-' || ch == u'.') {
            out += static_cast<char>(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHexUpper[ch >> 4];
            out += kHexUpper[ch & 15];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHexUpper[(ch >> shift) & 15];
        }
    }
}

std::u16string QtIniDocument::UnescapeKey(std::string_view key) {
    std::u16string out;
    out.reserve(key.size());
    std::size_t i = 0;
    const std::size_t to = key.size();
    while (i < to) {
        const auto ch = static_cast<unsigned char>(key[i]);
        if (ch == '\\') {
            out += u'/';
            ++i;
            continue;
        }
        // A '%' as the last character has no digits to read and stays as it is. Other bytes are
        // widened one by one, so a byte of 0x80 or more becomes the character with that number.
        if (ch != '%' || i == to - 1) {
            out += static_cast<char16_t>(ch);
            ++i;
            continue;
        }
        std::size_t digits = 2, first = i + 1;
        // "%U" announces four digits instead of two: "%U0141" gives value 0x141 and moves on by
        // six characters.
        if (key[i + 1] == 'U') {
            ++first;
            digits = 4;
        }
        unsigned value = 0;
        bool ok = first + digits <= to;
        for (std::size_t k = 0; ok && k < digits; ++k) {
            const int d = HexValue(key[first + k]);
            ok = d >= 0;
            value = value * 16 + static_cast<unsigned>(d);
        }
        // With missing or wrong digits just the '%' is copied; what follows is then read as
        // ordinary text.
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += static_cast<char16_t>(value);
        i = first + digits;
    }
    return out;
}

void QtIniDocument::EscapeString(std::u16string_view text, std::string& out) {
    // `out` may already hold a key or earlier items; the quotes at the end must enclose this text
    // alone.
    const std::size_t start = out.size();
    bool needsQuotes = false;
    // Set after a numeric escape, because the reader takes as many digits as follow. U+0141 and
    // "a" would give "\x141a", one character; escaping the letter too gives "\x141\x61". The flag
    // stays set after such a letter, as the next one could be swallowed the same way.
    bool escapeNextIfDigit = false;
    auto hexEscape = [&](unsigned ch) {
        out += "\\x";
        // Four digits are enough for a 16-bit unit. They come out lowest first and are copied in
        // reverse.
        char buf[4];
        int n = 0;
        do {
            buf[n++] = kHexLower[ch & 15];
            ch >>= 4;
        } while (ch);
        while (n) out += buf[--n];
    };
    for (char16_t c : text) {
        const unsigned ch = c;
        if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
        if (escapeNextIfDigit && ch < 128 && HexValue(static_cast<char>(ch)) >= 0) {
            hexEscape(ch);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case 0:
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(ch);
            break;
        default:
            // Everything outside printable ASCII is escaped, so the written value reads the same
            // whether or not the file is marked as UTF-8.
            if (ch <= 0x1F || ch >= 0x7F) {
                hexEscape(ch);
                escapeNextIfDigit = true;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    // Unquoted, a ';' would end the line, a ',' would split the value and blanks at either end
    // would be trimmed.
    if (needsQuotes || (start < out.size() && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), '"');
        out += '"';
    }
}

void QtIniDocument::EscapeStringList(const std::vector<std::u16string>& items, std::string& out) {
    // An empty text would read back as one empty string, so a list without items needs a mark of
    // its own. A single item is written without a comma and reads back as a plain string, which
    // ToStringList turns into a list of one.
    if (items.empty()) {
        out += "@Invalid()";
        return;
    }
    std::u16string doubled;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        if (!items[i].empty() && items[i][0] == u'@') {
            doubled = u"@" + items[i];
            EscapeString(doubled, out);
        } else {
            EscapeString(items[i], out);
        }
    }
}

QtIniDocument::Value QtIniDocument::UnescapeValue(std::string_view str, bool utf8) {
    return UnescapeValue(str, utf8, ItemSink());
}

QtIniDocument::Value QtIniDocument::UnescapeValue(std::string_view str, bool utf8, const ItemSink& item) {
    // With a sink, list items go to it one by one and v.list stays empty. A value without an
    // unquoted comma never reaches the sink: it comes back in v.text with isList false.
    Value v;
    std::u16string& s = v.text;
    bool inQuoted = false, quoted = false, keepBlanks = false;
    std::size_t i = 0;
    const std::size_t to = str.size();
    // Length of `s` up to which trailing blanks are kept because an escape or quotes produced
    // them. After "a\t" and two spaces it is 2: the spaces are trimmed, the tab stays.
    std::size_t chopLimit = 0;
    auto skipBlanks = [&] {
        while (i < to && (str[i] == ' ' || str[i] == '\t')) ++i;
    };
    auto endItem = [&] {
        if (item) {
            // The sink gets finished items, while items kept in v.list are still in stored form
            // until ToStringList converts them.
            AsListItem(s);
            item(s);
        } else {
            v.list.push_back(std::move(s));
        }
        // Needed in both branches: the sink leaves the text in place, and a moved-from string has
        // no defined contents.
        s.clear();
    };
    skipBlanks();
    chopLimit = 0;
    while (i < to) {
        const char c = str[i];
        if (c == '\\') {
            ++i;
            if (i >= to) {
                keepBlanks = true; // Qt stops here without trimming
                break;
            }
            const char e = str[i++];
            if (const char simple = kSimpleEscapes[static_cast<unsigned char>(e)]; simple != 0) {
                s += static_cast<char16_t>(static_cast<unsigned char>(simple));
                chopLimit = s.size();
                continue;
            }
            if (e == 'x' || (e >= '0' && e <= '7')) {
                const bool hex = e == 'x';
                unsigned value = hex ? 0 : static_cast<unsigned>(e - '0');
                if (hex && i >= to) {
                    keepBlanks = true;
                    break;
                }
                // "\x" without a digit yields nothing, and the next character is read as usual:
                // "\xg" gives "g".
                if (hex && HexValue(str[i]) < 0) {
                    chopLimit = s.size();
                    continue;
                }
                while (i < to) {
                    const int d = hex ? HexValue(str[i]) : (str[i] >= '0' && str[i] <= '7' ? str[i] - '0' : -1);
                    if (d < 0) break;
                    // Base 16 or base 8, as many digits as there are: "\101" goes 1, 8, 65 and
                    // gives "A". The low 16 bits are kept, so "\x10041" gives "A" as well.
                    value = (value << (hex ? 4 : 3)) + static_cast<unsigned>(d);
                    ++i;
                }
                s += static_cast<char16_t>(value & 0xFFFF);
                chopLimit = s.size();
                continue;
            }
            // An escaped line break joins two lines and adds nothing to the text; both characters
            // of a CR LF go. An unknown letter is dropped together with its backslash in the same
            // way.
            if ((e == '\n' || e == '\r') && i < to) {
                const char e2 = str[i];
                if ((e2 == '\n' || e2 == '\r') && e2 != e) ++i;
            }
            chopLimit = s.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuoted = !inQuoted;
            if (!inQuoted) {
                // Blanks between a closing quote and the next comma are not part of the value.
                skipBlanks();
                chopLimit = s.size();
            }
            continue;
        }
        if (c == ',' && !inQuoted) {
            if (!quoted) ChopTrailingBlanks(s, chopLimit);
            // The first comma outside quotes makes the value a list: "a, b" gives two items, and
            // "a," gives "a" and an empty one.
            if (!v.isList) {
                v.isList = true;
                v.list.clear();
            }
            endItem();
            quoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
            continue;
        }
        // The first character is plain text even when it is a comma (one
        // within quotes).
        bool ascii;
        const std::size_t j = PlainRunEnd(str, i + 1, ascii);
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        // Profiles are long lists of short runs between escaped line breaks;
        // runs of plain ASCII (nearly all of them) are widened in place
        // rather than decoded through a string of their own.
        if (utf8 && !ascii) {
            // A run is cut at ASCII characters, which never occur inside a multi-byte UTF-8
            // sequence, so no character is torn apart.
            s += Utf8ToUtf16(str.substr(i, j - i));
        } else {
            const std::size_t old = s.size();
            s.resize(old + (j - i));
            for (std::size_t k = i; k < j; ++k)
                s[old + k - i] = static_cast<char16_t>(static_cast<unsigned char>(str[k]));
        }
        i = j;
    }
    if (!quoted && !keepBlanks) ChopTrailingBlanks(s, chopLimit);
    // No comma follows the last item, so it is added here; `s`, and with it v.text, is then empty.
    if (v.isList) endItem();
    return v;
}

std::vector<std::u16string> QtIniDocument::ToStringList(Value value) {
    std::vector<std::u16string> out;
    std::u16string text;
    if (value.isList) {
        out.reserve(value.list.size());
        for (auto& item : value.list) {
            AsListItem(item);
            out.push_back(std::move(item));
        }
        return out;
    }
    // A plain string makes a list of one, even when it is empty. An invalid value or one of
    // another kind makes an empty list.
    if (KindOf(value.text, text) == Kind::String) out.push_back(std::move(text));
    return out;
}

// ---------------------------------------------------------------------------

QtIniDocument QtIniDocument::Parse(std::string bytes, std::u16string_view fileName) {
    QtIniDocument doc;
    doc.m_bytes = std::move(bytes);
    doc.m_fileName = fileName;
    doc.Reparse();
    return doc;
}

void QtIniDocument::Reparse() {
    // Everything derived from the old text goes first, since none of its offsets can be trusted
    // after an edit.
    m_sections.clear();
    m_lines.clear();
    m_index.clear();
    const std::string_view data = m_bytes;
    std::size_t pos = 0;
    // The byte-order mark decides how bytes of 0x80 and above in values are decoded. It stays in
    // m_bytes, so offsets count it.
    m_utf8 = data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF";
    if (m_utf8) pos = 3;
    // Keys before the first header belong to this section without a prefix, just like those under
    // [General].
    m_sections.push_back({u"", pos});

    auto fail = [&](std::size_t at, const char* why) {
        std::size_t line = 1;
        for (std::size_t k = 0; k < at && k < data.size(); ++k) line += data[k] == '\n';
        throw Error(m_fileName + u", line " + AsciiToU16(std::to_string(line)) + u": " + AsciiToU16(why));
    };

    std::size_t lineStart = 0, lineLen = 0, equalsPos = 0;
    bool openQuote = false;
    while (ReadLine(data, pos, lineStart, lineLen, equalsPos, openQuote)) {
        const std::string_view line = data.substr(lineStart, lineLen);
        // Qt 5 would take the rest of the file into this line; a line added
        // behind it would vanish in it.
        if (openQuote) fail(lineStart, "a quote that is never closed");
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) fail(lineStart, "a group name without its closing ']'");
            const std::string_view name = Trimmed(line.substr(1, close - 1));
            std::u16string prefix;
            // [General] holds the keys without a group, so its prefix is empty. A group really
            // named General is stored as [%General] and gets the prefix "General/". A backslash in
            // other names becomes a slash: "[a\b]" gives "a/b/".
            if (!EqualNoCaseAscii(name, "general")) {
                if (EqualNoCaseAscii(name, "%general"))
                    prefix = AsciiToU16(name.substr(1));
                else
                    prefix = UnescapeKey(name);
                prefix += u'/';
            }
            // A comment behind the header ends the logical line early; LineAfter goes past it, so
            // that a key inserted here starts on a new line.
            m_sections.push_back({std::move(prefix), LineAfter(lineStart + lineLen)});
            continue;
        }
        if (equalsPos == std::string_view::npos) {
            if (line[0] != ';') fail(lineStart, "neither a group in brackets, a key with '=' nor a comment");
            continue;
        }
        std::size_t keyEnd = equalsPos;
        while (keyEnd > lineStart && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) --keyEnd;
        Section& section = m_sections.back();
        std::u16string key = section.prefix + UnescapeKey(data.substr(lineStart, keyEnd - lineStart));
        const std::size_t end = lineStart + lineLen;
        // Insert puts new keys behind this position and takes 0 to mean that the section has no
        // key yet.
        section.lastKeyEnd = end;
        m_lines.push_back({m_sections.size() - 1, equalsPos + 1, end});
        // For a repeated key the last line wins, in reading and in replacing; earlier lines stay
        // in the text untouched.
        m_index[std::move(key)] = m_lines.size() - 1;
    }
}

// Where the line holding `pos` ends, its line break included.
std::size_t QtIniDocument::LineAfter(std::size_t pos) const {
    const std::size_t at = m_bytes.find_first_of("\r\n", pos);
    if (at == std::string::npos) return m_bytes.size();
    return at + (m_bytes[at] == '\r' && at + 1 < m_bytes.size() && m_bytes[at + 1] == '\n' ? 2 : 1);
}

std::optional<QtIniDocument::Value> QtIniDocument::Find(std::u16string_view key) const { return Find(key, ItemSink()); }

std::optional<QtIniDocument::Value> QtIniDocument::Find(std::u16string_view key, const ItemSink& item) const {
    const auto it = m_index.find(std::u16string(key));
    if (it == m_index.end()) return std::nullopt;
    const KeyLine& line = m_lines[it->second];
    // Decoded anew on each call; a caller that needs the value repeatedly should keep it.
    return UnescapeValue(std::string_view(m_bytes).substr(line.valueBegin, line.end - line.valueBegin), m_utf8, item);
}

std::size_t QtIniDocument::ValueTextSize(std::u16string_view key) const {
    const auto it = m_index.find(std::u16string(key));
    if (it == m_index.end()) return 0;
    const KeyLine& line = m_lines[it->second];
    // Size as stored, with blanks, quotes and escapes. 0 can mean a missing key or an empty value.
    return line.end - line.valueBegin;
}

bool QtIniDocument::HasGroup(std::u16string_view group) const {
    // The slash keeps "Foo" from matching "Foobar/x". Groups are found through their keys, so a
    // header without keys does not count.
    const std::u16string prefix = std::u16string(group) + u'/';
    for (const auto& [key, _] : m_index)
        if (StartsWith(key, prefix)) return true;
    return false;
}

void QtIniDocument::SetStringList(std::u16string_view key, const std::vector<std::u16string>& list) {
    // Kept to take the edit back when the value does not read back as it was set.
    const std::string before = m_bytes;
    Insert(key, list);
    Reparse();
    // The text must give back exactly what was set; anything else (a line
    // swallowed by what stands before it) would write a wrong file.
    const std::optional<Value> v = Find(key);
    if (!v || ToStringList(std::move(*v)) != list) {
        m_bytes = before;
        Reparse();
        throw Error(m_fileName + u": the value of \"" + std::u16string(key) + u"\" cannot be written in this file");
    }
}

void QtIniDocument::Insert(std::u16string_view key, const std::vector<std::u16string>& list) {
    std::string value;
    EscapeStringList(list, value);

    if (auto it = m_index.find(std::u16string(key)); it != m_index.end()) {
        const KeyLine& line = m_lines[it->second];
        // The range ends before an unquoted ';', so a comment on the line survives: setting "a=1 ;
        // note" to 2 gives "a=2; note".
        m_bytes.replace(line.valueBegin, line.end - line.valueBegin, value);
        return;
    }

    const std::size_t slash = key.find(u'/');
    // The first slash ends the group name and later ones belong to the key: "a/b/c" goes into [a]
    // as "b\c". This check comes before any change to m_bytes.
    if (slash == std::u16string_view::npos || slash == 0)
        throw Error(m_fileName + u": the key \"" + std::u16string(key) + u"\" names no group");
    const std::u16string prefix(key.substr(0, slash + 1));
    std::string line;
    EscapeKey(key.substr(slash + 1), line);
    line += '=';
    line += value;
    line += '\n';

    // Into the group's last section, behind its last key, so that the line
    // is read in that group whatever follows.
    for (auto s = m_sections.rbegin(); s != m_sections.rend(); ++s) {
        if (s->prefix != prefix) continue;
        // LineAfter also passes a comment behind the last key. Without a key the line goes
        // directly below the header.
        const std::size_t at = s->lastKeyEnd ? LineAfter(s->lastKeyEnd) : s->headerEnd;
        line.insert(0, Separator(at));
        m_bytes.insert(at, line);
        return;
    }

    std::string header = "[";
    EscapeKey(key.substr(0, slash), header);
    header += ']';
    // Written plainly, this header would put its keys among those without a group.
    if (EqualNoCaseAscii(std::string_view(header).substr(1, header.size() - 2), "general")) header = "[%General]";
    std::string tail = Separator(m_bytes.size());
    // An empty line before the group, as Qt separates groups.
    if (m_bytes.size() > (m_utf8 ? 3u : 0u)) tail += '\n';
    tail += header + '\n' + line;
    m_bytes += tail;
}

// What must stand at `pos` before a new line so that it is read as a line
// of its own: nothing at the start of the text or behind a line break that
// no backslash continues; else a line break, and one more when the break
// added would itself be continued by a backslash.
std::string QtIniDocument::Separator(std::size_t pos) const {
    if (pos == 0 || (m_utf8 && pos == 3)) return {};
    std::size_t k = pos;
    if (m_bytes[k - 1] == '\n') {
        --k;
        if (k > 0 && m_bytes[k - 1] == '\r') --k;
    } else if (m_bytes[k - 1] == '\r') {
        --k;
    } else {
        // A backslash at the very end would continue through one line break, so a second is
        // needed: "a=1" gets one, "a=1\" gets two.
        return m_bytes[k - 1] == '\\' ? "\n\n" : "\n";
    }
    // `k` now stands before the line break, CR LF taken as one. A doubled backslash, which
    // continues nothing, matches too; that costs no more than an empty line.
    return k > 0 && m_bytes[k - 1] == '\\' ? "\n" : "";
}

} // namespace velmora::platform
