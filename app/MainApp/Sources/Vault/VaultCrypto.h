#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The few primitives the vault is built from, over OpenSSL 3 (EVP). OpenSSL headers stay in
// the .cpp. A failure of the library itself on well-formed input (no entropy, no AES or HKDF
// provider) stops the process: carrying on would mean sealing under a zero or guessable key.
namespace vaultcrypto {

inline constexpr std::size_t aesKeyBytes = 32;
inline constexpr std::size_t gcmNonceBytes = 12;
inline constexpr std::size_t gcmTagBytes = 16;

// Overwrites memory in a way the optimiser may not drop.
void secureWipe(void* data, std::size_t size) noexcept;

// Bytes from the system's secure random generator.
void fillRandom(std::span<std::uint8_t> out);

// HKDF-SHA256 (RFC 5869: extract with `salt`, expand with `info`) into `out`.
void hkdfSha256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. `out` receives ciphertext then tag and
// must be plaintext.size() + 16 bytes long.
void aesGcmSeal(std::span<const std::uint8_t, aesKeyBytes> key, std::span<const std::uint8_t, gcmNonceBytes> nonce,
                std::span<const std::uint8_t> associatedData, std::span<const std::uint8_t> plaintext,
                std::span<std::uint8_t> out);

// Verifies and decrypts ciphertext-then-tag into `out` (sealed.size() - 16 bytes). False when the
// input is shorter than a tag or does not authenticate; `out` is wiped then.
[[nodiscard]] bool aesGcmOpen(std::span<const std::uint8_t, aesKeyBytes> key,
                              std::span<const std::uint8_t, gcmNonceBytes> nonce,
                              std::span<const std::uint8_t> associatedData, std::span<const std::uint8_t> sealed,
                              std::span<std::uint8_t> out);

// Compares in time that depends only on the lengths.
[[nodiscard]] bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace vaultcrypto
