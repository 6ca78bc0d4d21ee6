#pragma once

#include "Support/Database/Connection.h"

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// How far a migration has come, from 0 to 1; called on the migrating thread.
using MigrationStepProgress = std::function<void(double fraction)>;

struct Migration {
    std::string identifier;
    std::function<std::expected<void, DatabaseError>(Connection&)> apply;
    // Set in place of `apply` by a migration long enough to say how far it has come.
    std::function<std::expected<void, DatabaseError>(Connection&, const MigrationStepProgress&)> applyReporting = {};
};

// Where a run of pending migrations stands: `finished` of `pending` are done and the current
// one, `identifier`, is `withinStep` of the way through.
struct MigrationProgress {
    std::size_t finished = 0;
    std::size_t pending = 0;
    std::string identifier;
    double withinStep = 0;

    // 0 to 1 over the whole run, each pending migration an equal share.
    double fraction() const;
    friend bool operator==(const MigrationProgress&, const MigrationProgress&) = default;
};
using MigrationObserver = std::function<void(const MigrationProgress&)>;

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
    // `observer` hears where the run stands as each migration starts and ends, and within the
    // migrations that report their own progress.
    std::expected<void, DatabaseError> migrate(Connection& connection,
                                               const std::optional<std::string>& through = std::nullopt,
                                               const MigrationObserver& observer = {}) const;

private:
    std::expected<void, DatabaseError> apply(Connection& connection, const Migration& migration,
                                             const MigrationStepProgress& progress) const;

    std::vector<Migration> m_migrations;
};
