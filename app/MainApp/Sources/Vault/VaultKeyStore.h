#pragma once

#include "Vault/VaultKeys.h"

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>

// Why key custody failed. Logged by case name with its payload; start-up turns it into the
// locked-meetings state.
struct VaultKeyStoreFailure {
    enum class Kind {
        malformed,               // the store holds key material that is not 32 bytes
        unreadable,              // the store could not be read or written; `reason` says why
        authenticationDeclined,  // the user dismissed the keyring's unlock prompt
    };
    Kind kind;
    std::size_t byteCount = 0;  // malformed: bytes found (0 when none came back)
    std::string reason{};       // unreadable

    static VaultKeyStoreFailure malformedKey(std::size_t byteCount) { return {Kind::malformed, byteCount, {}}; }
    static VaultKeyStoreFailure unreadableStore(std::string reason) { return {Kind::unreadable, 0, std::move(reason)}; }
    static VaultKeyStoreFailure declined() { return {Kind::authenticationDeclined, 0, {}}; }

    // "malformed(byteCount: 31)", "unreadable(…)", "authenticationDeclined": for logs.
    std::string description() const;
    // A sentence for people.
    std::string userMessage() const;
    friend bool operator==(const VaultKeyStoreFailure&, const VaultKeyStoreFailure&) = default;
};

std::ostream& operator<<(std::ostream& os, const VaultKeyStoreFailure& failure);

// Where the root key lives between launches.
class VaultKeyStore {
public:
    virtual ~VaultKeyStore() = default;

    // The stored key; none when no key is stored and this store may not create one. A store
    // that may create a key creates, stores and returns a fresh one.
    virtual std::expected<std::optional<VaultRootKey>, VaultKeyStoreFailure> load() const = 0;
    // Stores `key`, replacing a stored one.
    virtual std::expected<void, VaultKeyStoreFailure> save(const VaultRootKey& key) const = 0;
};
