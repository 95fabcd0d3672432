#include "platform/RegFileStore.h"

#include <array>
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

namespace velmora::platform {

namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kUserRoot = u"HKEY_CURRENT_USER";
// regedit breaks hex data after this column.
constexpr std::size_t kHexWrapColumn = 77;

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

constexpr auto kHexTable = [] {
    std::array<signed char, 128> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
    return t;
}();

int HexDigit(char16_t c) { return c < 128 ? kHexTable[c] : -1; }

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

void AppendHexByte(std::u16string& out, std::uint8_t b) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
}

// A value line as regedit writes it, CR LF included.
std::u16string RenderValue(std::u16string_view name, std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    std::u16string out;
    if (name.empty())
        out = u"@";
    else
        AppendQuoted(out, name);
    out.push_back(u'=');

    if (type == RegString && size % 2 == 0 && size >= 2 && data[size - 1] == 0 && data[size - 2] == 0) {
        std::u16string text;
        bool plain = true;
        for (std::size_t i = 0; i + 2 < size; i += 2) {
            char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (c == 0 || c == u'\r' || c == u'\n') {
                plain = false;
                break;
            }
            text.push_back(c);
        }
        if (plain) {
            AppendQuoted(out, text);
            out += u"\r\n";
            return out;
        }
    }
    if (type == RegDword && size == 4) {
        std::uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        out += AsciiToU16(buf);
        out += u"\r\n";
        return out;
    }
    if (type == RegBinary) {
        out += u"hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
        out += AsciiToU16(buf);
    }
    out.reserve(out.size() + size * 3 + size / 8 + 4);
    std::size_t column = out.size();
    for (std::size_t i = 0; i < size; ++i) {
        AppendHexByte(out, data[i]);
        if (i + 1 == size) break;
        out.push_back(u',');
        column += 3;
        if (column >= kHexWrapColumn) {
            out += u"\\\r\n  ";
            column = 2;
        }
    }
    out += u"\r\n";
    return out;
}

// Reads the lines of the text one by one, keeping where each begins and ends.
class LineReader {
public:
    explicit LineReader(std::u16string_view text) : m_text(text) {}

    // The next line without its terminator; false at the end.
    bool Next(std::u16string_view& line) {
        if (m_pos >= m_text.size()) return false;
        m_begin = m_pos;
        std::size_t nl = m_text.find(u'\n', m_pos);
        std::size_t stop = nl == std::u16string_view::npos ? m_text.size() : nl;
        m_pos = nl == std::u16string_view::npos ? m_text.size() : nl + 1;
        if (stop > m_begin && m_text[stop - 1] == u'\r') --stop;
        line = m_text.substr(m_begin, stop - m_begin);
        ++m_lineNo;
        return true;
    }
    std::u16string_view Text() const { return m_text; }
    // A value reader that went on over a continuation line break: the line
    // beginning at `pos` is the current one now.
    void ContinueAt(std::size_t pos) {
        m_pos = pos;
        ++m_lineNo;
    }
    // A value reader stopped at `pos`, the end of its last line: the next
    // line begins behind the line break there.
    void EndLineAt(std::size_t pos) {
        if (pos < m_text.size() && m_text[pos] == u'\r') ++pos;
        if (pos < m_text.size() && m_text[pos] == u'\n') ++pos;
        m_pos = pos;
    }
    std::size_t LineBegin() const { return m_begin; }
    std::size_t Pos() const { return m_pos; }
    std::size_t LineNo() const { return m_lineNo; }

private:
    std::u16string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_begin = 0;
    std::size_t m_lineNo = 0;
};

class Parser {
public:
    Parser(std::u16string_view fileName, LineReader& reader) : m_fileName(fileName), m_reader(reader) {}

    [[noreturn]] void Fail(const std::u16string& reason) const { FailAt(m_reader.LineNo(), reason); }
    [[noreturn]] void FailAt(std::size_t line, const std::u16string& reason) const {
        throw Error(std::u16string(m_fileName) + u", line " + Number(line) + u": " + reason);
    }

