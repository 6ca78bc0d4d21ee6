#include "Ops/OpsDatabase.h"

#include "Ops/OpsColumns.h"

#include "Support/Database/DatabaseQueue.h"

namespace {

struct PendingRecordingRow {
    std::string stem;
    double micDelaySeconds = 0;
    jsonenc::Timestamp recordedAt;
};

struct ProcessedRecordingRow {
    std::string path;
    jsonenc::Timestamp processedAt;
};

// Update by key, insert when there was none: inside one transaction, so two saves of one
// key never insert twice.
std::expected<void, DatabaseError> save(Connection& db, const PendingRecordingRow& row)
{
    const SqlValue recordedAt = opscolumns::date(row.recordedAt);
    const auto updated = db.run("UPDATE pending_recording SET mic_delay_seconds = ?, recorded_at = ? WHERE stem = ?",
                                {row.micDelaySeconds, recordedAt, row.stem});
    if (!updated) {
        return std::unexpected(updated.error());
    }
    if (*updated == 0) {
        const auto inserted
            = db.run("INSERT INTO pending_recording (stem, mic_delay_seconds, recorded_at) VALUES (?, ?, ?)",
                     {row.stem, row.micDelaySeconds, recordedAt});
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
    }
    return {};
}

std::expected<void, DatabaseError> save(Connection& db, const ProcessedRecordingRow& row)
{
    const SqlValue processedAt = opscolumns::date(row.processedAt);
    const auto updated
        = db.run("UPDATE processed_recording SET processed_at = ? WHERE path = ?", {processedAt, row.path});
    if (!updated) {
        return std::unexpected(updated.error());
    }
    if (*updated == 0) {
        const auto inserted
            = db.run("INSERT INTO processed_recording (path, processed_at) VALUES (?, ?)", {row.path, processedAt});
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
    }
    return {};
}

}  // namespace

std::expected<void, DatabaseError> OpsDatabase::recordPendingRecording(const std::string& stem, double micDelaySeconds,
                                                                       Timestamp now)
{
    return m_dbQueue->write([&](Connection& db) {
        return save(db, PendingRecordingRow{.stem = stem, .micDelaySeconds = micDelaySeconds, .recordedAt = now});
    });
}

std::expected<std::optional<double>, DatabaseError> OpsDatabase::pendingRecordingMicDelay(const std::string& stem)
{
    return m_dbQueue->read([&](Connection& db) -> std::expected<std::optional<double>, DatabaseError> {
        std::optional<double> delay;
        const auto read = db.query("SELECT mic_delay_seconds FROM pending_recording WHERE stem = ?", {stem},
                                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                                       const auto value = row.real("mic_delay_seconds");
                                       if (!value) {
                                           return std::unexpected(value.error());
                                       }
                                       delay = *value;
                                       return {};
                                   });
        if (!read) {
            return std::unexpected(read.error());
        }
        return delay;
    });
}

std::expected<void, DatabaseError> OpsDatabase::markRecordingProcessed(const std::string& path, Timestamp now)
{
    return m_dbQueue->write(
        [&](Connection& db) { return save(db, ProcessedRecordingRow{.path = path, .processedAt = now}); });
}

std::expected<void, DatabaseError> OpsDatabase::markRecordingsProcessed(std::span<const std::string> paths,
                                                                        Timestamp now)
{
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        for (const std::string& path : paths) {
            if (const auto saved = save(db, ProcessedRecordingRow{.path = path, .processedAt = now}); !saved) {
                return saved;
            }
        }
        return {};
    });
}

std::expected<void, DatabaseError> OpsDatabase::forgetProcessedRecording(const std::string& path)
{
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        if (const auto deleted = db.run("DELETE FROM processed_recording WHERE path = ?", {path}); !deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}

std::expected<std::set<std::string>, DatabaseError> OpsDatabase::processedRecordingPaths()
{
    return m_dbQueue->read([](Connection& db) -> std::expected<std::set<std::string>, DatabaseError> {
        std::set<std::string> paths;
        const auto read = db.query("SELECT path FROM processed_recording", {},
                                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                                       auto path = row.text("path");
                                       if (!path) {
                                           return std::unexpected(path.error());
                                       }
                                       paths.insert(std::move(*path));
                                       return {};
                                   });
        if (!read) {
            return std::unexpected(read.error());
        }
        return paths;
    });
}

std::expected<std::int64_t, DatabaseError> OpsDatabase::processedRecordingCount()
{
    return m_dbQueue->read([](Connection& db) -> std::expected<std::int64_t, DatabaseError> {
        const auto count = db.scalar("SELECT COUNT(*) FROM processed_recording");
        if (!count) {
            return std::unexpected(count.error());
        }
        const auto* value = *count ? std::get_if<std::int64_t>(&**count) : nullptr;
        return value ? *value : 0;
    });
}
