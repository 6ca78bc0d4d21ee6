#include "Vault/VaultDatabaseProbe.h"

#include <sqlite3.h>

#include <memory>
#include <ostream>
#include <system_error>

namespace {

struct CloseDatabase {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

}  // namespace

VaultDatabaseProbe VaultDatabaseProbe::check(const std::filesystem::path& vaultDatabase, const VaultDatabaseKey& key)
{
    std::error_code error;
    if (!std::filesystem::exists(vaultDatabase, error)) {
        return error ? VaultDatabaseProbe{Result::failed, error.message()} : VaultDatabaseProbe{Result::noDatabase, {}};
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(vaultDatabase.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const Database db(raw);  // owned even when opening failed
    if (opened != SQLITE_OK) {
        return {Result::failed, db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened)};
    }
    std::string literal = key.sqlcipherLiteral();
    const int keyed = sqlite3_key(db.get(), literal.data(), int(literal.size()));
    vaultcrypto::secureWipe(literal.data(), literal.size());
    if (keyed != SQLITE_OK) {
        return {Result::failed, sqlite3_errmsg(db.get())};
    }
    sqlite3_stmt* rawStatement = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM sqlite_master", -1, &rawStatement, nullptr);
    const Statement statement(rawStatement);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement.get());
    }
    if (rc == SQLITE_ROW) {
        return {Result::opens, {}};
    }
    // A wrong key makes the first page unreadable, which SQLite reports as "not a database".
    if (rc == SQLITE_NOTADB) {
        return {Result::keyRejected, sqlite3_errmsg(db.get())};
    }
    return {Result::failed, sqlite3_errmsg(db.get())};
}

std::ostream& operator<<(std::ostream& os, VaultDatabaseProbe::Result result)
{
    switch (result) {
    case VaultDatabaseProbe::Result::opens:
        return os << "opens";
    case VaultDatabaseProbe::Result::keyRejected:
        return os << "keyRejected";
    case VaultDatabaseProbe::Result::noDatabase:
        return os << "noDatabase";
    case VaultDatabaseProbe::Result::failed:
        return os << "failed";
    }
    return os << "unknown";
}