    // Parses a value line (it may go on over continuation lines, which the
    // reader then moves past).
    RegDocument::Value ParseValue(std::u16string_view line) {
        RegDocument::Value v;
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
        std::u16string_view rest = line.substr(i);

        if (!rest.empty() && rest[0] == u'"') {
            std::u16string text;
            std::size_t end = ParseQuoted(rest, 0, text);
            if (!TrimRight(rest.substr(end)).empty()) Fail(u"unexpected text after the string");
            m_complete = true;
            v.type = RegString;
            v.data.reserve(text.size() * 2 + 2);
            for (char16_t c : text) {
                v.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
                v.data.push_back(static_cast<std::uint8_t>(c >> 8));
            }
            v.data.push_back(0);
            v.data.push_back(0);
            return v;
        }
        if (StartsNoCase(rest, u"dword:")) {
            std::u16string digits(TrimRight(rest.substr(6)));
            if (digits.empty() || digits.size() > 8) Fail(u"a dword needs 1 to 8 hex digits");
            std::uint32_t n = 0;
            for (char16_t c : digits) {
                int d = HexDigit(c);
                if (d < 0) Fail(u"a dword needs 1 to 8 hex digits");
                n = (n << 4) | static_cast<std::uint32_t>(d);
            }
            m_complete = digits.size() == 8;
            v.type = RegDword;
            v.data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                      static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
            return v;
        }
        if (StartsNoCase(rest, u"hex")) {
            std::size_t j = 3;
            v.type = RegBinary;
            if (j < rest.size() && rest[j] == u'(') {
                ++j;
                std::uint64_t n = 0;
                std::size_t start = j;
                while (j < rest.size() && HexDigit(rest[j]) >= 0 && j - start < 9) {
                    n = (n << 4) | static_cast<std::uint64_t>(HexDigit(rest[j]));
                    ++j;
                }
                if (j == start || j >= rest.size() || rest[j] != u')' || n > 0xFFFFFFFFu)
                    Fail(u"bad value type in hex(...)");
                v.type = static_cast<std::uint32_t>(n);
                ++j;
            }
            if (j >= rest.size() || rest[j] != u':') Fail(u"':' expected after hex");
            const std::size_t firstLine = m_reader.LineNo();
            m_complete = false;
            ParseHexBytes(rest.substr(j + 1), v.data);
            if (v.type == RegMultiString) CheckMultiString(v.data, firstLine);
            return v;
        }
        if (!rest.empty() && rest[0] == u'-') Fail(u"deleting values is not supported");
        Fail(u"unknown kind of value data");
    }

private:
    // A multi-string value ends with the NUL of its last string and the NUL
    // of the list (an empty list is one NUL): a value without them, or with
    // half a character, was cut short, and reading it would lose strings.
    void CheckMultiString(const std::vector<std::uint8_t>& data, std::size_t line) const {
        if (data.size() % 2 != 0) FailAt(line, u"the multi-string value has an odd number of bytes");
        if (!MultiStringWhole(data.data(), data.size()))
            FailAt(line, u"the multi-string value lacks its terminating NUL characters (cut short)");
    }

    static bool StartsNoCase(std::u16string_view s, std::u16string_view prefix) {
        return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
    }

