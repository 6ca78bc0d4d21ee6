#pragma once

#include "Ops/JobState.h"
#include "Ops/MeetingStage.h"
#include "Ops/OpsRows.h"

#include "Support/Database/DatabaseError.h"
#include "Support/Database/Migrator.h"
#include "Support/JsonEncoding.h"

#include <QUuid>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

class DatabaseQueue;

// Why the operations database file could not be used.
struct OpsDatabaseOpenError {
    enum class Kind {
        createFolder,  // the folder for the file could not be created
        database,  // the engine would not open, prepare or migrate the file
        archiveFromNewerVersion,  // refusal: the file records migrations this build lacks
    };
    Kind kind;
    int systemError = 0;  // createFolder: errno
    std::optional<DatabaseError> database;  // database: the engine's error

    std::string userMessage() const;
    // For logs: the kind and the engine's message, never file contents.
    std::string description() const;
    friend bool operator==(const OpsDatabaseOpenError&, const OpsDatabaseOpenError&) = default;
};

// What happened while opening at start-up, for the application state to record and show.
struct OpsDatabaseOpenReport {
    enum class Storage { onDisk, inMemory };
    Storage storage = Storage::onDisk;
    // Why the file as it was could not be used; absent after a plain open.
    std::optional<OpsDatabaseOpenError> failure;
    // Where a damaged file was moved (with its "-wal" and "-shm") before a fresh one was made.
    std::optional<std::filesystem::path> setAsidePath;

    friend bool operator==(const OpsDatabaseOpenReport&, const OpsDatabaseOpenReport&) = default;
};

// The pipeline's durable journal: the saved queue, stage states, job events, stage timings,
// finished jobs, pending and processed recordings and the deletion journal, in one plaintext
// SQLite file ("ops.sqlite"). Every operation runs on the one serial database queue, as one
// write transaction or one read, returns the database error unchanged and never logs.
// Shared by its users; the connection closes when the last one lets go.
class OpsDatabase final {
    struct Token {
        explicit Token() = default;
    };

public:
    using Timestamp = jsonenc::Timestamp;

    static constexpr std::int64_t jobEventLimit = 5000;
    static constexpr std::int64_t stageTimingLimit = 20000;

    // The file at `path`, else (logged) a fresh file after setting a damaged one aside, else a
    // private in-memory database. Never fails; stops the process only when even memory fails.
    static std::shared_ptr<OpsDatabase> openOrInMemory(const std::filesystem::path& path);
    // `now` names the set-aside copy of a damaged file.
    static std::shared_ptr<OpsDatabase> openOrInMemory(const std::filesystem::path& path, Timestamp now);

    // The file at `path` with WAL and secure delete, creating its folder; migrated, or refused
    // untouched when a newer build wrote it.
    [[nodiscard]] static std::expected<std::shared_ptr<OpsDatabase>, OpsDatabaseOpenError>
    open(const std::filesystem::path& path);
    // A private, empty in-memory database with the full schema.
    [[nodiscard]] static std::expected<std::shared_ptr<OpsDatabase>, OpsDatabaseOpenError> openInMemory();

    // The eleven schema migrations "v1" to "v11", in order.
    static Migrator migrator();

    OpsDatabase(Token, std::unique_ptr<DatabaseQueue> queue);
    ~OpsDatabase();
    OpsDatabase(const OpsDatabase&) = delete;
    OpsDatabase& operator=(const OpsDatabase&) = delete;

    DatabaseQueue& dbQueue() const noexcept { return *m_dbQueue; }
    const OpsDatabaseOpenReport& openReport() const noexcept { return m_openReport; }

    // --- Queue jobs ----------------------------------------------------------------------------
    // Replaces the saved queue with exactly these rows; on failure the previous one stays.
    [[nodiscard]] std::expected<void, DatabaseError> replaceQueue(std::span<const QueueJobRow> rows);
    // Every row by ascending position; any undecodable row fails the whole read.
    [[nodiscard]] std::expected<std::vector<QueueJobRow>, DatabaseError> queueJobs();

