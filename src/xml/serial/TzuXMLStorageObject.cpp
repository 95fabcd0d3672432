/*
 * Writes objects into XML nodes and reads them back, driven by the property list that the object
 * itself supplies. WriteObject and ReadObject deal with string lists first, then with an object's
 * own storage hooks, then with its properties one by one. A Class property leads back into them,
 * so nested objects become nested nodes. Reading fills objects that already exist and creates
 * none. An unreadable Int64 becomes 0 and an unknown enumeration word is skipped, whereas a bad
 * float text throws.
 */
#include "xml/serial/TzuXMLStorageObject.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "base/Error.h"
#include "base/Utf.h"
#include "xml/TzuXMLText.h"

namespace velmora {

namespace {

// These are significant digits, not decimal places: at 7 digits 1234.5678 becomes 1234.568.
int Digits(TzuFloatType type) {
    switch (type) {
    case TzuFloatType::Single:
        return 7;
    case TzuFloatType::Double:
        return 15;
    case TzuFloatType::Extended:
        return 18;
    case TzuFloatType::Comp:
        return 18;
    case TzuFloatType::Currency:
        return 19;
    }
    return 15;
}

// Strips spaces and tabs only; a line break stays and makes the number parsers refuse the text.
std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Only ASCII digits, signs, "." and exponent letters can make a number; any
// other character makes the text unusable.
bool ToAscii(std::u16string_view s, std::string& out) {
    out.clear();
    for (const char16_t c : s) {
        if (c > 0x7F) {
            return false;
        }
        out.push_back(static_cast<char>(c));
    }
    return true;
}

bool ParseInt64(std::u16string_view text, std::int64_t& value) {
    std::string a;
    if (!ToAscii(TrimBlanks(text), a) || a.empty()) {
        return false;
    }
    const char* first = a.data();
    const char* last = a.data() + a.size();
    // from_chars accepts a minus but no plus, so the plus is skipped by hand. "+-5" must be
    // refused here, because the remaining "-5" would parse.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') {
            return false;
        }
    }
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // Both tests are needed: "12x" converts to 12 without an error but stops early, while a value
    // beyond 64 bits reports an error.
    return ec == std::errc() && ptr == last;
}

std::u16string EnumName(const TzuPropInfo& p, std::int64_t ordinal) {
    if (ordinal < 0 || ordinal >= static_cast<std::int64_t>(p.Identifiers.size())) {
        return {};
    }
    return p.Identifiers[static_cast<std::size_t>(ordinal)];
}

