#include "Vault/SecretServiceVaultKeychain.h"

#include "Support/Platform/SecretStore.h"
#include "Vault/VaultCrypto.h"

#include <ostream>

namespace {

VaultKeychainStatus statusFrom(const SecretStoreError& error)
{
    switch (error.kind) {
    case SecretStoreError::unavailable:
        return {VaultKeychainStatus::Code::unavailable, error.detail};
    case SecretStoreError::declined:
        return {VaultKeychainStatus::Code::declined, error.detail};
    case SecretStoreError::failed:
        return {VaultKeychainStatus::Code::failed, error.detail};
    }
    return {VaultKeychainStatus::Code::failed, error.detail};
}

// The hex text of a key is itself key material: wiped once stored.
struct WipedText {
    std::string text;
    ~WipedText() { vaultcrypto::secureWipe(text.data(), text.size()); }
};

}  // namespace

std::string_view toString(VaultKeychainStatus::Code code)
{
    switch (code) {
    case VaultKeychainStatus::Code::success:
        return "success";
    case VaultKeychainStatus::Code::itemNotFound:
        return "itemNotFound";
    case VaultKeychainStatus::Code::duplicateItem:
        return "duplicateItem";
    case VaultKeychainStatus::Code::declined:
        return "declined";
    case VaultKeychainStatus::Code::unavailable:
        return "unavailable";
    case VaultKeychainStatus::Code::failed:
        return "failed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const VaultKeychainStatus& status)
{
    os << toString(status.code);
    if (!status.detail.empty()) {
        os << " (" << status.detail << ")";
    }
    return os;
}

SecretServiceVaultKeychain::Attributes SecretServiceVaultKeychain::vaultIdentity()
{
    return {
        {"service", "com.tallyhollow.vault"},
        {"account", "root"},
        {"accessGroup", "K7QW2ZP4HX.com.tallyhollow.vault"},
    };
}

SecretServiceVaultKeychain::SecretServiceVaultKeychain(Attributes identity)
    : m_identity(std::move(identity))
{
}

std::string SecretServiceVaultKeychain::encode(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> SecretServiceVaultKeychain::decode(std::string_view text)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;  // one fixed form: lower case only
    };
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) {
            vaultcrypto::secureWipe(bytes.data(), bytes.size());
            return std::nullopt;
        }
        bytes.push_back(std::uint8_t(high << 4 | low));
    }
    return bytes;
}

bool SecretServiceVaultKeychain::isReachable() const
{
    // A search for an attribute no item has: answers without unlocking or prompting.
    const auto probe = SecretStore::lookup({{"service", "com.tallyhollow.vault.reachability-probe"}});
    return probe || probe.error().kind != SecretStoreError::unavailable;
}

VaultKeychainItems::ReadResult SecretServiceVaultKeychain::read(std::string_view) const
{
    // The Secret Service's unlock prompt is the desktop's own; it takes no reason text.
    auto found = SecretStore::lookup(m_identity);
    if (!found) {
        return {statusFrom(found.error()), std::nullopt};
    }
    if (!found->has_value()) {
        return {{VaultKeychainStatus::Code::itemNotFound, {}}, std::nullopt};
    }
    WipedText stored{std::move((*found)->bytes)};
    auto bytes = decode(stored.text);
    if (!bytes) {
        return {{VaultKeychainStatus::Code::failed, "the stored key is not 64 lower-case hex digits"}, std::nullopt};
    }
    return {{}, std::move(bytes)};
}

VaultKeychainStatus SecretServiceVaultKeychain::add(std::span<const std::uint8_t> bytes) const
{
    // The Secret Service replaces an item with exactly these attributes, so there is never a
    // duplicate to report.
    return replace(bytes);
}

VaultKeychainStatus SecretServiceVaultKeychain::replace(std::span<const std::uint8_t> bytes) const
{
    SecretStore::Secret secret{encode(bytes), "text/plain"};
    const auto stored = SecretStore::store(m_identity, label, secret);
    vaultcrypto::secureWipe(secret.bytes.data(), secret.bytes.size());
    if (!stored) {
        return statusFrom(stored.error());
    }
    return {};
}

VaultKeychainStatus SecretServiceVaultKeychain::remove() const
{
    const auto removed = SecretStore::remove(m_identity);
    if (!removed) {
        return statusFrom(removed.error());
    }
    return *removed ? VaultKeychainStatus{} : VaultKeychainStatus{VaultKeychainStatus::Code::itemNotFound, {}};
}
