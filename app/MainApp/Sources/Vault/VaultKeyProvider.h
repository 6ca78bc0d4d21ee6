#pragma once

#include "Vault/VaultKeys.h"

#include <mutex>
#include <optional>

// Hands the root key held at this moment, or none (keyless vault, or custody failed), to
// sealed-file writers and readers. Holders keep the provider and ask when they need the key.
class VaultKeyProvider {
public:
    virtual ~VaultKeyProvider() = default;
    virtual std::optional<VaultRootKey> currentKey() const = 0;
};

// Keeps the key it was made with for the life of the process: a key saved later (an unlock
// with a transfer code) reaches a provider only at the next start.
class InMemoryVaultKeyProvider final : public VaultKeyProvider {
public:
    explicit InMemoryVaultKeyProvider(std::optional<VaultRootKey> key) : m_key(std::move(key)) {}

    // Any thread; the lock is held only for the copy.
    std::optional<VaultRootKey> currentKey() const override
    {
        std::lock_guard lock(m_mutex);
        return m_key;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<VaultRootKey> m_key;
};
