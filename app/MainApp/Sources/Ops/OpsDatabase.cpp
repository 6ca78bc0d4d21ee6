#include "Ops/OpsDatabase.h"

#include "Support/Database/DatabaseFiles.h"

#include "Ops/OpsDatabaseRecovery.h"

#include "Support/Database/DatabaseQueue.h"
#include "Support/FileSystem.h"
#include "Support/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

TALLYHOLLOW_LOG(lcOpsDatabase, "OpsDatabase")

// The whole schema of the file. Each migration is one script; the statements are part of the
// file format and must not change once shipped.
constexpr const char* v1 = R"sql(
CREATE TABLE processed_recording (
    path TEXT PRIMARY KEY NOT NULL,
    processed_at TEXT NOT NULL
);
)sql";

constexpr const char* v2 = R"sql(
CREATE TABLE job_event (
    id INTEGER PRIMARY KEY,
    job_id TEXT NOT NULL,
    event TEXT NOT NULL,
    from_state TEXT,
    to_state TEXT NOT NULL,
    occurred_at TEXT NOT NULL
);
CREATE INDEX job_event_job_idx ON job_event(job_id);
)sql";

constexpr const char* v3 = R"sql(
CREATE TABLE queue_job (
    job_id TEXT PRIMARY KEY NOT NULL,
    position INTEGER NOT NULL,
    state TEXT NOT NULL,
    mix_path TEXT,
    app_path TEXT,
    mic_path TEXT,
    mic_delay_seconds REAL NOT NULL,
    enqueued_at TEXT NOT NULL,
    meeting_start_time TEXT,
    error TEXT,
    warnings TEXT NOT NULL,
    transcript_path TEXT,
    protocol_path TEXT,
    naming_slug TEXT,
    used_diarizer_mode TEXT,
    auto_skip_naming INTEGER
);
)sql";

constexpr const char* v4 = R"sql(
CREATE TABLE stage_timing (
    id INTEGER PRIMARY KEY,
    job_id TEXT NOT NULL,
    stage TEXT NOT NULL,
    wall_clock_seconds REAL NOT NULL,
    audio_seconds REAL NOT NULL,
    engine TEXT,
    diarizer_mode TEXT,
    occurred_at TEXT NOT NULL
);
CREATE INDEX stage_timing_occurred_idx ON stage_timing(occurred_at);
)sql";

constexpr const char* v5 = R"sql(
CREATE TABLE terminal_job (
    job_id TEXT PRIMARY KEY NOT NULL,
    state TEXT NOT NULL,
    transcript_path TEXT,
    protocol_path TEXT,
    error TEXT,
    warnings TEXT NOT NULL,
    recorded_at TEXT NOT NULL
);
CREATE INDEX terminal_job_recorded_idx ON terminal_job(recorded_at);
)sql";

constexpr const char* v6 = R"sql(
CREATE TABLE pending_recording (
    stem TEXT PRIMARY KEY NOT NULL,
    mic_delay_seconds REAL NOT NULL,
    recorded_at TEXT NOT NULL
);
)sql";

constexpr const char* v7 = R"sql(
CREATE TABLE stage_state (
    meeting_id TEXT NOT NULL,
    stage TEXT NOT NULL,
    state TEXT NOT NULL,
    error_code TEXT,
    session_id TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (meeting_id, stage)
);
)sql";

// v8 and v9 discard every stage state: the key changed meaning each time.
constexpr const char* v8 = R"sql(
DROP TABLE stage_state;
CREATE TABLE stage_state (
    meeting_slug TEXT NOT NULL,
    stage TEXT NOT NULL,
    state TEXT NOT NULL,
    error_code TEXT,
    session_id TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (meeting_slug, stage)
);
)sql";

