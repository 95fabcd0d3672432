#pragma once

// Helpers of the XML tests: a compact one-line picture of a tree, so that a
// whole expected tree fits in one table cell, and byte helpers.

#include <string>
#include <string_view>

#include "base/Utf.h"
#include "xml/TzuXML.h"

namespace velmora::test {

// name, then ":kind" unless nNormal, "[attr=raw ...]", "=value" (escaped
// form), "{cdata}", "<n bytes>" for a byte stream, "!" when the end tag was
// found (unless endTags is false), "(children, ...)".
inline std::string Dump(const TzuXMLNode& node, bool endTags = true) {
    std::string out = Utf16ToUtf8(node.Name());
    if (node.NodeType() != nNormal) out += ":" + std::to_string(static_cast<int>(node.NodeType()));
    if (node.Attr().Count() > 0) {
        out += "[";
        for (int i = 0; i < node.Attr().Count(); ++i) {
            const TzuXMLAttr* a = node.Attr().AttrByIndex(i);
            if (i > 0) out += " ";
            out += Utf16ToUtf8(a->Name()) + "=" + Utf16ToUtf8(a->ValueRAW());
        }
        out += "]";
    }
    if (!node.ValueRAW().empty()) out += "=" + Utf16ToUtf8(node.ValueRAW());
    if (!node.CData().empty()) out += "{" + Utf16ToUtf8(node.CData()) + "}";
    if (!node.ByteStream().Empty()) out += "<" + std::to_string(node.ByteStream().Size()) + " bytes>";
    if (endTags && node.HasEndTag()) out += "!";
    if (node.Count() > 0) {
        out += "(";
        for (int i = 0; i < node.Count(); ++i) {
            if (i > 0) out += ",";
            out += Dump(*node.NodeByIndex(i), endTags);
        }
        out += ")";
    }
    return out;
}

// The top-level nodes of a document (the root itself is never written).
inline std::string Dump(const TzuXML& doc) {
    std::string out;
    for (int i = 0; i < doc.Count(); ++i) {
        if (i > 0) out += ",";
        out += Dump(*doc.NodeByIndex(i));
    }
    return out;
}

// UTF-16 LE bytes of an ASCII/UTF-8 text, optionally with the FF FE mark.
inline std::string Utf16Bytes(std::string_view utf8, bool mark = false) {
    std::u16string text = Utf8ToUtf16(utf8);
    std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// Sets the decimal separator for one test and puts the locale's back.
class DecimalSeparatorScope {
public:
    explicit DecimalSeparatorScope(char16_t separator) { SetDecimalSeparatorOverride(separator); }
    ~DecimalSeparatorScope() { SetDecimalSeparatorOverride(0); }
    DecimalSeparatorScope(const DecimalSeparatorScope&) = delete;
    DecimalSeparatorScope& operator=(const DecimalSeparatorScope&) = delete;
};

} // namespace velmora::test
