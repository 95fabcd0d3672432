// An enciphered settings file of any content: deciphered and read as the
// settings document does it, then written and deciphered again (the cipher
// must give back the writer's bytes). The string decryption and the text
// decoding of the cipher component get the same input.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/TzuStream.h"
#include "xml/TzuXML.h"
#include "xml/cipher/TDiamond.h"

namespace {

// Keying takes tens of thousands of generator steps: key once and restart
// the feedback mode from the all-zero block per input, which is exactly the
// state a freshly keyed component starts from.
velmora::TDiamond& Cipher() {
    static velmora::TDiamond* cipher = [] {
        auto* d = new velmora::TDiamond;
        d->SetKey("klucz");
        return d;
    }();
    cipher->CFBStart(velmora::TCipherBlock{});
    return *cipher;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    std::string bytes(reinterpret_cast<const char*>(data), size);

    TDiamond& cipher = Cipher();
    cipher.DecryptAnsiString(bytes);
    cipher.Base64Decode(bytes);

    cipher.CFBDecrypt(static_cast<int>(bytes.size()), bytes);
    TzuMemoryStream stream(bytes);
    TzuXML xml(false);
    xml.SetTrimData(true);
    xml.LoadFromStream(stream, false, {}, false);

    xml.SetSaveEmptyAttr(true);
    xml.SetSaveEmptyNode(true);
    xml.SetTrimData(false);
    const std::string plain = xml.SaveToBytes(false);
    std::string round = plain;
    Cipher().CFBEncrypt(static_cast<int>(round.size()), round);
    if (round.size() != plain.size()) {
        std::abort();
    }
    Cipher().CFBDecrypt(static_cast<int>(round.size()), round);
    if (round != plain) {
        std::abort();
    }
    return 0;
}
