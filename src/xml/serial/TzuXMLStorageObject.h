#pragma once

#include <string>
#include <vector>

#include "xml/TzuXML.h"
#include "xml/serial/TzuPersistent.h"

// Object and string-list serialisation into child nodes of a node. Every
// value goes through the node's escaping setter and getter; numbers with a
// fractional part use "." whatever the locale.

namespace velmora {

// An object that writes and reads its own data first and decides whether its
// published properties follow.
class TzuXMLStorageObject : public TzuXMLObject, public TzuPersistent {
public:
    virtual bool StorePropertiesInXML() { return true; }
    virtual void SaveToXMLNode(TzuXMLNode& Node) = 0;
    virtual void LoadFromXMLNode(TzuXMLNode& Node) = 0;
};

// Nothing for null. A TzuStrings is written by WriteStrings only. Otherwise
// each written property gets the child named after it (got or created).
void WriteObject(TzuXMLNode& node, TzuPersistent* obj);

// Nothing for null. Missing property nodes leave the property unchanged. A
// float text that is not a number throws velmora::Error; the properties after
// it are not read.
void ReadObject(TzuXMLNode& node, TzuPersistent* obj);

// Appends one child "i" per string under the child "Items" (got or created).
void WriteStrings(TzuXMLNode& node, const std::vector<std::u16string>& ss);
// Appends the values of every child of "Items" (got or created) to ss.
void ReadStrings(TzuXMLNode& node, std::vector<std::u16string>& ss);

// The text forms of single property values (exposed for the window layer's
// adapters and for tests).
std::u16string FloatToXMLText(long double value, TzuFloatType type);
// Throws velmora::Error when the text is not a number.
long double XMLTextToFloat(std::u16string_view text);

} // namespace velmora
