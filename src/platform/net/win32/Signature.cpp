/*
 * Computes SHA-256 digests and verifies ECDSA P-256 signatures through CNG. For a verification the
 * PEM key is reduced to its point X || Y and the DER signature to r || s, both read with the
 * strict DerReader, because CNG takes these values as fixed-width fields. A key or signature that
 * does not parse ends the check before CNG is opened. Sha256 hashes one buffer in a single call,
 * while Sha256Stream keeps its hash object between Update calls until Final.
 */
#include "platform/net/Signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/net/win32/Pem.h"

namespace velmora::platform {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Closes what CNG opened, in reverse order, on every path.
struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    // A failed open leaves the handle null. Users of this type test for that, and the destructor
    // then has nothing to close.
    explicit Algorithm(const wchar_t* id) {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, id, nullptr, 0))) handle = nullptr;
    }
    ~Algorithm() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
};

// Starts empty and is filled through &handle by the key import. Copying is deleted because two
// owners would destroy the same key twice.
struct Key {
    BCRYPT_KEY_HANDLE handle = nullptr;
    Key() = default;
    ~Key() {
        if (handle) BCryptDestroyKey(handle);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// ---- PEM and DER, only as far as a P-256 public key and an ECDSA
// ---- signature need them. Every length is checked against the input.

// One DER element: tag, content. Definite, minimal lengths only.
struct Der {
    std::uint8_t tag = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Walks the elements of one nesting level. The returned Der points into the input instead of
// copying it, so the input must outlive both reader and elements; to descend, build a new reader
// over an element's data and size.
class DerReader {
public:
    DerReader(const std::uint8_t* data, std::size_t size) : m_p(data), m_end(data + size) {}

    bool AtEnd() const { return m_p == m_end; }

    // Returns nothing when the element is cut short or its length is not in the accepted form. The
    // position may already have moved by then, so a reader that has failed must not be used to
    // resynchronise.
    std::optional<Der> Next() {
        if (m_end - m_p < 2) return std::nullopt;
        Der d;
        d.tag = *m_p++;
        std::size_t len = *m_p++;
        // The long form: the low seven bits count the length octets that follow. 81 90 means 144
        // bytes; 81 50 is refused because 80 bytes fit the short form, and 82 00 90 because one
        // octet would do. Two octets limit content to 65535 bytes.
        if (len & 0x80) {
            const std::size_t octets = len & 0x7F;
            if (octets == 0 || octets > 2 || static_cast<std::size_t>(m_end - m_p) < octets) return std::nullopt;
            len = 0;
            for (std::size_t i = 0; i < octets; ++i) len = (len << 8) | *m_p++;
            if (len < 0x80 || (octets == 2 && len < 0x100)) return std::nullopt; // not the shortest form
        }
        // Compares against the bytes left rather than forming m_p + len, which could point beyond
        // the buffer.
        if (static_cast<std::size_t>(m_end - m_p) < len) return std::nullopt;
        d.data = m_p;
        d.size = len;
        m_p += len;
        return d;
    }

private:
    const std::uint8_t* m_p;
    const std::uint8_t* m_end;
};

// The size is compared before memcmp runs, so the content is not read past its end.
bool Equals(const Der& d, std::uint8_t tag, const std::uint8_t* bytes, std::size_t size) {
    return d.tag == tag && d.size == size && std::memcmp(d.data, bytes, size) == 0;
}

// 1.2.840.10045.2.1 (id-ecPublicKey) and 1.2.840.10045.3.1.7 (prime256v1).
constexpr std::uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The uncompressed point X || Y (64 bytes) of a P-256 SubjectPublicKeyInfo.
std::optional<Bytes> P256PointFromSpki(const Bytes& der) {
    DerReader top(der.data(), der.size());
    const auto spki = top.Next();
    if (!spki || spki->tag != 0x30 || !top.AtEnd()) return std::nullopt;
    DerReader fields(spki->data, spki->size);
    const auto algorithm = fields.Next();
    const auto key = fields.Next();
    // Both elements are read before either is checked. That is harmless, as a failed first read
    // still rejects the key here whatever the second one gave.
    if (!algorithm || algorithm->tag != 0x30 || !key || key->tag != 0x03 || !fields.AtEnd()) return std::nullopt;
    DerReader alg(algorithm->data, algorithm->size);
    const auto oid = alg.Next();
    const auto curve = alg.Next();
    if (!oid || !curve || !alg.AtEnd() || !Equals(*oid, 0x06, kOidEcPublicKey, sizeof kOidEcPublicKey) ||
        !Equals(*curve, 0x06, kOidPrime256v1, sizeof kOidPrime256v1))
        return std::nullopt;
    // BIT STRING: no unused bits, then 0x04 X Y.
    if (key->size != 66 || key->data[0] != 0x00 || key->data[1] != 0x04) return std::nullopt;
    // Skips the unused-bits octet and the 0x04 marker: 66 - 2 leaves the 64 bytes of X and Y.
    return Bytes(key->data + 2, key->data + 66);
}

// A DER INTEGER that is positive and fits 32 bytes, left-padded to 32.
bool PutInteger(const Der& d, std::uint8_t* out) {
    if (d.tag != 0x02 || d.size == 0 || (d.data[0] & 0x80)) return false; // missing or negative
    const std::uint8_t* p = d.data;
    std::size_t n = d.size;
    // DER puts a 00 before a value whose top bit is set, to keep it positive. 00 80 therefore
    // becomes 80, whereas 00 7F is refused. A value of 32 bytes may thus arrive as 33, which is
    // why the size limit is tested only after this step.
    if (n > 1 && p[0] == 0x00) {
        if (!(p[1] & 0x80)) return false; // needless leading zero
        ++p;
        --n;
    }
    if (n > 32) return false;
    // Right-aligns the big-endian value: the single byte 80 ends up as 31 zero bytes followed by
    // 80.
    std::memset(out, 0, 32);
    std::memcpy(out + (32 - n), p, n);
    return true;
}

// r || s (64 bytes) from a DER ECDSA-Sig-Value.
std::optional<Bytes> RawSignature(std::string_view signature) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(signature.data());
    DerReader top(bytes, signature.size());
    const auto seq = top.Next();
    if (!seq || seq->tag != 0x30 || !top.AtEnd()) return std::nullopt;
    DerReader ints(seq->data, seq->size);
    const auto r = ints.Next();
    const auto s = ints.Next();
    if (!r || !s || !ints.AtEnd()) return std::nullopt;
    Bytes raw(64);
    // r fills bytes 0 to 31 and s bytes 32 to 63.
    if (!PutInteger(*r, raw.data()) || !PutInteger(*s, raw.data() + 32)) return std::nullopt;
    return raw;
}

} // namespace

Sha256Digest Sha256(std::string_view bytes) {
    Sha256Digest digest{};
    Algorithm alg(BCRYPT_SHA256_ALGORITHM);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!alg.handle || !BCRYPT_SUCCESS(BCryptCreateHash(alg.handle, &hash, nullptr, 0, nullptr, 0, 0))) return digest;
    bool ok = true;
    // BCryptHashData takes a 32-bit length: feed large inputs in pieces.
    std::size_t offset = 0;
    // An input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB. Empty input skips the loop and
    // still gets the digest of the empty message.
    while (ok && offset < bytes.size()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - offset, 1u << 30);
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + offset)),
                                           static_cast<ULONG>(piece), 0));
        offset += piece;
    }
    if (ok) BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    BCryptDestroyHash(hash);
    return digest;
}

