#include "Vault/MeetingsVaultFailure.h"

#include "Vault/VaultKeyStore.h"

#include <array>
#include <ostream>

namespace {

constexpr std::array all = {
    MeetingsVaultFailure::keyMissingButVaultExists, MeetingsVaultFailure::vaultUnreadable,
    MeetingsVaultFailure::migrationFailed,          MeetingsVaultFailure::authenticationDeclined,
    MeetingsVaultFailure::archiveFromNewerVersion,
};

}  // namespace

std::string_view toString(MeetingsVaultFailure failure)
{
    switch (failure) {
    case MeetingsVaultFailure::keyMissingButVaultExists:
        return "keyMissingButVaultExists";
    case MeetingsVaultFailure::vaultUnreadable:
        return "vaultUnreadable";
    case MeetingsVaultFailure::migrationFailed:
        return "migrationFailed";
    case MeetingsVaultFailure::authenticationDeclined:
        return "authenticationDeclined";
    case MeetingsVaultFailure::archiveFromNewerVersion:
        return "archiveFromNewerVersion";
    }
    return "unknown";
}

std::optional<MeetingsVaultFailure> meetingsVaultFailureFromString(std::string_view text)
{
    for (const MeetingsVaultFailure failure : all) {
        if (toString(failure) == text) {
            return failure;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, MeetingsVaultFailure failure)
{
    return os << toString(failure);
}

MeetingsVaultFailure meetingsVaultFailure(const VaultKeyStoreFailure& custody)
{
    switch (custody.kind) {
    case VaultKeyStoreFailure::Kind::malformed:
    case VaultKeyStoreFailure::Kind::unreadable:
        return MeetingsVaultFailure::vaultUnreadable;
    case VaultKeyStoreFailure::Kind::authenticationDeclined:
        return MeetingsVaultFailure::authenticationDeclined;
    }
    return MeetingsVaultFailure::vaultUnreadable;
}
