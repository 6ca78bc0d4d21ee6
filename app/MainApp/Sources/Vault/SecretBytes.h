#pragma once

#include "Vault/VaultCrypto.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// A fixed-size secret that is wiped when released. Copies are independent and each is wiped.
template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t, N> bytes) { std::copy(bytes.begin(), bytes.end(), m_bytes.begin()); }
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes() { vaultcrypto::secureWipe(m_bytes.data(), N); }

    std::span<const std::uint8_t, N> bytes() const noexcept { return m_bytes; }
    std::span<std::uint8_t, N> mutableBytes() noexcept { return m_bytes; }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept
    {
        return vaultcrypto::constantTimeEqual(a.m_bytes, b.m_bytes);
    }

private:
    std::array<std::uint8_t, N> m_bytes{};
};
