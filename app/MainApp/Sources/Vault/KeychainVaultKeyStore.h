#pragma once

#include "Vault/VaultKeyStore.h"
#include "Vault/VaultKeychainItems.h"

#include <memory>

// The root key in the desktop keyring. A new key is created only when the store may
// (no vault database yet), and is kept only once it has been read back.
class KeychainVaultKeyStore final : public VaultKeyStore {
public:
    static constexpr std::string_view readReason = "unlock your meetings";

    KeychainVaultKeyStore(bool createsMissingKey, std::shared_ptr<const VaultKeychainItems> items);

    bool createsMissingKey() const noexcept { return m_createsMissingKey; }

    std::expected<std::optional<VaultRootKey>, VaultKeyStoreFailure> load() const override;
    std::expected<void, VaultKeyStoreFailure> save(const VaultRootKey& key) const override;

    // declined → authenticationDeclined; anything else → unreadable("secret service status …").
    static VaultKeyStoreFailure failure(const VaultKeychainStatus& status);

private:
    std::expected<std::optional<VaultRootKey>, VaultKeyStoreFailure> createKey() const;

    bool m_createsMissingKey;
    std::shared_ptr<const VaultKeychainItems> m_items;
};
