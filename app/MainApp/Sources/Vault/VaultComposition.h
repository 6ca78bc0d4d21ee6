#pragma once

#include "Support/AppPaths.h"
#include "Vault/TransferEnvelope.h"
#include "Vault/VaultKeyProvider.h"
#include "Vault/VaultKeyStore.h"
#include "Vault/VaultKeychainItems.h"

#include <filesystem>
#include <memory>
#include <optional>

// What this build keeps the root key in. With no keyring configured at all the vault is
// keyless (plaintext meetings database); the desktop build always configures one.
struct VaultCustody {
    std::shared_ptr<const VaultKeychainItems> keyring;
    // Holds the key when no Secret Service answers; outside the data folder, so a copied data
    // folder never carries the key with it.
    std::filesystem::path standInKeyFile;

    // The Secret Service, with "<XDG data home>/com.tallyhollow.vault/root.key" as stand-in.
    static VaultCustody desktop(const PlatformFolders& folders);
    static VaultCustody none() { return {}; }
};

// The one vault resolution of a process, made before AppState and kept by it.
struct VaultComposition {
    std::shared_ptr<const VaultKeyStore> keyStore;  // none for the keyless vault; an unlock saves into it
    std::shared_ptr<const VaultKeyProvider> provider;
    std::optional<VaultDatabaseKey> databaseKey;  // exactly when a root key was loaded
    std::optional<VaultKeyStoreFailure> failure;  // why custody failed; none also when no key was stored
    TransferEnvelopeStore envelopes;

    // Loads the key from `store`; a failure is logged and recorded, never thrown.
    static VaultComposition resolve(std::shared_ptr<const VaultKeyStore> store, TransferEnvelopeStore envelopes);
    static VaultComposition keyless(TransferEnvelopeStore envelopes);

    // The start-up order, first match wins:
    //  1. TALLYHOLLOW_VAULT_DEV_KEY names an absolute path: that developer key file;
    //  2. no keyring configured: keyless;
    //  3. the stand-in key file exists, or no Secret Service answers: the owner-only stand-in file;
    //  4. otherwise the keyring.
    // In 3 and 4 a new key may be created only while no vault database exists.
    static VaultComposition resolveAtStartup(const Environment& environment, const std::filesystem::path& vaultDatabase,
                                             const std::filesystem::path& transferEnvelope, const VaultCustody& custody);

    // A key is held and "transfer-envelope.json" exists: a transfer code was saved here.
    bool hasTransferCode() const;
};
