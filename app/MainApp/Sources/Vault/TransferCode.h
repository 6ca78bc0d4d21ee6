#pragma once

#include "Vault/SecretBytes.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

class QDebug;

// The 20-symbol code that seals the root key for a move to another computer. Shown once,
// stored nowhere; prints only as "TransferCode(redacted)".
class TransferCode {
public:
    static constexpr std::size_t length = 20;
    // Crockford's base 32: no I, L, O or U.
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

    // 20 secure random bytes, each reduced modulo 32 (256 is a multiple of 32, so every
    // symbol is equally likely).
    static TransferCode generate();

    // Lenient reading of what a person typed (UTF-8): any case; "-", space, tab, line feed,
    // en and em dashes skipped; I and L read as 1, O as 0; anything else refuses.
    static std::optional<TransferCode> parse(std::string_view typed);

    // 20 upper-case alphabet symbols, no separators.
    std::string_view normalized() const noexcept
    {
        return {reinterpret_cast<const char*>(m_symbols.bytes().data()), length};
    }
    // "XXXXX-XXXXX-XXXXX-XXXXX".
    std::string grouped() const;

    static constexpr std::string_view description = "TransferCode(redacted)";
    friend bool operator==(const TransferCode&, const TransferCode&) = default;

private:
    TransferCode() = default;
    SecretBytes<length> m_symbols;  // ASCII
};

std::ostream& operator<<(std::ostream& os, const TransferCode& code);
QDebug operator<<(QDebug debug, const TransferCode& code);