// The destructor body runs before the members are destroyed, so the hash object goes before the
// provider it was created from.
struct Sha256Stream::State {
    Algorithm alg{BCRYPT_SHA256_ALGORITHM};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

// A constructor that returns no error code records failure in ok instead: Update then does nothing
// and Final returns nothing.
Sha256Stream::Sha256Stream() : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.ok = s.alg.handle && BCRYPT_SUCCESS(BCryptCreateHash(s.alg.handle, &s.hash, nullptr, 0, nullptr, 0, 0));
}

// Defined here because destroying m_state needs the complete State type.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view bytes) {
    State& s = *m_state;
    // BCryptHashData takes a 32-bit length: feed large pieces in parts.
    std::size_t offset = 0;
    while (s.ok && offset < bytes.size()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - offset, 1u << 30);
        s.ok = BCRYPT_SUCCESS(BCryptHashData(s.hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + offset)),
                                             static_cast<ULONG>(piece), 0));
        offset += piece;
    }
}

std::optional<Sha256Digest> Sha256Stream::Final() {
    State& s = *m_state;
    if (!s.ok) return std::nullopt;
    // A finished hash object takes no more data. Clearing ok first makes Final a one-time call,
    // with later Update calls ignored and a second Final giving nothing.
    s.ok = false;
    Sha256Digest digest{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(s.hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        return std::nullopt;
    return digest;
}

bool VerifyEcdsaP256Sha256(std::string_view publicKeyPem, std::string_view message, std::string_view signature) {
    const auto spki = PemBody(publicKeyPem, "PUBLIC KEY");
    if (!spki) return false;
    const auto point = P256PointFromSpki(*spki);
    const auto raw = RawSignature(signature);
    if (!point || !raw) return false;

    Algorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!alg.handle) return false;
    // CNG's public key blob is the header followed by X and Y, each cbKey (32) bytes long.
    Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + point->size());
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point->data(), point->size());
    // Declared after alg so that it is destroyed first, while the provider is still open.
    Key key;
    // The import rejects points that do not lie on the curve.
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(alg.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.handle, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0)))
        return false;
    Sha256Digest digest = Sha256(message);
    // A modifiable copy, since CNG's parameter is a non-const pointer and raw is const.
    Bytes sig = *raw;
    return BCRYPT_SUCCESS(BCryptVerifySignature(key.handle, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                sig.data(), static_cast<ULONG>(sig.size()), 0));
}

} // namespace velmora::platform
