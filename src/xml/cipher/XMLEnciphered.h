#pragma once

#include <string>
#include <string_view>

// XML documents kept on disk enciphered with TDiamond: the file holds the
// writer's complete byte image run through the feedback mode, same length,
// no header. The key (an 8-bit string) is never part of a message.

namespace velmora {

class TzuXML;

// Loads `fileName` deciphered with `key` into `xml` (the load's own result is
// not passed on: a damaged or wrongly keyed file gives whatever the reader
// makes of it). A missing file changes nothing. Errors reading an existing
// file reach the caller.
void LoadXMLEnciphered(TzuXML& xml, std::u16string_view fileName, std::string_view key);

// The enciphered byte image of `xml` (with the byte-order mark, as
// SaveToStream writes it).
std::string EncipheredXMLBytes(TzuXML& xml, std::string_view key);

// Writes `xml` enciphered with `key` to `fileName` (created or truncated; the
// folder is not created). Errors reach the caller.
void SaveXMLEnciphered(TzuXML& xml, std::u16string_view fileName, std::string_view key);

} // namespace velmora
