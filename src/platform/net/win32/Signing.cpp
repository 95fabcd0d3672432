/*
 * Signs a message with an ECDSA P-256 private key given as PEM and returns the signature in DER.
 * The key's DER is searched for the private scalar and the public point, which are laid out as a
 * CNG key blob and imported. CNG signs the SHA-256 digest and returns r || s, which AppendInteger
 * then re-encodes as two DER integers inside a SEQUENCE.
 */
#include "platform/net/Signing.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/net/Signature.h"
#include "platform/net/win32/Pem.h"

namespace velmora::platform {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One DER element: tag, and the content's place in the input.
struct Der {
    std::uint8_t tag = 0;
    std::size_t start = 0;
    std::size_t length = 0;
};

// Reads the element at offset `at` without going beyond `limit`, which must not exceed b.size()
// because the bytes are indexed unchecked. Offsets are returned so that the caller can descend
// into the content or step over it.
std::optional<Der> ReadDer(const Bytes& b, std::size_t at, std::size_t limit) {
    if (at + 2 > limit) return std::nullopt;
    Der d;
    d.tag = b[at];
    std::size_t len = b[at + 1];
    std::size_t pos = at + 2;
    if (len & 0x80) {
        const std::size_t n = len & 0x7F;
        if (n == 0 || n > 3 || pos + n > limit) return std::nullopt;
        len = 0;
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | b[pos + i];
        pos += n;
    }
    if (pos + len > limit) return std::nullopt;
    d.start = pos;
    d.length = len;
    return d;
}

// Finds, inside the SEC1 ECPrivateKey (possibly wrapped in PKCS#8), the
// 32-byte private scalar and the uncompressed public point.
bool FindKeyParts(const Bytes& b, std::size_t from, std::size_t limit, Bytes& d, Bytes& point) {
    // Visits the elements of one level and recurses into containers; other tags, such as the
    // version INTEGER, are stepped over. The caller judges success by the sizes of d and point,
    // not by the return value.
    std::size_t at = from;
    while (at < limit) {
        const auto e = ReadDer(b, at, limit);
        if (!e) return false;
        const std::size_t next = e->start + e->length;
        if (e->tag == 0x30 || e->tag == 0xA1) { // SEQUENCE, [1] (public key)
            FindKeyParts(b, e->start, next, d, point);
        } else if (e->tag == 0x04) { // OCTET STRING: the scalar, or PKCS#8's wrapped key
            // The first 32-byte string is taken as the scalar. PKCS#8's outer string holds a whole
            // ECPrivateKey and is longer, so it is descended into instead.
            if (e->length == 32 && d.empty())
                d.assign(b.begin() + e->start, b.begin() + next);
            else
                FindKeyParts(b, e->start, next, d, point);
        } else if (e->tag == 0x03 && e->length == 66 && b[e->start] == 0 && b[e->start + 1] == 0x04) {
            point.assign(b.begin() + e->start + 2, b.begin() + next); // BIT STRING 00 04 X Y
        }
        at = next;
    }
    return true;
}

// Writes a fixed-width big-endian value as the shortest positive DER INTEGER. A leading 00 7F
// shrinks to 7F, while 32 bytes starting with 80 get a 00 in front and the length 33. Zero keeps
// one 00 byte.
void AppendInteger(std::string& out, const std::uint8_t* v, std::size_t n) {
    while (n > 1 && v[0] == 0) {
        ++v;
        --n;
    }
    const bool pad = (v[0] & 0x80) != 0;
    out.push_back(0x02);
    out.push_back(static_cast<char>(n + (pad ? 1 : 0)));
    if (pad) out.push_back('\0');
    out.append(reinterpret_cast<const char*>(v), n);
}

} // namespace

std::optional<std::string> SignEcdsaP256Sha256(std::string_view privateKeyPem, std::string_view message) {
    // SEC1 ("openssl ecparam -genkey") or PKCS#8 ("openssl genpkey").
    std::optional<Bytes> der = PemBody(privateKeyPem, "EC PRIVATE KEY");
    if (!der) der = PemBody(privateKeyPem, "PRIVATE KEY");
    if (!der) return std::nullopt;
    Bytes d, point;
    FindKeyParts(*der, 0, der->size(), d, point);
    // Both parts are required: a key file that leaves out the optional public point is refused, as
    // the point is not derived from the scalar.
    if (d.size() != 32 || point.size() != 64) return std::nullopt;

    // Header, then X, Y and the scalar at 32 bytes each, which makes the 96.
    Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
    auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    header->dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
    header->cbKey = 32;
    std::memcpy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), point.data(), 64);
    std::memcpy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB) + 64, d.data(), 32);

    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        return std::nullopt;
    }
    BCRYPT_KEY_HANDLE key = nullptr;
    // Stays empty unless every step below succeeds, so failures after the open share the same
    // cleanup.
    std::optional<std::string> result;
    if (BCRYPT_SUCCESS(BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key, blob.data(),
                                           static_cast<ULONG>(blob.size()), 0))) {
        Sha256Digest hash = Sha256(message);
        std::uint8_t rs[64];
        ULONG got = 0;
        if (BCRYPT_SUCCESS(
                BCryptSignHash(key, nullptr, hash.data(), static_cast<ULONG>(hash.size()), rs, sizeof rs, &got, 0)) &&
            got == 64) {
            std::string body;
            AppendInteger(body, rs, 32);
            AppendInteger(body, rs + 32, 32);
            std::string sig;
            sig.push_back(0x30);
            // One length octet is enough: each integer takes at most 2 + 33 bytes, so the body is
            // at most 70, below the 128 where DER's long form begins.
            sig.push_back(static_cast<char>(body.size()));
            sig += body;
            result = sig;
        }
        BCryptDestroyKey(key);
    }
    SecureZeroMemory(blob.data(), blob.size());
    BCryptCloseAlgorithmProvider(alg, 0);
    return result;
}

} // namespace velmora::platform