// The index of the first matching identifier is the ordinal; -1 means that none matched.
int EnumOrdinal(const TzuPropInfo& p, std::u16string_view word) {
    for (std::size_t i = 0; i < p.Identifiers.size(); ++i) {
        if (SameName(p.Identifiers[i], word)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::u16string SetToText(const TzuPropInfo& p, std::int64_t bits) {
    std::u16string text = u"[";
    bool first = true;
    for (std::size_t i = 0; i < 32 && i < p.Identifiers.size(); ++i) {
        // With identifiers A, B, C the value 5 has bits 0 and 2 set and gives "[A,C]". Bits
        // without an identifier are dropped.
        if (bits & (std::int64_t{1} << i)) {
            if (!first) {
                text += u",";
            }
            text += p.Identifiers[i];
            first = false;
        }
    }
    text += u"]";
    return text;
}

std::int64_t TextToSet(const TzuPropInfo& p, std::u16string_view text) {
    std::int64_t bits = 0;
    std::size_t i = 0;
    // Brackets, commas and spaces count alike, so "[A,C]" and "A C" both give 1 | 4 = 5.
    auto isSeparator = [](char16_t c) { return c == u' ' || c == u',' || c == u'[' || c == u']'; };
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isSeparator(text[i])) {
            ++i;
        }
        // After a closing "]" the skip loop reaches the end of the text and leaves an empty word,
        // which must not be looked up.
        if (i > start) {
            const int ordinal = EnumOrdinal(p, text.substr(start, i - start));
            if (ordinal >= 0 && ordinal <= 31) {
                bits |= std::int64_t{1} << ordinal;
            }
        }
    }
    return bits;
}

void WriteProperty(TzuXMLNode& node, const TzuPropInfo& p) {
    using K = TzuPropKind;
    switch (p.Kind) {
    case K::Integer:
        // An unsigned 32-bit field holding 4294967295 is written as -1; the cast to the field's
        // type in SetOrd maps -1 back to it.
        node.ByName(p.Name).SetValue(IntToText(static_cast<std::int32_t>(p.GetOrd())));
        break;
    case K::Char:
        node.ByName(p.Name).SetValue(Cp1250ToUtf16(std::string(1, static_cast<char>(p.GetOrd()))));
        break;
    case K::WideChar:
        node.ByName(p.Name).SetValue(std::u16string(1, static_cast<char16_t>(p.GetOrd())));
        break;
    case K::Enumeration:
        node.ByName(p.Name).SetValue(EnumName(p, p.GetOrd()));
        break;
    case K::Float:
        node.ByName(p.Name).SetValue(FloatToXMLText(p.GetFloat(), p.FloatType));
        break;
    case K::Set:
        node.ByName(p.Name).SetValue(SetToText(p, p.GetOrd()));
        break;
    case K::Class: {
        // The child is obtained before WriteObject tests for null, so a null reference still
        // leaves a node behind.
        TzuXMLNode& child = node.ByName(p.Name);
        WriteObject(child, p.GetObject());
        break;
    }
    case K::String:
    case K::AnsiString:
    case K::Variant:
        node.ByName(p.Name).SetValue(p.GetText());
        break;
    case K::Int64:
        node.ByName(p.Name).SetValue(IntToText(p.GetOrd()));
        break;
    case K::Other:
        break;
    }
}

void ReadProperty(TzuXMLNode& node, const TzuPropInfo& p) {
    using K = TzuPropKind;
    if (p.Kind == K::Other) {
        return;
    }
    // Probes without creating, unlike the ByName used for writing, so a missing property does not
    // add a node.
    TzuXMLNode* child = node.NodeByName(p.Name, false);
    if (child == nullptr) {
        return;
    }
    if (p.Kind == K::Class) {
        // The referenced object is filled in place. Class properties have no setter, so a null
        // reference stays null.
        ReadObject(*child, p.GetObject());
        return;
    }
    const std::u16string text = child->Value();
    switch (p.Kind) {
    case K::Integer:
        p.SetOrd(TextToInt(text, 0));
        break;
    case K::Char:
        // Only the first UTF-16 unit counts. The unsigned cast keeps codes above 127 positive:
        // byte 0xB9 gives 185, not -71.
        p.SetOrd(text.empty() ? 0 : static_cast<std::uint8_t>(Utf16ToCp1250(text.substr(0, 1))[0]));
        break;
    case K::WideChar:
        p.SetOrd(text.empty() ? 0 : text[0]);
        break;
    case K::Enumeration:
        // An unknown word keeps the old value, since ordinal -1 must not reach the setter.
        if (const int ordinal = EnumOrdinal(p, text); ordinal >= 0) {
            p.SetOrd(ordinal);
        }
        break;
    case K::Float:
        p.SetFloat(XMLTextToFloat(text));
        break;
    case K::Set:
        // Assigned even if no word matched, so "[]" clears the set.
        p.SetOrd(TextToSet(p, text));
        break;
    case K::String:
    case K::Variant:
        p.SetText(text);
        break;
    case K::AnsiString:
        // The round trip reduces the text to what the 8-bit code page can hold before the object
        // receives it.
        p.SetText(Cp1250ToUtf16(Utf16ToCp1250(text)));
        break;
    case K::Int64: {
        std::int64_t v = 0;
        p.SetOrd(ParseInt64(text, v) ? v : 0);
        break;
    }
    case K::Class:
    case K::Other:
        break;
    }
}

// The accessors made by the prop builders hold references to the object's fields, so the list must
// not outlive obj.
std::vector<TzuPropInfo> PropertiesOf(TzuPersistent& obj) {
    std::vector<TzuPropInfo> props;
    obj.ListProperties(props);
    return props;
}

} // namespace

std::u16string FloatToXMLText(long double value, TzuFloatType type) {
    char buf[128];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, Digits(type));
    if (ec != std::errc()) {
        return {};
    }
    // The general format of the platform writes "inf" and "nan"; the
    // separator is always ".".
    std::string text(buf, ptr);
    const std::size_t e = text.find('e');
    // Large and small magnitudes come out in exponent form: 1e20 as a Double is "1e+20" and
    // becomes "1E+20".
    if (e != std::string::npos) {
        text[e] = 'E';
    }
    return AsciiToU16(text);
}

