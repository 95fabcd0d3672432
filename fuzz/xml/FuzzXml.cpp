// LoadFromStream under every combination of its flags and the document's
// reading settings, followed by a save and a second load of what was saved.
// Every attribute value the reader took, and the same value set through the
// escaping setter, must read back unchanged from what the writer makes of
// it; unescaping must undo escaping for any text.
//
// The same bytes read from a file, which is read in place, must give the
// same result and tree as the stream.
//
// The text's bytes taken as characters are also read as a text that grows,
// in parts of a length set by its last byte: the top-level nodes, their
// offsets and the result must be the whole text's. Read with the nodes below
// the top-level ones bare, whole and in parts, they must be those nodes with
// everything but kind, end-tag flag and children taken from below the top.
//
// Input: one byte of flags, then the text.
//   bit 0  ForceUnicodeWithoutID     bit 4  callback skips nodes named "s"
//   bit 1  TrimData                  bit 5  callback cancels at a node named "c"
//   bit 2  AllowNoEndTag             bit 6  save with Unicode on
//   bit 3  ParseOnlyInfoNode         bit 7  save with the empty-node settings on

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/Utf.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLTopNodeFeed.h"

namespace {

using namespace velmora;

// The attribute value, raw and through the escaping setter, alone on an
// element written as UTF-16 and read again.
void CheckAttributeRoundTrip(const TzuXMLAttr& attr) {
    const std::u16string value = attr.Value();
    TzuXML doc(true);
    doc.SetSaveEmptyAttr(true);
    TzuXMLNode* node = doc.Append(u"p");
    node->Attr().Append(u"r")->SetValueRAW(attr.ValueRAW());
    node->Attr().Append(u"v", value);
    TzuXML back(true);
    back.LoadFromString(doc.SaveToString(true));
    const TzuXMLNode* read = back.NodeByName(u"p");
    if (!read || read->Attr().Count() != 2) std::abort();
    // A raw value holding both quotes comes back with "&quot;" for '"'.
    if (read->Attr().AttrByIndex(0)->Value() != value) std::abort();
    if (read->Attr().AttrByIndex(1)->Value() != value) std::abort();
    const bool bothQuotes =
        attr.ValueRAW().find(u'"') != std::u16string::npos && attr.ValueRAW().find(u'\'') != std::u16string::npos;
    if (!bothQuotes && read->Attr().AttrByIndex(0)->ValueRAW() != attr.ValueRAW()) std::abort();
}

// Kind, end-tag flag and number of children of every node below `node`.
std::u16string Shape(const TzuXMLNode& node) {
    std::u16string out;
    std::vector<const TzuXMLNode*> pending{&node};
    while (!pending.empty()) {
        const TzuXMLNode* n = pending.back();
        pending.pop_back();
        out += static_cast<char16_t>(u'0' + static_cast<int>(n->NodeType()));
        out += n->HasEndTag() ? u'!' : u'.';
        const std::string count = "(" + std::to_string(n->Count()) + ")";
        out.append(count.begin(), count.end());
        for (int i = 0; i < n->Count(); ++i) pending.push_back(n->NodeByIndex(i));
    }
    return out;
}

// What a bare reading keeps below a node read in full.
void StripBelow(TzuXMLNode& node) {
    std::vector<TzuXMLNode*> pending{&node};
    while (!pending.empty()) {
        TzuXMLNode* n = pending.back();
        pending.pop_back();
        for (int i = 0; i < n->Count(); ++i) {
            TzuXMLNode* child = n->NodeByIndex(i);
            child->SetName(u"");
            child->SetValueRAW(u"");
            child->SetCData(u"");
            child->Attr().Clear();
            pending.push_back(child);
        }
    }
}

void CheckReadingInParts(const std::u16string& text, std::size_t step) {
    if (text.find(u"<&") != std::u16string::npos) return;
    auto collect = [](std::vector<std::u16string>& out, bool strip) {
        return [&out, strip](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
            if (strip) StripBelow(*node);
            const std::u16string shape = Shape(*node);
            TzuXML alone;
            alone.Add(std::move(node));
            const std::string at = std::to_string(begin) + ":";
            out.push_back(std::u16string(at.begin(), at.end()) + alone.SaveToString(true) + shape);
            return true;
        };
    };
    // The text handed over as it grows, `step` characters at a time.
    auto inParts = [&](auto view, bool bare, std::vector<std::u16string>& out) {
        TzuXML partDoc;
        partDoc.SetBareBelowTopNodes(bare);
        TzuXMLTopNodeFeed feed(partDoc, collect(out, false));
        for (std::size_t made = step; made < view.size(); made += step) feed.Read(view.substr(0, made));
        return feed.Finish(view);
    };
    // The same characters in the code page read as their UTF-16 form.
    const std::string narrow = Utf16ToCp1250(text);
    const bool inCodePage = Cp1250ToUtf16(narrow) == text;
    for (const bool bare : {false, true}) {
        std::vector<std::u16string> whole;
        TzuXML doc;
        const bool result = doc.LoadTopNodesFromString(text, collect(whole, bare));
        std::vector<std::u16string> parts;
        if (inParts(std::u16string_view(text), bare, parts) != result || parts != whole) std::abort();
        if (inCodePage) {
            std::vector<std::u16string> fromCp1250;
            TzuXML cp1250Doc;
            cp1250Doc.SetBareBelowTopNodes(bare);
            if (cp1250Doc.LoadTopNodesFromCp1250(narrow, collect(fromCp1250, false)) != result || fromCp1250 != whole)
                std::abort();
            std::vector<std::u16string> cp1250Parts;
            if (inParts(std::string_view(narrow), bare, cp1250Parts) != result || cp1250Parts != whole) std::abort();
        }
        if (!bare) continue;
        std::vector<std::u16string> bareWhole;
        TzuXML bareDoc;
        bareDoc.SetBareBelowTopNodes(true);
        if (bareDoc.LoadTopNodesFromString(text, collect(bareWhole, false)) != result || bareWhole != whole)
            std::abort();
    }
}

void CheckAttributes(const TzuXMLNode& root) {
    std::vector<const TzuXMLNode*> pending{&root};
    while (!pending.empty()) {
        const TzuXMLNode* node = pending.back();
        pending.pop_back();
        for (int i = 0; i < node->Attr().Count(); ++i) CheckAttributeRoundTrip(*node->Attr().AttrByIndex(i));
        for (int i = 0; i < node->Count(); ++i) pending.push_back(node->NodeByIndex(i));
    }
}

void CheckFileReadsAsStream(const std::string& text, std::uint8_t flags, const TzuXMLOnParseNode& onParse, bool loaded,
                            TzuXML& fromStream) {
    static const std::filesystem::path file = [] {
        auto path = std::filesystem::temp_directory_path() / ("fuzz_xml_" + std::to_string(getpid()));
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::temp_directory_path() / ("fuzz_xml_" + std::to_string(getpid())),
                                    ec);
        });
        return path;
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    TzuXML fromFile;
    fromFile.SetTrimData(flags & 2);
    fromFile.SetAllowNoEndTag(flags & 4);
    if (fromFile.LoadFromFile(PathToU16(file), flags & 1, onParse, flags & 8) != loaded) std::abort();
    if (fromFile.Unicode() != fromStream.Unicode()) std::abort();
    TzuMemoryStream a, b;
    fromFile.SaveToStreamUnchanged(a, true);
    fromStream.SaveToStreamUnchanged(b, true);
    if (a.Data() != b.Data()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    TzuMemoryStream input(text);

    TzuXML doc;
    doc.SetTrimData(flags & 2);
    doc.SetAllowNoEndTag(flags & 4);
    TzuXMLOnParseNode onParse;
    if (flags & 0x30) {
        onParse = [flags](TzuXMLNode& node, bool& skip, bool& cancel) {
            if ((flags & 0x10) && node.Name() == u"s") skip = true;
            if ((flags & 0x20) && node.Name() == u"c") cancel = true;
        };
    }
    const bool loaded = doc.LoadFromStream(input, flags & 1, onParse, flags & 8);
    CheckAttributes(doc.MainNode());
    CheckFileReadsAsStream(text, flags, onParse, loaded, doc);

    std::u16string wide(text.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[2 * i]) |
                                        (static_cast<unsigned char>(text[2 * i + 1]) << 8));
    if (XMLUnescape(XMLEscape(wide)) != wide) std::abort();
    std::u16string chars;
    for (unsigned char c : text) chars.push_back(c);
    CheckReadingInParts(chars, 1 + data[size - 1] % 16);

    doc.SetUnicode(flags & 0x40);
    doc.SetSaveEmptyNode(flags & 0x80);
    doc.SetSaveEmptyAttr(flags & 0x80);
    const std::string saved = doc.SaveToBytes();
    TzuXML back;
    back.SetAllowNoEndTag(flags & 4);
    back.LoadFromBytes(saved);
    (void)back.SaveToString(true);
    return 0;
}
