#pragma once

#include "Vault/VaultKeys.h"

#include <filesystem>
#include <iosfwd>
#include <string>

// Whether a database key opens the vault database file, asked of SQLCipher directly and
// read-only: nothing in the file changes.
struct VaultDatabaseProbe {
    enum class Result {
        opens,        // the key reads the schema
        keyRejected,  // SQLCipher cannot read the file with this key
        noDatabase,   // no file at the path
        failed,       // the file could not be checked (detail says why)
    };
    Result result;
    std::string detail;

    static VaultDatabaseProbe check(const std::filesystem::path& vaultDatabase, const VaultDatabaseKey& key);
};

std::ostream& operator<<(std::ostream& os, VaultDatabaseProbe::Result result);