long double XMLTextToFloat(std::u16string_view text) {
    // The first "." stands for the locale's separator; the text is then read
    // with that separator as the one decimal point.
    const char16_t sep = DecimalSeparator();
    std::u16string t(TrimBlanks(text));
    // With "," as the separator, "1.5" turns into "1,5" here. Only the first dot is replaced; a
    // second one stays and is refused below.
    if (const std::size_t dot = t.find(u'.'); dot != std::u16string::npos) {
        t[dot] = sep;
    }
    std::string a;
    bool ok = ToAscii(t, a) && !a.empty();
    long double value = 0;
    if (ok) {
        const char sep8 = static_cast<char>(sep);
        const std::size_t at = a.find(sep8);
        if (at != std::string::npos) {
            ok = a.find(sep8, at + 1) == std::string::npos;
            // Masks the accepted separator so that the next check finds only surplus ones. With
            // ",", "1.234.5" has become "1,234.5" and fails on the remaining dot.
            a[at] = '\x01';
        }
        ok = ok && a.find('.') == std::string::npos && a.find(',') == std::string::npos;
        if (at != std::string::npos) {
            // from_chars expects "." whatever the locale, so the masked place becomes a dot.
            a[at] = '.';
        }
    }
    if (ok) {
        const char* first = a.data();
        const char* last = a.data() + a.size();
        if (*first == '+') {
            ++first;
            ok = first != last && *first != '-';
        }
        if (ok) {
            const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
            // Trailing characters and out-of-range values fail here and end in the exception
            // below.
            ok = ec == std::errc() && ptr == last;
        }
    }
    if (!ok) {
        throw Error(u"'" + std::u16string(text) + u"' nie jest poprawną liczbą zmiennoprzecinkową");
    }
    return value;
}

void WriteObject(TzuXMLNode& node, TzuPersistent* obj) {
    if (obj == nullptr) {
        return;
    }
    // String lists return early, so properties listed by a class derived from TzuStrings are not
    // written.
    if (auto* strings = dynamic_cast<TzuStrings*>(obj)) {
        WriteStrings(node, strings->Items);
        return;
    }
    if (auto* storage = dynamic_cast<TzuXMLStorageObject*>(obj)) {
        storage->SaveToXMLNode(node);
        // Asked only after SaveToXMLNode has run, so the object can settle the answer while
        // saving.
        if (!storage->StorePropertiesInXML()) {
            return;
        }
    }
    for (const TzuPropInfo& p : PropertiesOf(*obj)) {
        WriteProperty(node, p);
    }
}

void ReadObject(TzuXMLNode& node, TzuPersistent* obj) {
    if (obj == nullptr) {
        return;
    }
    if (auto* strings = dynamic_cast<TzuStrings*>(obj)) {
        ReadStrings(node, strings->Items);
        return;
    }
    if (auto* storage = dynamic_cast<TzuXMLStorageObject*>(obj)) {
        // Own data is loaded before the properties, which therefore overwrite any field that both
        // supply.
        storage->LoadFromXMLNode(node);
        if (!storage->StorePropertiesInXML()) {
            return;
        }
    }
    for (const TzuPropInfo& p : PropertiesOf(*obj)) {
        ReadProperty(node, p);
    }
}

void WriteStrings(TzuXMLNode& node, const std::vector<std::u16string>& ss) {
    TzuXMLNode& items = node.ByName(u"Items");
    for (const std::u16string& s : ss) {
        // Append adds a new "i" even for equal strings, which keeps duplicates and order.
        items.Append(u"i", nNormal)->SetValue(s);
    }
}

void ReadStrings(TzuXMLNode& node, std::vector<std::u16string>& ss) {
    TzuXMLNode& items = node.ByName(u"Items");
    ss.reserve(ss.size() + static_cast<std::size_t>(items.Count()));
    for (int i = 0; i < items.Count(); ++i) {
        // Entries already in ss stay in front: reading two items into a list of three gives five.
        // A caller wanting a replacement clears the list first.
        ss.push_back(items.NodeByIndex(i)->Value());
    }
}

} // namespace velmora