constexpr const char* v9 = R"sql(
DROP TABLE stage_state;
CREATE TABLE stage_state (
    ops_key TEXT NOT NULL,
    stage TEXT NOT NULL,
    state TEXT NOT NULL,
    error_code TEXT,
    session_id TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (ops_key, stage)
);
ALTER TABLE queue_job RENAME COLUMN naming_slug TO ops_key;
UPDATE queue_job SET ops_key = NULL;
)sql";

constexpr const char* v10 = R"sql(
CREATE TABLE deletion_journal (
    ops_key TEXT NOT NULL,
    path TEXT NOT NULL,
    created_at TEXT NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    PRIMARY KEY (ops_key, path)
);
)sql";

constexpr const char* v11 = R"sql(
ALTER TABLE queue_job ADD COLUMN source_is_user_file INTEGER;
ALTER TABLE queue_job ADD COLUMN delete_originals INTEGER;
)sql";

Migration script(std::string identifier, const char* sql)
{
    return Migration{std::move(identifier), [sql](Connection& connection) { return connection.execute(sql); }};
}

OpsDatabaseOpenError databaseError(DatabaseError error)
{
    return OpsDatabaseOpenError{OpsDatabaseOpenError::Kind::database, 0, std::move(error)};
}

}  // namespace

std::string OpsDatabaseOpenError::userMessage() const
{
    switch (kind) {
    case Kind::createFolder:
        return "The folder for the processing journal couldn't be created.";
    case Kind::database:
        return "The processing journal couldn't be opened.";
    case Kind::archiveFromNewerVersion:
        return "The processing journal was written by a newer version of Tallyhollow.";
    }
    return {};
}

std::string OpsDatabaseOpenError::description() const
{
    switch (kind) {
    case Kind::createFolder:
        return "create_folder errno=" + std::to_string(systemError) + " (" + std::strerror(systemError) + ")";
    case Kind::database:
        return database ? "database code=" + std::to_string(database->sqliteCode) + " (" + database->detail + ")"
                        : "database";
    case Kind::archiveFromNewerVersion:
        return "archive_from_newer_version";
    }
    return {};
}

OpsDatabase::OpsDatabase(Token, std::unique_ptr<DatabaseQueue> queue)
    : m_dbQueue(std::move(queue))
{
}

OpsDatabase::~OpsDatabase() = default;

Migrator OpsDatabase::migrator()
{
    return Migrator({
        script("v1", v1),
        script("v2", v2),
        script("v3", v3),
        script("v4", v4),
        script("v5", v5),
        script("v6", v6),
        script("v7", v7),
        script("v8", v8),
        script("v9", v9),
        script("v10", v10),
        script("v11", v11),
    });
}

std::expected<void, OpsDatabaseOpenError> OpsDatabase::migrateOrRefuse(DatabaseQueue& queue)
{
    const Migrator migrations = migrator();
    const auto superseded = queue.read([&](Connection& connection) { return migrations.isSuperseded(connection); });
    if (!superseded) {
        return std::unexpected(databaseError(superseded.error()));
    }
    if (*superseded) {
        return std::unexpected(
            OpsDatabaseOpenError{OpsDatabaseOpenError::Kind::archiveFromNewerVersion, 0, std::nullopt});
    }
    const auto migrated = queue.withConnection([&](Connection& connection) { return migrations.migrate(connection); });
    if (!migrated) {
        return std::unexpected(databaseError(migrated.error()));
    }
    return {};
}

