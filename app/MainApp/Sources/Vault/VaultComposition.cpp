#include "Vault/VaultComposition.h"

#include "Vault/KeyFileVaultKeyStore.h"
#include "Vault/KeychainVaultKeyStore.h"
#include "Vault/SecretServiceVaultKeychain.h"
#include "Vault/VaultLog.h"

namespace fs = std::filesystem;

VaultCustody VaultCustody::desktop(const PlatformFolders& folders)
{
    VaultCustody custody;
    custody.keyring = std::make_shared<SecretServiceVaultKeychain>();
    if (folders.applicationSupport) {
        custody.standInKeyFile = *folders.applicationSupport / "com.tallyhollow.vault" / "root.key";
    }
    return custody;
}

VaultComposition VaultComposition::resolve(std::shared_ptr<const VaultKeyStore> store, TransferEnvelopeStore envelopes)
{
    auto loaded = store->load();
    std::optional<VaultRootKey> key;
    std::optional<VaultKeyStoreFailure> failure;
    if (loaded) {
        key = std::move(*loaded);
    } else {
        failure = loaded.error();
        qCCritical(vaultLog).noquote() << QStringLiteral("vault key custody is unusable (%1); continuing without a key")
                                              .arg(QString::fromStdString(failure->description()));
    }
    std::optional<VaultDatabaseKey> databaseKey;
    if (key) {
        databaseKey = VaultKeyDerivation::databaseKey(*key);
    }
    return VaultComposition{std::move(store), std::make_shared<InMemoryVaultKeyProvider>(std::move(key)),
                            std::move(databaseKey), std::move(failure), std::move(envelopes)};
}

VaultComposition VaultComposition::keyless(TransferEnvelopeStore envelopes)
{
    return VaultComposition{nullptr, std::make_shared<InMemoryVaultKeyProvider>(std::nullopt), std::nullopt,
                            std::nullopt, std::move(envelopes)};
}

VaultComposition VaultComposition::resolveAtStartup(const Environment& environment, const fs::path& vaultDatabase,
                                                    const fs::path& transferEnvelope, const VaultCustody& custody)
{
    TransferEnvelopeStore envelopes(transferEnvelope);
    if (auto developer = DeveloperVaultKeyStore::make(environment)) {
        return resolve(std::make_shared<KeyFileVaultKeyStore>(std::move(*developer)), std::move(envelopes));
    }
    if (!custody.keyring) {
        return keyless(std::move(envelopes));
    }
    std::error_code error;
    // Only while no encrypted database exists may a missing key be created; once one exists, a
    // missing key is reported as missing, never silently replaced.
    const bool createsMissingKey = !fs::exists(vaultDatabase, error) && !error;
    // Once the stand-in file holds the key it stays the custody, so the key never splits
    // between two places when a keyring appears later.
    const bool standInExists = !custody.standInKeyFile.empty() && fs::exists(custody.standInKeyFile, error);
    if (standInExists || (!custody.standInKeyFile.empty() && !custody.keyring->isReachable())) {
        if (!standInExists) {
            qCWarning(vaultLog).noquote() << logging::Line("vault_keyring_unreachable")
                                                 .field("custody", "owner_only_key_file")
                                                 .note("— no Secret Service answers; the key is kept in a file outside the data folder");
        }
        return resolve(std::make_shared<KeyFileVaultKeyStore>(custody.standInKeyFile, createsMissingKey,
                                                              KeyFileVaultKeyStore::Purpose::keyringStandIn),
                       std::move(envelopes));
    }
    return resolve(std::make_shared<KeychainVaultKeyStore>(createsMissingKey, custody.keyring), std::move(envelopes));
}

bool VaultComposition::hasTransferCode() const
{
    std::error_code error;
    return provider && provider->currentKey().has_value() && fs::exists(envelopes.url(), error);
}
