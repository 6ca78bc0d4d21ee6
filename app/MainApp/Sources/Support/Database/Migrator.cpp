#include "Support/Database/Migrator.h"

#include <algorithm>

std::expected<std::set<std::string>, DatabaseError> Migrator::appliedIdentifiers(Connection& connection) const
{
    std::set<std::string> applied;
    const auto exists = connection.scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                          {std::string(ledgerTable)});
    if (!exists) {
        return std::unexpected(exists.error());
    }
    if (!*exists) {
        return applied;
    }
    const auto read = connection.query(std::string("SELECT identifier FROM ") + ledgerTable, {},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto identifier = row.text("identifier");
                                           if (!identifier) {
                                               return std::unexpected(identifier.error());
                                           }
                                           applied.insert(std::move(*identifier));
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    return applied;
}

std::expected<bool, DatabaseError> Migrator::isSuperseded(Connection& connection) const
{
    const auto applied = appliedIdentifiers(connection);
    if (!applied) {
        return std::unexpected(applied.error());
    }
    return std::ranges::any_of(*applied, [&](const std::string& identifier) {
        return std::ranges::none_of(m_migrations, [&](const Migration& m) { return m.identifier == identifier; });
    });
}

double MigrationProgress::fraction() const
{
    if (pending == 0) {
        return 1;
    }
    return std::clamp((double(finished) + std::clamp(withinStep, 0.0, 1.0)) / double(pending), 0.0, 1.0);
}

std::expected<void, DatabaseError> Migrator::migrate(Connection& connection, const std::optional<std::string>& through,
                                                     const MigrationObserver& observer) const
{
    if (const auto ledger = connection.execute(std::string("CREATE TABLE IF NOT EXISTS ") + ledgerTable
                                               + " (identifier TEXT NOT NULL PRIMARY KEY)");
        !ledger) {
        return std::unexpected(ledger.error());
    }
    const auto applied = appliedIdentifiers(connection);
    if (!applied) {
        return std::unexpected(applied.error());
    }
    std::vector<const Migration*> pending;
    for (const Migration& migration : m_migrations) {
        if (!applied->contains(migration.identifier)) {
            pending.push_back(&migration);
        }
        if (through && migration.identifier == *through) {
            break;
        }
    }
    MigrationProgress progress{.finished = 0, .pending = pending.size(), .identifier = {}, .withinStep = 0};
    const auto tell = [&] {
        if (observer) {
            observer(progress);
        }
    };
    for (const Migration* migration : pending) {
        progress.identifier = migration->identifier;
        progress.withinStep = 0;
        tell();
        const MigrationStepProgress within = [&](double fraction) {
            progress.withinStep = fraction;
            tell();
        };
        if (const auto done = apply(connection, *migration, within); !done) {
            return done;
        }
        ++progress.finished;
    }
    progress.withinStep = 0;
    tell();
    return {};
}

std::expected<void, DatabaseError> Migrator::apply(Connection& connection, const Migration& migration,
                                                   const MigrationStepProgress& progress) const
{
    const auto fail = [&](const DatabaseError& error) {
        (void)connection.execute("ROLLBACK");
        (void)connection.execute("PRAGMA foreign_keys = ON");
        return std::unexpected(DatabaseError{DatabaseError::Kind::migration, error.sqliteCode,
                                             migration.identifier + ": " + error.detail});
    };
    // Must be set outside a transaction: SQLite ignores it inside one.
    if (const auto off = connection.execute("PRAGMA foreign_keys = OFF"); !off) {
        return fail(off.error());
    }
    if (const auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) {
        return fail(begun.error());
    }
    if (const auto applied = migration.applyReporting ? migration.applyReporting(connection, progress)
                                                      : migration.apply(connection);
        !applied) {
        return fail(applied.error());
    }
    const auto violation = connection.scalar("SELECT 1 FROM pragma_foreign_key_check LIMIT 1");
    if (!violation) {
        return fail(violation.error());
    }
    if (*violation) {
        return fail(DatabaseError{DatabaseError::Kind::constraint, 0, "foreign key violation"});
    }
    if (const auto recorded = connection.run(std::string("INSERT INTO ") + ledgerTable + " (identifier) VALUES (?)",
                                             {migration.identifier});
        !recorded) {
        return fail(recorded.error());
    }
    if (const auto committed = connection.execute("COMMIT"); !committed) {
        return fail(committed.error());
    }
    if (const auto on = connection.execute("PRAGMA foreign_keys = ON"); !on) {
        return std::unexpected(on.error());
    }
    return {};
}
