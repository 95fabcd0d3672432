#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Digests and signature checks that keep downloaded program files from
// being installed unverified.
//
// Implemented in posix/Signature.cpp (OpenSSL libcrypto) and
// win32/Signature.cpp (CNG, bcrypt). Sha256Hex lies in Signature.cpp beside
// this header. No function throws.

namespace velmora::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of the bytes.
Sha256Digest Sha256(std::string_view bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// 64 lower-case hexadecimal digits of a digest.
std::string Sha256DigestHex(const Sha256Digest& digest);

// SHA-256 of bytes that arrive piece by piece (a download hashed as it is
// received, never held whole in memory). Add the pieces in order, then take
// the digest once; the object is then spent.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Update(std::string_view bytes);
    // The digest of all bytes added; nullopt when the system's hash failed
    // at any step or the digest was already taken.
    std::optional<Sha256Digest> Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Verifies an ECDSA signature on the NIST P-256 curve (secp256r1,
// prime256v1) over the SHA-256 digest of `message`.
//
// `publicKeyPem`: the public key as PEM text of a SubjectPublicKeyInfo,
//   "-----BEGIN PUBLIC KEY-----" ... (what `openssl ec -pubout` or
//   `openssl pkey -pubout` writes). Blanks and line ends around the
//   base64 lines (LF or CR LF) are accepted.
// `signature`: DER encoded ECDSA-Sig-Value, SEQUENCE { r INTEGER,
//   s INTEGER } (what `openssl dgst -sha256 -sign key.pem` writes).
//
// True only when the key is a valid P-256 key and the signature verifies.
// A malformed key or signature, a key of another curve or type, or an
// empty signature gives false.
bool VerifyEcdsaP256Sha256(std::string_view publicKeyPem, std::string_view message, std::string_view signature);

} // namespace velmora::platform
