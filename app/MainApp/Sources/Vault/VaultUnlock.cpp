#include "Vault/VaultUnlock.h"

#include "Vault/VaultDatabaseProbe.h"

#include <fstream>
#include <iterator>
#include <ostream>

namespace {

std::optional<std::string> readWhole(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::string_view toString(VaultUnlockOutcome::Kind kind)
{
    switch (kind) {
    case VaultUnlockOutcome::Kind::unlocked:
        return "unlocked";
    case VaultUnlockOutcome::Kind::noEnvelope:
        return "noEnvelope";
    case VaultUnlockOutcome::Kind::wrongCode:
        return "wrongCode";
    case VaultUnlockOutcome::Kind::envelopeDamaged:
        return "envelopeDamaged";
    case VaultUnlockOutcome::Kind::keyForOtherVault:
        return "keyForOtherVault";
    case VaultUnlockOutcome::Kind::couldNotStoreKey:
        return "couldNotStoreKey";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const VaultUnlockOutcome& outcome)
{
    os << toString(outcome.kind);
    if (!outcome.reason.empty()) {
        os << "(" << outcome.reason << ")";
    }
    return os;
}

VaultUnlock::VaultUnlock(std::shared_ptr<const VaultKeyStore> keyStore, TransferEnvelopeStore envelopes,
                         std::filesystem::path vaultDatabase)
    : m_keyStore(std::move(keyStore))
    , m_envelopes(std::move(envelopes))
    , m_vaultDatabase(std::move(vaultDatabase))
{
}

VaultUnlockOutcome VaultUnlock::unlock(const TransferCode& code) const
{
    using Kind = VaultUnlockOutcome::Kind;
    const auto document = readWhole(m_envelopes.url());
    if (!document) {
        return {Kind::noEnvelope, {}};
    }
    const auto key = TransferEnvelope::open(*document, code);
    if (!key) {
        return {key.error().kind == TransferEnvelopeFailure::Kind::malformed ? Kind::envelopeDamaged : Kind::wrongCode,
                {}};
    }
    // The store may hold this machine's only key: it is replaced only by one proven to open
    // the meetings that are here.
    const VaultDatabaseProbe probe = VaultDatabaseProbe::check(m_vaultDatabase, VaultKeyDerivation::databaseKey(*key));
    switch (probe.result) {
    case VaultDatabaseProbe::Result::opens:
    case VaultDatabaseProbe::Result::noDatabase:
        break;
    case VaultDatabaseProbe::Result::keyRejected:
        return {Kind::keyForOtherVault, {}};
    case VaultDatabaseProbe::Result::failed:
        return {Kind::couldNotStoreKey, "the meetings database could not be checked: " + probe.detail};
    }
    if (!m_keyStore) {
        return {Kind::couldNotStoreKey, std::string(noCustodyReason)};
    }
    if (auto saved = m_keyStore->save(*key); !saved) {
        return {Kind::couldNotStoreKey, saved.error().userMessage()};
    }
    return {Kind::unlocked, {}};
}
