#include "Vault/KeychainVaultKeyStore.h"

#include "Vault/VaultLog.h"

#include <sstream>

namespace {

// The bytes that came back, as a key; malformed(byteCount:) otherwise. The copy is wiped.
std::expected<VaultRootKey, VaultKeyStoreFailure> keyFrom(std::optional<std::vector<std::uint8_t>>& data)
{
    if (!data) {
        return std::unexpected(VaultKeyStoreFailure::malformedKey(0));
    }
    auto key = VaultRootKey::fromRawBytes(std::span<const std::uint8_t>(*data));
    const std::size_t count = data->size();
    vaultcrypto::secureWipe(data->data(), data->size());
    if (!key) {
        return std::unexpected(VaultKeyStoreFailure::malformedKey(count));
    }
    return *key;
}

std::string statusText(const VaultKeychainStatus& status)
{
    std::ostringstream text;
    text << status;
    return text.str();
}

}  // namespace

KeychainVaultKeyStore::KeychainVaultKeyStore(bool createsMissingKey, std::shared_ptr<const VaultKeychainItems> items)
    : m_createsMissingKey(createsMissingKey)
    , m_items(std::move(items))
{
}

VaultKeyStoreFailure KeychainVaultKeyStore::failure(const VaultKeychainStatus& status)
{
    if (status.code == VaultKeychainStatus::Code::declined) {
        return VaultKeyStoreFailure::declined();
    }
    return VaultKeyStoreFailure::unreadableStore("secret service status " + statusText(status));
}

std::expected<std::optional<VaultRootKey>, VaultKeyStoreFailure> KeychainVaultKeyStore::load() const
{
    auto read = m_items->read(readReason);
    if (read.status.code == VaultKeychainStatus::Code::itemNotFound) {
        if (!m_createsMissingKey) {
            qCCritical(vaultLog, "no vault key in custody, and this launch may not create one");
            return std::optional<VaultRootKey>{};
        }
        return createKey();
    }
    if (!read.status.ok()) {
        return std::unexpected(failure(read.status));
    }
    auto key = keyFrom(read.data);
    if (!key) {
        return std::unexpected(key.error());
    }
    return std::optional(*key);
}

std::expected<std::optional<VaultRootKey>, VaultKeyStoreFailure> KeychainVaultKeyStore::createKey() const
{
    if (auto saved = save(VaultRootKey::generate()); !saved) {
        return std::unexpected(saved.error());
    }
    // Read back at once: only a key that comes back from custody is ever used.
    auto readBack = m_items->read(readReason);
    if (!readBack.status.ok()) {
        (void)m_items->remove();
        qCCritical(vaultLog, "the first vault key was not confirmed; removed it again");
        return std::unexpected(failure(readBack.status));
    }
    qCInfo(vaultLog, "created the vault key in custody");
    auto key = keyFrom(readBack.data);
    if (!key) {
        return std::unexpected(key.error());
    }
    return std::optional(*key);
}

std::expected<void, VaultKeyStoreFailure> KeychainVaultKeyStore::save(const VaultRootKey& key) const
{
    const VaultKeychainStatus added = m_items->add(key.rawBytes());
    if (added.ok()) {
        return {};
    }
    if (added.code == VaultKeychainStatus::Code::duplicateItem) {
        const VaultKeychainStatus replaced = m_items->replace(key.rawBytes());
        if (replaced.ok()) {
            return {};
        }
        return std::unexpected(VaultKeyStoreFailure::unreadableStore("secret service update " + statusText(replaced)));
    }
    if (added.code == VaultKeychainStatus::Code::declined) {
        return std::unexpected(VaultKeyStoreFailure::declined());
    }
    return std::unexpected(VaultKeyStoreFailure::unreadableStore("secret service add " + statusText(added)));
}
