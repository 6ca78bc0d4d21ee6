#pragma once

#include "Support/AppPaths.h"
#include "Vault/VaultKeyStore.h"

#include <filesystem>
#include <optional>

// The root key as a file of exactly 32 raw bytes. The file must be a regular file of this
// user with mode 0600, or it is refused as unreadable.
// Two uses: the developer key file named by TALLYHOLLOW_VAULT_DEV_KEY, and the key file that
// stands in for the keyring when no Secret Service answers.
class KeyFileVaultKeyStore final : public VaultKeyStore {
public:
    enum class Purpose { developer, keyringStandIn };

    KeyFileVaultKeyStore(std::filesystem::path url, bool createsMissingKey, Purpose purpose);

    const std::filesystem::path& url() const noexcept { return m_url; }
    bool createsMissingKey() const noexcept { return m_createsMissingKey; }
    Purpose purpose() const noexcept { return m_purpose; }

    std::expected<std::optional<VaultRootKey>, VaultKeyStoreFailure> load() const override;
    // Creates the parent folders (0700), writes the 32 bytes atomically and restricts the file to its owner.
    std::expected<void, VaultKeyStoreFailure> save(const VaultRootKey& key) const override;

private:
    std::filesystem::path m_url;
    bool m_createsMissingKey;
    Purpose m_purpose;
};

namespace DeveloperVaultKeyStore {

inline constexpr const char* pathVariable = "TALLYHOLLOW_VAULT_DEV_KEY";
inline constexpr const char* createVariable = "TALLYHOLLOW_VAULT_DEV_KEY_CREATE";

// A store when TALLYHOLLOW_VAULT_DEV_KEY holds an absolute path (an empty or relative value
// counts as absent); it may create the file exactly when TALLYHOLLOW_VAULT_DEV_KEY_CREATE is "1".
std::optional<KeyFileVaultKeyStore> make(const Environment& environment);

}  // namespace DeveloperVaultKeyStore
