/*
 * Moves an XML document between memory and an enciphered file by way of a memory stream that is
 * ciphered in place: deciphered before parsing, enciphered after serialising.
 */
#include "xml/cipher/XMLEnciphered.h"

#include "platform/FileSystem.h"
#include "xml/TzuStream.h"
#include "xml/TzuXML.h"
#include "xml/cipher/TDiamond.h"

namespace velmora {

void LoadXMLEnciphered(TzuXML& xml, std::u16string_view fileName, std::string_view key) {
    if (!platform::FileExists(fileName)) {
        return;
    }
    TzuMemoryStream stream;
    {
        TzuFileStream file(fileName, TzuFileStream::Mode::OpenRead);
        stream.Assign(file.ReadRest());
    }
    DiamondDecryptStream(stream, key);
    stream.SetPosition(0);
    xml.LoadFromStream(stream, false, {}, false);
}

std::string EncipheredXMLBytes(TzuXML& xml, std::string_view key) {
    TzuMemoryStream stream;
    xml.SaveToStream(stream, false, {});
    DiamondEncryptStream(stream, key);
    return stream.Release();
}

void SaveXMLEnciphered(TzuXML& xml, std::u16string_view fileName, std::string_view key) {
    // The whole image is built before Create truncates the file, so an exception while serialising
    // or enciphering leaves the old content in place.
    const std::string bytes = EncipheredXMLBytes(xml, key);
    TzuFileStream file(fileName, TzuFileStream::Mode::Create);
    file.Write(bytes);
    file.Flush();
}

} // namespace velmora
