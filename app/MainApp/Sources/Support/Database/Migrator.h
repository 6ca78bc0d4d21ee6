#pragma once

#include "Support/Database/Connection.h"

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct Migration {
    std::string identifier;
    std::function<std::expected<void, DatabaseError>(Connection&)> apply;
};

// Ordered schema migrations with a ledger of applied identifiers. Each pending migration
// runs in its own transaction with foreign-key enforcement off, checks the whole database
// for foreign-key violations before it commits, and records its identifier in the same
// transaction. A failure rolls back that migration alone.
class Migrator {
public:
    static constexpr const char* ledgerTable = "schema_migrations";

    explicit Migrator(std::vector<Migration> migrations) : m_migrations(std::move(migrations)) {}

    const std::vector<Migration>& migrations() const noexcept { return m_migrations; }

    // Empty when the ledger does not exist yet.
    std::expected<std::set<std::string>, DatabaseError> appliedIdentifiers(Connection& connection) const;

    // True when the ledger names a migration this build does not know.
    std::expected<bool, DatabaseError> isSuperseded(Connection& connection) const;

    // Applies every pending migration in order, up to and including `through` when given.
    std::expected<void, DatabaseError> migrate(Connection& connection,
                                               const std::optional<std::string>& through = std::nullopt) const;

private:
    std::expected<void, DatabaseError> apply(Connection& connection, const Migration& migration) const;

    std::vector<Migration> m_migrations;
};