    // --- Stage state ---------------------------------------------------------------------------
    [[nodiscard]] std::expected<void, DatabaseError> markStageRunning(const std::string& opsKey, MeetingStage stage,
                                                                      const QUuid& session, Timestamp now);
    [[nodiscard]] std::expected<void, DatabaseError> markStageFailed(const std::string& opsKey, MeetingStage stage,
                                                                     MeetingStageFailure failure, Timestamp now);
    // The stage waits on the user; no session, so no later run reads it as interrupted.
    [[nodiscard]] std::expected<void, DatabaseError> markStageWaiting(const std::string& opsKey, MeetingStage stage,
                                                                      Timestamp now);
    // Makes `row` the key's only row.
    [[nodiscard]] std::expected<void, DatabaseError> replaceStageState(const StageStateRow& row);
    // Returns how many rows were removed.
    [[nodiscard]] std::expected<int, DatabaseError> clearStageStates(const std::string& opsKey);
    // Removes the key's stage left running by another process (this run's rows stay); returns the count.
    [[nodiscard]] std::expected<int, DatabaseError> clearStagesRunningElsewhere(const std::string& opsKey,
                                                                               const QUuid& session);
    [[nodiscard]] std::expected<std::map<std::string, std::map<MeetingStage, MeetingStageRuntime>>, DatabaseError>
    stageRuntimeByMeeting();
    // Keys failed as "interrupted", earliest first, each once.
    [[nodiscard]] std::expected<std::vector<std::string>, DatabaseError> interruptedOpsKeys();
    // Stages left running by another process become failed/"interrupted"; returns the count.
    // Waiting rows are not running and stay as they are.
    [[nodiscard]] std::expected<int, DatabaseError> reconcileInterruptedStages(const QUuid& session, Timestamp now);

    // --- Job events and stage timings ----------------------------------------------------------
    // Appends one event and keeps the newest jobEventLimit rows.
    [[nodiscard]] std::expected<void, DatabaseError> appendJobEvent(const std::string& jobID, const std::string& event,
                                                                    const std::optional<std::string>& fromState,
                                                                    const std::string& toState, Timestamp occurredAt);
    // Appends the batch whole or not at all and keeps the newest stageTimingLimit rows.
    [[nodiscard]] std::expected<void, DatabaseError> appendStageTimings(std::span<const StageTimingEvent> events);
    // Timings that finished at or after `since`, oldest first; unreadable ids or stages are skipped.
    [[nodiscard]] std::expected<std::vector<StageTimingEvent>, DatabaseError> stageTimings(Timestamp since);

    // --- Terminal jobs -------------------------------------------------------------------------
    // Saves the row by job id, then keeps only the `cap` newest rows (a negative cap keeps all).
    [[nodiscard]] std::expected<void, DatabaseError> recordTerminalJob(const TerminalJobRow& row, std::int64_t cap);
    // Oldest first.
    [[nodiscard]] std::expected<std::vector<TerminalJobRow>, DatabaseError> terminalJobs();

    // --- Pending and processed recordings ------------------------------------------------------
    [[nodiscard]] std::expected<void, DatabaseError> recordPendingRecording(const std::string& stem,
                                                                            double micDelaySeconds, Timestamp now);
    [[nodiscard]] std::expected<std::optional<double>, DatabaseError> pendingRecordingMicDelay(const std::string& stem);
    [[nodiscard]] std::expected<void, DatabaseError> markRecordingProcessed(const std::string& path, Timestamp now);
    // All paths in one transaction, each with the same time.
    [[nodiscard]] std::expected<void, DatabaseError> markRecordingsProcessed(std::span<const std::string> paths,
                                                                             Timestamp now);
    [[nodiscard]] std::expected<void, DatabaseError> forgetProcessedRecording(const std::string& path);
    [[nodiscard]] std::expected<std::set<std::string>, DatabaseError> processedRecordingPaths();
    [[nodiscard]] std::expected<std::int64_t, DatabaseError> processedRecordingCount();

    // --- Deletion journal ----------------------------------------------------------------------
    // Puts each path on the list afresh (0 attempts, no error, `now`).
    [[nodiscard]] std::expected<void, DatabaseError> armDeletion(const std::string& opsKey,
                                                                 std::span<const std::string> paths, Timestamp now);
    // Oldest first, then by path.
    [[nodiscard]] std::expected<std::vector<PendingDeletion>, DatabaseError> pendingDeletions();
    [[nodiscard]] std::expected<void, DatabaseError> settleDeletion(const std::string& opsKey, const std::string& path);
    [[nodiscard]] std::expected<void, DatabaseError>
    recordDeletionFailure(const std::string& opsKey, const std::string& path, const std::string& error);
    [[nodiscard]] std::expected<void, DatabaseError> abandonDeletion(const std::string& opsKey);

private:
    static std::expected<void, OpsDatabaseOpenError> migrateOrRefuse(DatabaseQueue& queue);

    std::unique_ptr<DatabaseQueue> m_dbQueue;
    OpsDatabaseOpenReport m_openReport;
};
