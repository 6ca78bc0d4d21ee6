#pragma once

#include "Vault/VaultKeys.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vaulttest {

// A real SQLCipher vault database keyed the way the meetings database keys it.
inline bool createVaultDatabase(const std::filesystem::path& path, const VaultDatabaseKey& key)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK) {
        return false;
    }
    const std::string literal = key.sqlcipherLiteral();
    if (sqlite3_key(db.get(), literal.data(), int(literal.size())) != SQLITE_OK) {
        return false;
    }
    return sqlite3_exec(db.get(), "PRAGMA journal_mode = WAL; CREATE TABLE meeting(id TEXT PRIMARY KEY, title TEXT);"
                                  "INSERT INTO meeting VALUES('A', 'Standup');",
                        nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

}  // namespace vaulttest
