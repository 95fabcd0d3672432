// LoadFromStream under every combination of its flags and the document's
// reading settings, followed by a save and a second load of what was saved.
//
// Input: one byte of flags, then the text.
//   bit 0  ForceUnicodeWithoutID     bit 4  callback skips nodes named "s"
//   bit 1  TrimData                  bit 5  callback cancels at a node named "c"
//   bit 2  AllowNoEndTag             bit 6  save with Unicode on
//   bit 3  ParseOnlyInfoNode         bit 7  save with the empty-node settings on

#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/TzuXML.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    TzuMemoryStream input(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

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
    doc.LoadFromStream(input, flags & 1, onParse, flags & 8);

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
