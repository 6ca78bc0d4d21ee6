#pragma once

#include "Vault/TransferEnvelope.h"
#include "Vault/VaultKeyStore.h"

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

struct VaultUnlockOutcome {
    enum class Kind {
        unlocked,          // the key was opened from the envelope, proven and saved
        noEnvelope,        // no envelope file could be read
        wrongCode,         // the envelope does not open with this code
        envelopeDamaged,   // the file is not a well-formed envelope
        keyForOtherVault,  // the envelope opened, but its key does not open this vault database
        couldNotStoreKey,  // the key was opened but saving it failed; `reason` says why
    };
    Kind kind;
    std::string reason{};  // couldNotStoreKey

    friend bool operator==(const VaultUnlockOutcome&, const VaultUnlockOutcome&) = default;
};

std::string_view toString(VaultUnlockOutcome::Kind kind);
std::ostream& operator<<(std::ostream& os, const VaultUnlockOutcome& outcome);

// Opens the envelope with a typed code and hands the root key to the key store. The running
// process keeps its own key provider: the new key takes effect at the next start.
class VaultUnlock {
public:
    static constexpr std::string_view noCustodyReason = "this build has no key custody";

    VaultUnlock(std::shared_ptr<const VaultKeyStore> keyStore, TransferEnvelopeStore envelopes,
                std::filesystem::path vaultDatabase);

    // Reads and opens the envelope, then proves that the recovered key opens the vault database
    // (when one exists) before anything is saved: a foreign envelope never replaces this
    // machine's key. Never fails; logs nothing.
    VaultUnlockOutcome unlock(const TransferCode& code) const;

private:
    std::shared_ptr<const VaultKeyStore> m_keyStore;
    TransferEnvelopeStore m_envelopes;
    std::filesystem::path m_vaultDatabase;
};
