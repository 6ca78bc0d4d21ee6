#include "Vault/TransferEnvelope.h"

#include "Support/JsonEncoding.h"
#include "Vault/Base64URL.h"
#include "Vault/OwnerOnlyFile.h"
#include "Vault/VaultLog.h"

#include <nlohmann/json.hpp>

#include <array>
#include <ostream>
#include <vector>

namespace {

constexpr std::size_t nonceBytes = vaultcrypto::gcmNonceBytes;
constexpr std::size_t tagBytes = vaultcrypto::gcmTagBytes;

std::string associatedData()
{
    return std::string(TransferEnvelope::associatedDataPrefix) + std::to_string(TransferEnvelope::schema);
}

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string* stringMember(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const TransferEnvelopeFailure& failure)
{
    return os << (failure.kind == TransferEnvelopeFailure::Kind::malformed ? "malformed" : "wrongCode");
}

namespace TransferEnvelope {

std::string seal(const VaultRootKey& key, const TransferCode& code)
{
    std::array<std::uint8_t, VaultKeyDerivation::envelopeSaltBytes> salt{};
    vaultcrypto::fillRandom(salt);
    const SymmetricKey wrapKey = VaultKeyDerivation::transferWrapKey(code, salt);

    // The combined form: nonce ‖ ciphertext ‖ tag.
    std::vector<std::uint8_t> box(nonceBytes + VaultRootKey::byteCount + tagBytes);
    const std::span<std::uint8_t> nonce = std::span(box).first(nonceBytes);
    vaultcrypto::fillRandom(nonce);
    vaultcrypto::aesGcmSeal(wrapKey.bytes(), std::span<const std::uint8_t, nonceBytes>(nonce.data(), nonceBytes),
                            bytesOf(associatedData()), key.rawBytes(), std::span(box).subspan(nonceBytes));

    const nlohmann::json document = {
        {"schema", schema},
        {"salt", Base64URL::encode(salt)},
        {"box", Base64URL::encode(box)},
    };
    return document.dump();
}

std::expected<VaultRootKey, TransferEnvelopeFailure> open(std::string_view document, const TransferCode& code)
{
    const auto malformed = std::unexpected(TransferEnvelopeFailure{TransferEnvelopeFailure::Kind::malformed});
    const auto wrongCode = std::unexpected(TransferEnvelopeFailure{TransferEnvelopeFailure::Kind::wrongCode});

    const auto parsed = jsonenc::parse(document);
    if (!parsed || !parsed->is_object()) {
        return malformed;
    }
    const auto schemaMember = parsed->find("schema");
    const std::string* saltText = stringMember(*parsed, "salt");
    const std::string* boxText = stringMember(*parsed, "box");
    if (schemaMember == parsed->end() || !schemaMember->is_number() || !saltText || !boxText) {
        return malformed;
    }
    if (schemaMember->get<double>() != double(schema)) {
        return malformed;
    }
    const auto salt = Base64URL::decode(*saltText);
    if (!salt || salt->size() != VaultKeyDerivation::envelopeSaltBytes) {
        return malformed;
    }
    const auto box = Base64URL::decode(*boxText);
    if (!box || box->size() < nonceBytes + tagBytes) {
        return malformed;
    }

    const SymmetricKey wrapKey = VaultKeyDerivation::transferWrapKey(
        code, std::span<const std::uint8_t, VaultKeyDerivation::envelopeSaltBytes>(salt->data(), salt->size()));
    const std::span<const std::uint8_t> boxBytes(*box);
    SecretBytes<VaultRootKey::byteCount> opened;
    // Whatever a box of another length would open to, it is not a 32-byte key.
    if (boxBytes.size() != nonceBytes + VaultRootKey::byteCount + tagBytes) {
        return wrongCode;
    }
    if (!vaultcrypto::aesGcmOpen(wrapKey.bytes(), boxBytes.first<nonceBytes>(), bytesOf(associatedData()),
                                 boxBytes.subspan(nonceBytes), opened.mutableBytes())) {
        return wrongCode;
    }
    return *VaultRootKey::fromRawBytes(opened.bytes());
}

}  // namespace TransferEnvelope

std::expected<void, FileSystemError> TransferEnvelopeStore::save(std::string_view document) const
{
    if (auto written = writeFileAtomically(m_url, document, {.mode = 0600, .beforeRename = {}}); !written) {
        return written;
    }
    if (auto restricted = restrictToOwner(m_url); !restricted) {
        qCCritical(vaultLog).noquote() << "could not restrict transfer envelope:"
                                       << QString::fromStdString(restricted.error().userMessage());
    }
    return {};
}
