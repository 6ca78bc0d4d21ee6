#include "Vault/VaultKeys.h"

#include "Vault/TransferCode.h"

#include <QDebug>

#include <ostream>

namespace {

std::span<const std::uint8_t> utf8(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<VaultRootKey> VaultRootKey::fromRawBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != byteCount) {
        return std::nullopt;
    }
    return VaultRootKey(bytes.first<byteCount>());
}

std::optional<VaultRootKey> VaultRootKey::fromRawBytes(std::string_view bytes)
{
    return fromRawBytes(utf8(bytes));
}

VaultRootKey VaultRootKey::generate()
{
    SecretBytes<byteCount> fresh;
    vaultcrypto::fillRandom(fresh.mutableBytes());
    return VaultRootKey(fresh.bytes());
}

std::array<std::uint8_t, VaultDatabaseKey::byteCount> VaultDatabaseKey::rawArray() const
{
    std::array<std::uint8_t, byteCount> copy{};
    std::copy(raw().begin(), raw().end(), copy.begin());
    return copy;
}

std::string VaultDatabaseKey::sqlcipherLiteral() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string literal = "x'";
    literal.reserve(67);
    for (const std::uint8_t byte : raw()) {
        literal.push_back(digits[byte >> 4]);
        literal.push_back(digits[byte & 0x0f]);
    }
    literal.push_back('\'');
    return literal;
}

namespace VaultKeyDerivation {

VaultDatabaseKey databaseKey(const VaultRootKey& root)
{
    SecretBytes<VaultDatabaseKey::byteCount> out;
    vaultcrypto::hkdfSha256(root.rawBytes(), utf8(salt), utf8(databaseInfo), out.mutableBytes());
    return VaultDatabaseKey(out.bytes());
}

SymmetricKey artifactKey(const VaultRootKey& root, std::span<const std::uint8_t, keyIDBytes> keyID)
{
    // The label, then the raw id bytes: no separator and no text form of the id.
    std::array<std::uint8_t, artifactInfoPrefix.size() + keyIDBytes> info{};
    std::copy(artifactInfoPrefix.begin(), artifactInfoPrefix.end(), info.begin());
    std::copy(keyID.begin(), keyID.end(), info.begin() + artifactInfoPrefix.size());
    SymmetricKey out;
    vaultcrypto::hkdfSha256(root.rawBytes(), utf8(salt), info, out.mutableBytes());
    return out;
}

SymmetricKey transferWrapKey(const TransferCode& code, std::span<const std::uint8_t, envelopeSaltBytes> salt)
{
    SymmetricKey out;
    vaultcrypto::hkdfSha256(utf8(code.normalized()), salt, utf8(transferWrapInfo), out.mutableBytes());
    return out;
}

}  // namespace VaultKeyDerivation

std::ostream& operator<<(std::ostream& os, const VaultRootKey&)
{
    return os << VaultRootKey::description;
}

std::ostream& operator<<(std::ostream& os, const VaultDatabaseKey&)
{
    return os << VaultDatabaseKey::description;
}

QDebug operator<<(QDebug debug, const VaultRootKey&)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << QLatin1String(VaultRootKey::description.data(), qsizetype(VaultRootKey::description.size()));
    return debug;
}

QDebug operator<<(QDebug debug, const VaultDatabaseKey&)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << QLatin1String(VaultDatabaseKey::description.data(),
                                     qsizetype(VaultDatabaseKey::description.size()));
    return debug;
}
