#include "Ops/OpsDatabase.h"

#include "Ops/OpsColumns.h"

#include "Support/Database/DatabaseQueue.h"

namespace {

struct DeletionJournalRow {
    std::string opsKey;
    std::string path;
    jsonenc::Timestamp createdAt;
    std::int64_t attempts = 0;
    std::optional<std::string> lastError;
};

}  // namespace

std::expected<void, DatabaseError> OpsDatabase::armDeletion(const std::string& opsKey,
                                                            std::span<const std::string> paths, Timestamp now)
{
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        for (const std::string& path : paths) {
            // Arming a path already listed starts it afresh.
            const DeletionJournalRow row{
                .opsKey = opsKey, .path = path, .createdAt = now, .attempts = 0, .lastError = {}};
            const auto inserted = db.run(
                "INSERT OR REPLACE INTO deletion_journal (ops_key, path, created_at, attempts, "
                "last_error) VALUES (?, ?, ?, ?, ?)",
                {row.opsKey, row.path, opscolumns::date(row.createdAt), row.attempts, opscolumns::text(row.lastError)});
            if (!inserted) {
                return std::unexpected(inserted.error());
            }
        }
        return {};
    });
}

std::expected<std::vector<PendingDeletion>, DatabaseError> OpsDatabase::pendingDeletions()
{
    return m_dbQueue->read([](Connection& db) -> std::expected<std::vector<PendingDeletion>, DatabaseError> {
        std::vector<PendingDeletion> pending;
        const auto read = db.query("SELECT * FROM deletion_journal ORDER BY created_at, path", {},
                                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                                       opscolumns::Reader columns(row);
                                       PendingDeletion deletion{
                                           .opsKey = columns.text("ops_key"),
                                           .path = columns.text("path"),
                                           .createdAt = columns.date("created_at"),
                                           .attempts = columns.int64("attempts"),
                                       };
                                       if (columns.error()) {
                                           return std::unexpected(*columns.error());
                                       }
                                       pending.push_back(std::move(deletion));
                                       return {};
                                   });
        if (!read) {
            return std::unexpected(read.error());
        }
        return pending;
    });
}

std::expected<void, DatabaseError> OpsDatabase::settleDeletion(const std::string& opsKey, const std::string& path)
{
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        if (const auto deleted = db.run("DELETE FROM deletion_journal WHERE ops_key = ? AND path = ?", {opsKey, path});
            !deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}

std::expected<void, DatabaseError> OpsDatabase::recordDeletionFailure(const std::string& opsKey,
                                                                      const std::string& path, const std::string& error)
{
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        if (const auto updated = db.run("UPDATE deletion_journal\nSET attempts = attempts + 1, last_error = ?\n"
                                        "WHERE ops_key = ? AND path = ?",
                                        {error, opsKey, path});
            !updated) {
            return std::unexpected(updated.error());
        }
        return {};
    });
}

std::expected<void, DatabaseError> OpsDatabase::abandonDeletion(const std::string& opsKey)
{
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        if (const auto deleted = db.run("DELETE FROM deletion_journal WHERE ops_key = ?", {opsKey}); !deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}
