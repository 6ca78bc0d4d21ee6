#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What one operation on the root key's keyring item came to.
struct VaultKeychainStatus {
    enum class Code {
        success,
        itemNotFound,
        duplicateItem,
        declined,     // the unlock prompt was dismissed
        unavailable,  // no keyring service answers
        failed,       // any other answer; `detail` says which
    };
    Code code = Code::success;
    std::string detail{};  // the service's message, never the secret

    bool ok() const noexcept { return code == Code::success; }
    friend bool operator==(const VaultKeychainStatus&, const VaultKeychainStatus&) = default;
};

std::string_view toString(VaultKeychainStatus::Code code);
std::ostream& operator<<(std::ostream& os, const VaultKeychainStatus& status);

// The single keyring item that holds the root key.
class VaultKeychainItems {
public:
    struct ReadResult {
        VaultKeychainStatus status;
        std::optional<std::vector<std::uint8_t>> data;  // the stored bytes on success
    };

    virtual ~VaultKeychainItems() = default;

    // Whether a keyring service answers at all; decides between the keyring and the
    // owner-only key file at start-up.
    virtual bool isReachable() const = 0;
    // `reason` completes an authentication prompt where the keyring shows one.
    virtual ReadResult read(std::string_view reason) const = 0;
    virtual VaultKeychainStatus add(std::span<const std::uint8_t> bytes) const = 0;
    virtual VaultKeychainStatus replace(std::span<const std::uint8_t> bytes) const = 0;
    virtual VaultKeychainStatus remove() const = 0;
};
