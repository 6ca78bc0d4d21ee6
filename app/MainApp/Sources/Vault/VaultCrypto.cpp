#include "Vault/VaultCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <memory>

namespace vaultcrypto {

namespace {

template <auto Free>
struct CFree {
    template <class T>
    void operator()(T* p) const noexcept
    {
        if (p) {
            Free(p);
        }
    }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CFree<EVP_CIPHER_CTX_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, CFree<EVP_KDF_CTX_free>>;

[[noreturn]] void libraryFailed(const char* what)
{
    qFatal("OpenSSL failed: %s", what);
}

// Fetched once: an implicit fetch on every init costs a provider lookup per chunk.
const EVP_CIPHER* aes256Gcm()
{
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) {
        libraryFailed("no AES-256-GCM");
    }
    return cipher;
}

EVP_KDF* hkdf()
{
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) {
        libraryFailed("no HKDF");
    }
    return kdf;
}

// EVP lengths are ints; a chunk may be up to 4 GiB, so large inputs go in pieces.
constexpr std::size_t updatePiece = std::size_t(1) << 30;

CipherContext gcmContext(bool encrypt, std::span<const std::uint8_t, aesKeyBytes> key,
                         std::span<const std::uint8_t, gcmNonceBytes> nonce)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        libraryFailed("EVP_CIPHER_CTX_new");
    }
    // The default GCM IV length is 12 bytes, which is ours.
    const int ok = encrypt ? EVP_EncryptInit_ex2(context.get(), aes256Gcm(), key.data(), nonce.data(), nullptr)
                           : EVP_DecryptInit_ex2(context.get(), aes256Gcm(), key.data(), nonce.data(), nullptr);
    if (ok != 1) {
        libraryFailed("AES-GCM init");
    }
    return context;
}

bool feedAad(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> aad, bool encrypt)
{
    for (std::size_t done = 0; done < aad.size();) {
        const int piece = int(std::min(updatePiece, aad.size() - done));
        int length = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(context, nullptr, &length, aad.data() + done, piece)
                               : EVP_DecryptUpdate(context, nullptr, &length, aad.data() + done, piece);
        if (ok != 1) {
            return false;
        }
        done += std::size_t(piece);
    }
    return true;
}

}  // namespace

void secureWipe(void* data, std::size_t size) noexcept
{
    if (data && size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

void fillRandom(std::span<std::uint8_t> out)
{
    for (std::size_t done = 0; done < out.size();) {
        const int piece = int(std::min(updatePiece, out.size() - done));
        if (RAND_bytes(out.data() + done, piece) != 1) {
            libraryFailed("RAND_bytes");
        }
        done += std::size_t(piece);
    }
}

void hkdfSha256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out)
{
    KdfContext context(EVP_KDF_CTX_new(hkdf()));
    if (!context) {
        libraryFailed("EVP_KDF_CTX_new");
    }
    char digestName[] = "SHA256";
    // OSSL_PARAM wants non-const pointers; OpenSSL only reads them.
    auto octets = [](const char* name, std::span<const std::uint8_t> bytes) {
        return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    };
    OSSL_PARAM params[5];
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    params[count++] = octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial);
    // An absent salt is HashLen zero bytes (RFC 5869 2.2), which is what OpenSSL uses
    // when none is set; an empty octet string with a null pointer would be refused.
    if (!salt.empty()) {
        params[count++] = octets(OSSL_KDF_PARAM_SALT, salt);
    }
    if (!info.empty()) {
        params[count++] = octets(OSSL_KDF_PARAM_INFO, info);
    }
    params[count] = OSSL_PARAM_construct_end();
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) {
        libraryFailed("HKDF-SHA256");
    }
}

void aesGcmSeal(std::span<const std::uint8_t, aesKeyBytes> key, std::span<const std::uint8_t, gcmNonceBytes> nonce,
                std::span<const std::uint8_t> associatedData, std::span<const std::uint8_t> plaintext,
                std::span<std::uint8_t> out)
{
    Q_ASSERT(out.size() == plaintext.size() + gcmTagBytes);
    CipherContext context = gcmContext(true, key, nonce);
    if (!feedAad(context.get(), associatedData, true)) {
        libraryFailed("AES-GCM associated data");
    }
    std::size_t written = 0;
    for (std::size_t done = 0; done < plaintext.size();) {
        const int piece = int(std::min(updatePiece, plaintext.size() - done));
        int length = 0;
        if (EVP_EncryptUpdate(context.get(), out.data() + written, &length, plaintext.data() + done, piece) != 1) {
            libraryFailed("AES-GCM encrypt");
        }
        written += std::size_t(length);
        done += std::size_t(piece);
    }
    int length = 0;
    if (EVP_EncryptFinal_ex(context.get(), out.data() + written, &length) != 1) {
        libraryFailed("AES-GCM final");
    }
    written += std::size_t(length);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(gcmTagBytes), out.data() + written) != 1) {
        libraryFailed("AES-GCM tag");
    }
}

bool aesGcmOpen(std::span<const std::uint8_t, aesKeyBytes> key, std::span<const std::uint8_t, gcmNonceBytes> nonce,
                std::span<const std::uint8_t> associatedData, std::span<const std::uint8_t> sealed,
                std::span<std::uint8_t> out)
{
    if (sealed.size() < gcmTagBytes || out.size() != sealed.size() - gcmTagBytes) {
        return false;
    }
    const auto ciphertext = sealed.first(sealed.size() - gcmTagBytes);
    const auto tag = sealed.last(gcmTagBytes);
    CipherContext context = gcmContext(false, key, nonce);
    bool ok = feedAad(context.get(), associatedData, false);
    std::size_t written = 0;
    for (std::size_t done = 0; ok && done < ciphertext.size();) {
        const int piece = int(std::min(updatePiece, ciphertext.size() - done));
        int length = 0;
        ok = EVP_DecryptUpdate(context.get(), out.data() + written, &length, ciphertext.data() + done, piece) == 1;
        written += std::size_t(length);
        done += std::size_t(piece);
    }
    if (ok) {
        std::uint8_t expectedTag[gcmTagBytes];
        std::copy(tag.begin(), tag.end(), expectedTag);
        ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(gcmTagBytes), expectedTag) == 1;
    }
    if (ok) {
        int length = 0;
        ok = EVP_DecryptFinal_ex(context.get(), out.data() + written, &length) == 1;
    }
    if (!ok) {
        secureWipe(out.data(), out.size());  // never hand out unauthenticated plaintext
    }
    return ok;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept
{
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace vaultcrypto
