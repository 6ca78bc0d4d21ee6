#include "Ops/OpsDatabase.h"

#include "Ops/OpsColumns.h"

#include "Support/Database/DatabaseQueue.h"

#include <algorithm>

namespace {

constexpr const char* running = "running";
constexpr const char* failed = "failed";
constexpr const char* waiting = "waiting";

std::expected<void, DatabaseError> replaceStageStateIn(Connection& db, const StageStateRow& row)
{
    if (const auto cleared = db.run("DELETE FROM stage_state WHERE ops_key = ?", {row.opsKey}); !cleared) {
        return std::unexpected(cleared.error());
    }
    const auto inserted = db.run(
        "INSERT INTO stage_state (ops_key, stage, state, error_code, session_id, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        {row.opsKey, row.stage, row.state, opscolumns::text(row.errorCode), opscolumns::text(row.sessionID),
         opscolumns::date(row.updatedAt)});
    if (!inserted) {
        return std::unexpected(inserted.error());
    }
    return {};
}

}  // namespace

std::expected<void, DatabaseError> OpsDatabase::markStageRunning(const std::string& opsKey, MeetingStage stage,
                                                                 const QUuid& session, Timestamp now)
{
    return replaceStageState(StageStateRow{
        .opsKey = opsKey,
        .stage = std::string(toString(stage)),
        .state = running,
        .errorCode = std::nullopt,
        .sessionID = jsonenc::formatUuid(session),
        .updatedAt = now,
    });
}

std::expected<void, DatabaseError> OpsDatabase::markStageFailed(const std::string& opsKey, MeetingStage stage,
                                                                MeetingStageFailure failure, Timestamp now)
{
    return replaceStageState(StageStateRow{
        .opsKey = opsKey,
        .stage = std::string(toString(stage)),
        .state = failed,
        .errorCode = std::string(toString(failure)),
        .sessionID = std::nullopt,
        .updatedAt = now,
    });
}

std::expected<void, DatabaseError> OpsDatabase::markStageWaiting(const std::string& opsKey, MeetingStage stage,
                                                                 Timestamp now)
{
    return replaceStageState(StageStateRow{
        .opsKey = opsKey,
        .stage = std::string(toString(stage)),
        .state = waiting,
        .errorCode = std::nullopt,
        .sessionID = std::nullopt,
        .updatedAt = now,
    });
}

std::expected<void, DatabaseError> OpsDatabase::replaceStageState(const StageStateRow& row)
{
    return m_dbQueue->write([&](Connection& db) { return replaceStageStateIn(db, row); });
}

std::expected<int, DatabaseError> OpsDatabase::clearStageStates(const std::string& opsKey)
{
    return m_dbQueue->write(
        [&](Connection& db) { return db.run("DELETE FROM stage_state WHERE ops_key = ?", {opsKey}); });
}

std::expected<int, DatabaseError> OpsDatabase::clearStagesRunningElsewhere(const std::string& opsKey,
                                                                          const QUuid& session)
{
    return m_dbQueue->write([&](Connection& db) {
        return db.run("DELETE FROM stage_state WHERE ops_key = ? AND state = 'running' AND session_id <> ?",
                      {opsKey, jsonenc::formatUuid(session)});
    });
}

std::expected<std::map<std::string, std::map<MeetingStage, MeetingStageRuntime>>, DatabaseError>
OpsDatabase::stageRuntimeByMeeting()
{
    using Result = std::map<std::string, std::map<MeetingStage, MeetingStageRuntime>>;
    return m_dbQueue->read([](Connection& db) -> std::expected<Result, DatabaseError> {
        Result byKey;
        const auto read
            = db.query("SELECT ops_key, stage, state, error_code FROM stage_state", {},
                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                           opscolumns::Reader columns(row);
                           const std::string opsKey = columns.text("ops_key");
                           const std::string stageText = columns.text("stage");
                           const std::string state = columns.text("state");
                           const std::optional<std::string> errorCode = columns.optionalText("error_code");
                           if (columns.error()) {
                               return std::unexpected(*columns.error());
                           }
                           auto& stages = byKey[opsKey];  // present even when every row of the key is skipped
                           const auto stage = meetingStageFromRawValue(stageText);
                           if (!stage) {
                               return {};
                           }
                           // A waiting stage has no runtime of its own: the job's state says it waits.
                           if (state == running) {
                               stages.insert_or_assign(*stage, MeetingStageRuntime::running());
                           } else if (state == failed) {
                               const auto failure
                                   = errorCode ? meetingStageFailureFromRawValue(*errorCode) : std::nullopt;
                               stages.insert_or_assign(
                                   *stage, MeetingStageRuntime::failed(failure.value_or(MeetingStageFailure::unknown)));
                           }
                           return {};
                       });
        if (!read) {
            return std::unexpected(read.error());
        }
        return byKey;
    });
}

std::expected<std::vector<std::string>, DatabaseError> OpsDatabase::interruptedOpsKeys()
{
    return m_dbQueue->read([](Connection& db) -> std::expected<std::vector<std::string>, DatabaseError> {
        std::vector<std::string> keys;
        const auto read = db.query(
            "SELECT ops_key FROM stage_state WHERE state = 'failed' AND error_code = 'interrupted' ORDER BY updated_at",
            {}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                auto key = row.text("ops_key");
                if (!key) {
                    return std::unexpected(key.error());
                }
                if (std::ranges::find(keys, *key) == keys.end()) {
                    keys.push_back(std::move(*key));
                }
                return {};
            });
        if (!read) {
            return std::unexpected(read.error());
        }
        return keys;
    });
}

std::expected<int, DatabaseError> OpsDatabase::reconcileInterruptedStages(const QUuid& session, Timestamp now)
{
    // A NULL session_id never compares unequal, so such rows stay as they are.
    return m_dbQueue->write([&](Connection& db) {
        return db.run("UPDATE stage_state SET state = 'failed', error_code = 'interrupted', session_id = NULL, "
                      "updated_at = ? WHERE state = 'running' AND session_id <> ?",
                      {opscolumns::date(now), jsonenc::formatUuid(session)});
    });
}
