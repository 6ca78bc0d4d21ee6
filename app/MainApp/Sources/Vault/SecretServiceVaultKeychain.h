#pragma once

#include "Vault/VaultKeychainItems.h"

#include <map>
#include <string>

// The root key's item in the desktop Secret Service (libsecret through SecretStore). The 32
// bytes are kept as 64 lower-case hex digits, since keyrings hand every secret back as text.
// Calls block on D-Bus.
class SecretServiceVaultKeychain final : public VaultKeychainItems {
public:
    using Attributes = std::map<std::string, std::string>;

    // service "com.tallyhollow.vault", account "root", accessGroup "K7QW2ZP4HX.com.tallyhollow.vault".
    static Attributes vaultIdentity();
    static constexpr const char* label = "Tallyhollow vault key";

    explicit SecretServiceVaultKeychain(Attributes identity = vaultIdentity());

    bool isReachable() const override;
    ReadResult read(std::string_view reason) const override;
    VaultKeychainStatus add(std::span<const std::uint8_t> bytes) const override;
    VaultKeychainStatus replace(std::span<const std::uint8_t> bytes) const override;
    VaultKeychainStatus remove() const override;

    static std::string encode(std::span<const std::uint8_t> bytes);
    static std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

private:
    Attributes m_identity;
};
