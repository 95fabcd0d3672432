/*
 * Encrypts or decrypts the whole content of a memory stream in place under a key. One template
 * serves both directions: it reads all bytes from the start, runs them through a freshly keyed
 * TDiamond in CFB mode and writes them back.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include "xml/TzuStream.h"
#include "xml/cipher/TDiamond.h"

namespace velmora {

namespace {

template <bool Encrypt>
void TransformStream(TzuMemoryStream& stream, std::string_view key) {
    stream.SetPosition(0);
    std::string bytes = stream.ReadRest();
    if (bytes.empty()) {
        return;
    }
    {
        // The inner scope ends the cipher's life, and so wipes its key tables, before the stream
        // is written.
        TDiamond cipher;
        cipher.SetKey(key);
        auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
        // The feedback state carries over, so pieces within the int range
        // give the same bytes as one call.
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1u << 30);
            if constexpr (Encrypt) {
                cipher.CFBEncrypt(static_cast<int>(piece), data + done, piece);
            } else {
                cipher.CFBDecrypt(static_cast<int>(piece), data + done, piece);
            }
            done += piece;
        }
    }
    // CFB keeps the length, so writing from the start covers the old bytes exactly.
    stream.SetPosition(0);
    stream.Write(bytes);
}

} // namespace

void DiamondEncryptStream(TzuMemoryStream& stream, std::string_view key) { TransformStream<true>(stream, key); }

void DiamondDecryptStream(TzuMemoryStream& stream, std::string_view key) { TransformStream<false>(stream, key); }

} // namespace velmora
