#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

// Why the meetings database did not open at start-up; fixed for the life of the process.
enum class MeetingsVaultFailure {
    keyMissingButVaultExists,  // a vault database exists but this process has no root key
    vaultUnreadable,           // the key does not open it, or custody gave no usable key
    migrationFailed,           // moving the plaintext database into the vault failed
    authenticationDeclined,    // the keyring's unlock was not completed
    archiveFromNewerVersion,   // written by a newer version of the application
};

struct VaultKeyStoreFailure;

std::string_view toString(MeetingsVaultFailure failure);

// How a custody failure at start-up shows: a damaged or unreadable store as an unreadable
// vault, a dismissed keyring prompt as declined authentication.
MeetingsVaultFailure meetingsVaultFailure(const VaultKeyStoreFailure& custody);
std::optional<MeetingsVaultFailure> meetingsVaultFailureFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, MeetingsVaultFailure failure);
