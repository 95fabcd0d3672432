/*
 * Signs a message with a PEM private key over its SHA-256 digest and returns the signature bytes,
 * or nullopt on failure. OpenSSL is asked twice: first for the buffer size, then for the signature
 * itself.
 */
#include "platform/net/Signing.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace velmora::platform {

std::optional<std::string> SignEcdsaP256Sha256(std::string_view privateKeyPem, std::string_view message) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t len = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // The order matters: key and context are tested before use, and the call with a null buffer
    // only stores the maximum size in `len`.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, bytes, message.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes, message.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // DER-encoded ECDSA signatures vary in length. With a P-256 key the first call gives 72, the
    // second perhaps 70; without the cut two zero bytes would trail.
    sig.resize(len);
    return sig;
}

} // namespace velmora::platform
