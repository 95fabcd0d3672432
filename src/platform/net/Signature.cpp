/*
 * Spells digests as hexadecimal text, hashing the bytes first where raw data is given.
 */
#include "platform/net/Signature.h"

namespace velmora::platform {

std::string Sha256Hex(std::string_view bytes) { return Sha256DigestHex(Sha256(bytes)); }

std::string Sha256DigestHex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        // High half first: the byte 0xA5 becomes "a5".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

} // namespace velmora::platform
