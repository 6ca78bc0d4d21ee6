#include "Vault/VaultKeyStore.h"

#include <ostream>

std::string VaultKeyStoreFailure::description() const
{
    switch (kind) {
    case Kind::malformed:
        return "malformed(byteCount: " + std::to_string(byteCount) + ")";
    case Kind::unreadable:
        return "unreadable(" + reason + ")";
    case Kind::authenticationDeclined:
        return "authenticationDeclined";
    }
    return {};
}

std::string VaultKeyStoreFailure::userMessage() const
{
    switch (kind) {
    case Kind::malformed:
        return "The stored vault key is damaged: it holds " + std::to_string(byteCount) + " bytes instead of 32.";
    case Kind::unreadable:
        return "The vault key could not be read or saved: " + reason;
    case Kind::authenticationDeclined:
        return "The keyring stayed locked, so the vault key could not be used.";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const VaultKeyStoreFailure& failure)
{
    return os << failure.description();
}
