#pragma once

#include <optional>
#include <string>
#include <string_view>

// Making the detached signatures that the update client checks
// (VerifyEcdsaP256Sha256 of Signature.h): the maker's publishing tool and
// the tests use it; the programs never sign.
//
// Implemented in posix/Signing.cpp (OpenSSL libcrypto) and
// win32/Signing.cpp (CNG, bcrypt).

namespace velmora::platform {

// ECDSA on P-256 over the SHA-256 digest of `message`, DER encoded
// (SEQUENCE { r INTEGER, s INTEGER }). `privateKeyPem`: PEM text of a
// PKCS#8 "PRIVATE KEY" or a SEC1 "EC PRIVATE KEY" (what `openssl genpkey`
// and `openssl ecparam -genkey` write); on Windows the key must carry its
// public point, as both forms do by default. Nothing for an unusable key or
// a failed signature.
std::optional<std::string> SignEcdsaP256Sha256(std::string_view privateKeyPem, std::string_view message);

} // namespace velmora::platform