    // A quoted text beginning at s[i] == '"'; returns the index behind the
    // closing quote.
    std::size_t ParseQuoted(std::u16string_view s, std::size_t i, std::u16string& out) const {
        if (i >= s.size() || s[i] != u'"') Fail(u"a value line must begin with a quoted name or @");
        ++i;
        while (i < s.size()) {
            char16_t c = s[i];
            if (c == u'\\' && i + 1 < s.size()) {
                char16_t n = s[i + 1];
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

    // Comma-separated two-digit hex bytes; a backslash at the end of a line
    // continues the data on the next line. `first` is the rest of the current
    // line, a view into the reader's text: the bytes are read straight from
    // that text over all continuation lines, and the reader is left behind
    // the value's last line.
    void ParseHexBytes(std::u16string_view first, std::vector<std::uint8_t>& out) {
        const std::u16string_view text = m_reader.Text();
        const char16_t* p = text.data();
        const std::size_t n = text.size();
        std::size_t i = static_cast<std::size_t>(first.data() - p);
        auto lineEndAt = [&](std::size_t at) {
            return at >= n || p[at] == u'\n' || (p[at] == u'\r' && at + 1 < n && p[at + 1] == u'\n');
        };

        std::size_t k = 0;
        out.resize(first.size() / 3 + 16);
        auto put = [&](std::uint8_t b) {
            if (k == out.size()) out.resize(out.size() * 2);
            out[k++] = b;
        };
        bool afterComma = false;
        for (;;) {
            // The usual "xx," run in one tight loop: the values of a large
            // export are mostly this.
            while (i + 2 < n && p[i + 2] == u',') {
                const int h = HexDigit(p[i]), l = HexDigit(p[i + 1]);
                if ((h | l) < 0) break;
                put(static_cast<std::uint8_t>((h << 4) | l));
                i += 3;
                afterComma = true;
            }
            if (lineEndAt(i)) break;
            const char16_t c = p[i];
            if (IsSpace(c)) {
                ++i;
                continue;
            }
            if (c == u'\\') {
                std::size_t j = i + 1;
                while (j < n && IsSpace(p[j])) ++j;
                if (!lineEndAt(j)) Fail(u"text after the line continuation");
                if (j < n && p[j] == u'\r') ++j;
                if (j + 1 >= n) Fail(u"the file ends within a continued value");
                i = j + 1;
                m_reader.ContinueAt(i);
                continue;
            }
            const int hi = HexDigit(c);
            if (hi < 0) Fail(u"bad hex byte");
            // regedit writes every byte with two digits: a lone digit is
            // half a byte, where the file was cut short or damaged.
            const int lo = i + 1 < n ? HexDigit(p[i + 1]) : -1;
            if (lo < 0) Fail(i + 1 < n ? u"a hex byte needs two digits" : u"the file ends within a hex byte");
            put(static_cast<std::uint8_t>((hi << 4) | lo));
            i += 2;
            afterComma = false;
            while (i < n && IsSpace(p[i])) ++i;
            if (i < n && p[i] == u',') {
                afterComma = true;
                ++i;
            } else if (!lineEndAt(i) && p[i] != u'\\') {
                Fail(u"',' expected between hex bytes");
            }
        }
        if (afterComma) Fail(u"hex data ends with a comma");
        out.resize(k);
        m_reader.EndLineAt(i);
    }

public:
    // Whether the value last read shows by itself that it is whole (a closing
    // quote, all eight digits of a dword); hex data may always go on.
    bool LastValueComplete() const { return m_complete; }

private:
    std::u16string_view m_fileName;
    LineReader& m_reader;
    bool m_complete = false;
};

std::u16string DecodeFile(std::string_view bytes, std::u16string_view fileName) {
    const Bom bom = DetectBom(bytes);
    if (bom == Bom::Utf16Le) {
        if (bytes.size() % 2 != 0)
            throw Error(std::u16string(fileName) + u": the UTF-16 text has an odd number of bytes");
        return Utf16LeToU16(bytes.substr(2));
    }
    if (bom == Bom::Utf8) bytes.remove_prefix(3);
    bool whole = true;
    std::u16string text = Utf8ToUtf16(bytes, whole);
    // Text in another encoding (an ANSI save of a hand edit) would come back
    // with its letters replaced, and the next write would keep them so: it
    // is damage, like a file cut short.
    if (!whole)
        throw Error(std::u16string(fileName) + u": the text is neither UTF-16 nor UTF-8 (regedit saves UTF-16)");
    return text;
}

} // namespace

RegDocument RegDocument::Empty() {
    RegDocument doc;
    doc.m_text = std::u16string(kHeader) + u"\r\n\r\n";
    doc.m_preamble.push_back({0, kHeader.size() + 2, {}, false, -1});
    doc.m_preamble.push_back({kHeader.size() + 2, doc.m_text.size(), {}, false, -1});
    return doc;
}

RegDocument RegDocument::Parse(std::string_view bytes, std::u16string_view fileName) {
    return ParseText(DecodeFile(bytes, fileName), fileName);
}

RegDocument RegDocument::ParseText(std::u16string text, std::u16string_view fileName) {
    RegDocument doc;
    doc.m_text = std::move(text);
    LineReader reader(doc.m_text);
    Parser parser(fileName, reader);

    std::u16string_view line;
    if (!reader.Next(line) || TrimRight(line) != kHeader)
        parser.Fail(u"not a registry export (the first line must be \"" + std::u16string(kHeader) + u"\")");
    doc.m_preamble.push_back({reader.LineBegin(), reader.Pos(), {}, false, -1});

    while (reader.Next(line)) {
        std::size_t begin = reader.LineBegin();
        std::size_t i = 0;
        while (i < line.size() && IsSpace(line[i])) ++i;
        std::u16string_view body = line.substr(i);
        if (body.empty() || body[0] == u';') {
            auto& list = doc.m_sections.empty() ? doc.m_preamble : doc.m_sections.back().entries;
            list.push_back({begin, reader.Pos(), {}, false, -1});
            continue;
        }
        if (body[0] == u'[') {
            std::u16string trimmed(TrimRight(body));
            if (trimmed.size() < 3 || trimmed.back() != u']') parser.Fail(u"a key line must end with ']'");
            std::u16string path = trimmed.substr(1, trimmed.size() - 2);
            if (path[0] == u'-') parser.Fail(u"deleting keys is not supported");
            Section section;
            section.path = std::move(path);
            section.entries.push_back({begin, reader.Pos(), {}, false, -1});
            doc.m_sections.push_back(std::move(section));
            continue;
        }
        if (body[0] == u'"' || body[0] == u'@') {
            if (doc.m_sections.empty()) parser.Fail(u"a value before the first key");
            Value v = parser.ParseValue(line);
            // regedit ends every line; a value running to the end of the text
            // may have lost its rest, unless it shows that it is whole.
            if (reader.Pos() >= doc.m_text.size() && doc.m_text.back() != u'\n' && !parser.LastValueComplete())
                parser.Fail(u"the file ends within a value (no line break after it)");
            doc.m_values.push_back(std::move(v));
            doc.m_sections.back().entries.push_back(
                {begin, reader.Pos(), {}, false, static_cast<int>(doc.m_values.size() - 1)});
            continue;
        }
        parser.Fail(u"a key in brackets, a value, a comment or an empty line expected");
    }
    return doc;
}

void RegDocument::ForEachChunk(const std::function<bool(std::string_view)>& write) const {
    std::string swapped;
    auto put = [&](const Entry& e) {
        std::u16string_view t = TextOf(e);
        if (t.empty()) return true;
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
    };
    if (!write(std::string_view("\xFF\xFE", 2))) return;
    for (const Entry& e : m_preamble)
        if (!put(e)) return;
    for (const Section& s : m_sections)
        for (const Entry& e : s.entries)
            if (!put(e)) return;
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
    return e.changed ? std::u16string_view(e.own) : std::u16string_view(m_text).substr(e.begin, e.end - e.begin);
}

bool RegDocument::IsBlank(const Entry& e) const {
    if (e.value >= 0) return false;
    for (char16_t c : TextOf(e))
        if (!IsSpace(c) && c != u'\r' && c != u'\n') return false;
    return true;
}

void RegDocument::EndWithLineBreak(Entry& e) {
    std::u16string_view t = TextOf(e);
    if (!t.empty() && t.back() == u'\n') return;
    e.own = std::u16string(t) + u"\r\n";
    e.changed = true;
}

RegDocument::Section& RegDocument::SectionFor(std::u16string_view fullPath) {
    for (auto it = m_sections.rbegin(); it != m_sections.rend(); ++it)
        if (EqualNoCase(it->path, fullPath)) return *it;

    // A new key goes at the end, after an empty line as regedit separates
    // keys.
    std::vector<Entry>& last = m_sections.empty() ? m_preamble : m_sections.back().entries;
    EndWithLineBreak(last.back());
    if (!IsBlank(last.back())) last.push_back({0, 0, u"\r\n", true, -1});
    Section s;
    s.path = std::u16string(fullPath);
    s.entries.push_back({0, 0, u"[" + s.path + u"]\r\n", true, -1});
    s.entries.push_back({0, 0, u"\r\n", true, -1});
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
        for (Section& s : m_sections)
            for (Entry& e : s.entries)
                if (e.value == index) {
                    // Keep the name as the file spells it.
                    e.own = RenderValue(v.name, type, data, size);
                    e.changed = true;
                }
        return;
    }
    Section& s = SectionFor(fullPath);
    m_values.push_back({std::u16string(name), type, std::vector<std::uint8_t>(data, data + size)});
    Entry e{0, 0, RenderValue(name, type, data, size), true, static_cast<int>(m_values.size() - 1)};
    // After the key's last line that is not empty, so that the empty line
    // separating it from the next key stays behind it.
    std::size_t pos = s.entries.size();
    while (pos > 1 && IsBlank(s.entries[pos - 1])) --pos;
    EndWithLineBreak(s.entries[pos - 1]);
    s.entries.insert(s.entries.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e));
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
std::shared_ptr<RegDocument> LoadDocument(const std::filesystem::path& file) {
    const std::u16string name = PathToU16(file);
    FileContents contents = ReadRegularFile(name);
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
    if (contents.bytes.empty()) return std::make_shared<RegDocument>(RegDocument::Empty());
    return std::make_shared<RegDocument>(RegDocument::Parse(contents.bytes, name));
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

    void Refresh() {
        std::filesystem::file_time_type t;
        std::uintmax_t n = 0;
        // Only an unchanged regular file is taken from memory; everything
        // else is looked at again, so that a folder, a FIFO or an unreadable
        // file raises its error rather than reading as a missing file.
        if (known && doc && Stat(t, n) && t == time && n == size) return;
        std::error_code ec;
        if (known && !doc && std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
            return;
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
