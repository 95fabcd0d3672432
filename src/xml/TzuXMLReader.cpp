#include "xml/TzuXML.h"

namespace velmora {

bool TzuXML::LoadFromFile(std::u16string_view, bool, const TzuXMLOnParseNode&, bool) { return false; }
bool TzuXML::LoadFromFile_Buffered(std::u16string_view, bool, const TzuXMLOnParseNode&, bool) { return false; }
bool TzuXML::LoadFromStream(TzuStream&, bool, const TzuXMLOnParseNode&, bool) { return false; }
bool TzuXML::LoadFromString(std::u16string_view, bool, const TzuXMLOnParseNode&, bool) { return false; }
bool TzuXML::LoadFromBytes(std::string_view, bool, const TzuXMLOnParseNode&, bool) { return false; }
TzuXMLNode* TzuXML::LoadInfoFromFile(std::u16string_view) { return nullptr; }
TzuXMLNode* TzuXML::LoadInfoFromStream(TzuStream&) { return nullptr; }
TzuXMLNode* TzuXML::LoadInfoFromString(std::u16string_view) { return nullptr; }

} // namespace velmora
