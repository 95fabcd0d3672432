#include "xml/TzuXML.h"

namespace velmora {

void TzuXMLNode::SaveToStream(TzuStream&, const TzuXMLBuildConfig&, std::u16string_view, const TzuXMLOnSaveNodeData&) {}
void TzuXML::SaveToStream(TzuStream&, bool, const TzuXMLOnSaveNodeData&) {}
void TzuXML::SaveToFile(std::u16string_view, bool, const TzuXMLOnSaveNodeData&) {}
void TzuXML::SaveToFile_Buffered(std::u16string_view, bool, const TzuXMLOnSaveNodeData&) {}
std::u16string TzuXML::SaveToString(bool, const TzuXMLOnSaveNodeData&) { return {}; }
std::string TzuXML::SaveToBytes(bool, const TzuXMLOnSaveNodeData&) { return {}; }

} // namespace velmora
