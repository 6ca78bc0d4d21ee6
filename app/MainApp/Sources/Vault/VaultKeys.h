#pragma once

#include "Vault/SecretBytes.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class QDebug;
class TransferCode;

// The vault's one secret. It never encrypts anything itself: the database key and one key per
// sealed file are derived from it. Prints only as "VaultRootKey(redacted)".
class VaultRootKey {
public:
    static constexpr std::size_t byteCount = 32;

    // Exactly 32 bytes, else none.
    static std::optional<VaultRootKey> fromRawBytes(std::span<const std::uint8_t> bytes);
    static std::optional<VaultRootKey> fromRawBytes(std::string_view bytes);
    // A fresh key from the system's secure random generator.
    static VaultRootKey generate();

    // Only for a key store to keep it, an envelope to seal it, or HKDF to derive from it.
    std::span<const std::uint8_t, byteCount> rawBytes() const noexcept { return m_key.bytes(); }

    static constexpr std::string_view description = "VaultRootKey(redacted)";
    friend bool operator==(const VaultRootKey&, const VaultRootKey&) = default;  // constant-time

private:
    explicit VaultRootKey(std::span<const std::uint8_t, byteCount> bytes) : m_key(bytes) {}
    SecretBytes<byteCount> m_key;
};

// The meetings database's raw SQLCipher key; derived at each launch, never stored.
class VaultDatabaseKey {
public:
    static constexpr std::size_t byteCount = 32;

    explicit VaultDatabaseKey(std::span<const std::uint8_t, byteCount> bytes) : m_key(bytes) {}

    std::span<const std::uint8_t, byteCount> raw() const noexcept { return m_key.bytes(); }
    // A copy for the meetings database's connection setup.
    std::array<std::uint8_t, byteCount> rawArray() const;
    // SQLCipher's raw-key form: x'…' with 64 lower-case hex digits (67 characters).
    std::string sqlcipherLiteral() const;

    static constexpr std::string_view description = "VaultDatabaseKey(redacted)";
    friend bool operator==(const VaultDatabaseKey&, const VaultDatabaseKey&) = default;

private:
    SecretBytes<byteCount> m_key;
};

// An AES-256-GCM key derived for one purpose (one sealed file, one envelope).
using SymmetricKey = SecretBytes<32>;

namespace VaultKeyDerivation {

inline constexpr std::string_view salt = "quillmoor.pyx.zenith-grains.v1";
inline constexpr std::string_view databaseInfo = "quillmoor.pyx.oxbow-gate.v1";
inline constexpr std::string_view artifactInfoPrefix = "quillmoor.pyx.lanterns-plumage.v1";  // + 16-byte key id
inline constexpr std::string_view transferWrapInfo = "quillmoor.larkspurs.dunes.v1";
inline constexpr std::size_t keyIDBytes = 16;
inline constexpr std::size_t envelopeSaltBytes = 16;

VaultDatabaseKey databaseKey(const VaultRootKey& root);
SymmetricKey artifactKey(const VaultRootKey& root, std::span<const std::uint8_t, keyIDBytes> keyID);
// Input key material: the code's normalized 20 symbols.
SymmetricKey transferWrapKey(const TransferCode& code, std::span<const std::uint8_t, envelopeSaltBytes> salt);

}  // namespace VaultKeyDerivation

std::ostream& operator<<(std::ostream& os, const VaultRootKey& key);
std::ostream& operator<<(std::ostream& os, const VaultDatabaseKey& key);
QDebug operator<<(QDebug debug, const VaultRootKey& key);
QDebug operator<<(QDebug debug, const VaultDatabaseKey& key);