std::expected<std::shared_ptr<OpsDatabase>, OpsDatabaseOpenError> OpsDatabase::open(const std::filesystem::path& path)
{
    if (const auto folder = path.parent_path(); !folder.empty()) {
        if (const auto created = ensurePrivateFolder(folder); !created) {
            return std::unexpected(OpsDatabaseOpenError{OpsDatabaseOpenError::Kind::createFolder,
                                                        created.error().systemError, std::nullopt});
        }
    }
    dbfiles::createOwnerOnlyIfMissing(path);
    const auto prepare = [](Connection& connection) -> std::expected<void, DatabaseError> {
        // Until the file has proved usable, closing must not fold a WAL into it or delete the
        // WAL: a file that fails is set aside or kept for a newer build exactly as found.
        if (const auto kept = connection.setCheckpointOnClose(false); !kept) {
            return kept;
        }
        if (const auto wal = connection.execute("PRAGMA journal_mode = WAL"); !wal) {
            return wal;
        }
        return connection.execute("PRAGMA secure_delete = ON");
    };
    auto queue = DatabaseQueue::open(path.string(), prepare, "ops.database");
    if (!queue) {
        return std::unexpected(databaseError(queue.error()));
    }
    if (const auto migrated = migrateOrRefuse(**queue); !migrated) {
        return std::unexpected(migrated.error());
    }
    // Failing here only leaves the WAL beside the file after exit, which the next open replays.
    (void)(*queue)->withConnection([](Connection& connection) { return connection.setCheckpointOnClose(true); });
    dbfiles::restrictToOwner(path);
    return std::make_shared<OpsDatabase>(Token{}, std::move(*queue));
}

std::expected<std::shared_ptr<OpsDatabase>, OpsDatabaseOpenError> OpsDatabase::openInMemory()
{
    auto queue = DatabaseQueue::open("", nullptr, "ops.database");
    if (!queue) {
        return std::unexpected(databaseError(queue.error()));
    }
    // A fresh database cannot hold a newer build's migrations, so there is nothing to refuse.
    const Migrator migrations = migrator();
    const auto migrated
        = (*queue)->withConnection([&](Connection& connection) { return migrations.migrate(connection); });
    if (!migrated) {
        return std::unexpected(databaseError(migrated.error()));
    }
    return std::make_shared<OpsDatabase>(Token{}, std::move(*queue));
}

std::shared_ptr<OpsDatabase> OpsDatabase::openOrInMemory(const std::filesystem::path& path)
{
    return openOrInMemory(path, std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
}

std::shared_ptr<OpsDatabase> OpsDatabase::openOrInMemory(const std::filesystem::path& path, Timestamp now)
{
    std::error_code ignored;
    const bool fileExisted = std::filesystem::is_regular_file(path, ignored);
    auto opened = open(path);
    if (opened) {
        return std::move(*opened);
    }
    OpsDatabaseOpenReport report{
        .storage = OpsDatabaseOpenReport::Storage::onDisk, .failure = opened.error(), .setAsidePath = std::nullopt};
    qCCritical(lcOpsDatabase).noquote()
        << logging::Line("ops_db_open_error").field("path", path.string()).field("error", opened.error().description());

    if (fileExisted && OpsDatabaseRecovery::setsAside(opened.error())) {
        const auto moved = OpsDatabaseRecovery::setAside(path, now);
        if (moved) {
            report.setAsidePath = *moved;
            qCCritical(lcOpsDatabase).noquote() << logging::Line("ops_db_set_aside")
                                                       .field("path", path.string())
                                                       .field("moved_to", moved->string())
                                                       .note("— starting a fresh database");
            auto fresh = open(path);
            if (fresh) {
                (*fresh)->m_openReport = std::move(report);
                return std::move(*fresh);
            }
            qCCritical(lcOpsDatabase).noquote() << logging::Line("ops_db_open_error")
                                                       .field("path", path.string())
                                                       .field("error", fresh.error().description());
        } else {
            qCCritical(lcOpsDatabase).noquote() << logging::Line("ops_db_set_aside_failed")
                                                       .field("path", moved.error().path.string())
                                                       .field("errno", moved.error().systemError);
        }
    }

    qCCritical(lcOpsDatabase).noquote()
        << logging::Line("ops_db_open_failed").field("path", path.string()).note("— falling back to in-memory");
    auto memory = openInMemory();
    if (!memory) {
        qFatal("Unable to open ops database (on-disk and in-memory both failed)");
    }
    report.storage = OpsDatabaseOpenReport::Storage::inMemory;
    (*memory)->m_openReport = std::move(report);
    return std::move(*memory);
}
