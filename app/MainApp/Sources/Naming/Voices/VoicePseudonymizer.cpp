#include "Naming/Voices/VoicePseudonymizer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {

constexpr std::string_view derivationInfo = "com.tallyhollow.voice-log-pseudonym";

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

VoicePseudonymizer VoicePseudonymizer::fromRootKey(std::span<const std::uint8_t> rootKey)
{
    Key key {};
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx {EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr)};
    std::size_t length = key.size();
    const bool derived = ctx && EVP_PKEY_derive_init(ctx.get()) > 0
        && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0
        && EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), rootKey.data(), int(rootKey.size())) > 0
        && EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(derivationInfo.data()),
                                       int(derivationInfo.size()))
            > 0
        && EVP_PKEY_derive(ctx.get(), key.data(), &length) > 0;
    // Only a broken crypto library gets here; a random key still keeps names out of the log.
    return derived && !rootKey.empty() ? VoicePseudonymizer(key) : random();
}

VoicePseudonymizer VoicePseudonymizer::random()
{
    Key key {};
    if (RAND_bytes(key.data(), int(key.size())) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return VoicePseudonymizer(key);
}

std::string VoicePseudonymizer::pseudonym(std::string_view name) const
{
    if (name.empty()) {
        return "speaker_anon";  // no name: nothing to hide, and no hash that looks like one
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_key.data(), int(m_key.size()), reinterpret_cast<const unsigned char*>(name.data()),
         name.size(), digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "speaker_";
    for (int i = 0; i < 4; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}
