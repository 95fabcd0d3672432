/*
 * Computes SHA-256 digests, in one call or piece by piece, and checks ECDSA signatures through
 * OpenSSL. A stream carries its context and a flag from construction through Update to Final, and
 * the first failure turns the remaining calls into no-ops. Verification parses the PEM key,
 * accepts only P-256, then hashes and checks the message in one step.
 */
#include "platform/net/Signature.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

namespace velmora::platform {
namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The key type is tested first because other types, such as DH, also have a "group". One curve
// goes by three names in different standards, hence the three comparisons.
bool IsP256(EVP_PKEY* key) {
    if (EVP_PKEY_base_id(key) != EVP_PKEY_EC) return false;
    char curve[64] = {};
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &len) != 1) return false;
    return std::string_view(curve, len) == "prime256v1" || std::string_view(curve, len) == "P-256" ||
           std::string_view(curve, len) == "secp256r1";
}

} // namespace

Sha256Digest Sha256(std::string_view bytes) {
    Sha256Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

struct Sha256Stream::State {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
    // True only while `ctx` can take more data.
    bool ok = false;
};

Sha256Stream::Sha256Stream() : m_state(std::make_unique<State>()) {
    m_state->ok = m_state->ctx && EVP_DigestInit_ex(m_state->ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view bytes) {
    // An empty piece leaves the digest unchanged, and its data() may be null.
    if (m_state->ok && !bytes.empty())
        m_state->ok = EVP_DigestUpdate(m_state->ctx.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<Sha256Digest> Sha256Stream::Final() {
    if (!m_state->ok) return std::nullopt;
    // A finished context cannot be continued, so a second Final returns nullopt and a later Update
    // does nothing.
    m_state->ok = false;
    Sha256Digest digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(m_state->ctx.get(), digest.data(), &len) != 1 || len != digest.size()) return std::nullopt;
    return digest;
}

bool VerifyEcdsaP256Sha256(std::string_view publicKeyPem, std::string_view message, std::string_view signature) {
    // An empty message is not refused here; it can carry a valid signature.
    if (publicKeyPem.empty() || signature.empty()) return false;
    // The BIO reads the caller's bytes in place, without a copy.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || !IsP256(key.get())) {
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    const int rc =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // Failed parses leave entries in the thread's error queue; they must not
    // show up in unrelated OpenSSL calls later.
    ERR_clear_error();
    // A mismatch gives 0 and other errors may give a negative value, so a test for non-zero would
    // accept failures.
    return rc == 1;
}

} // namespace velmora::platform
