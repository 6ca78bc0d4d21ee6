#include "Ops/OpsDatabase.h"

#include "Ops/OpsColumns.h"

#include "Support/Database/DatabaseQueue.h"

namespace {

// Keeps the rows whose id is above the newest id less the limit. Ids only grow and nothing
// else deletes from these tables, so that is the newest rows up to the limit.
constexpr const char* trimJobEvents = "DELETE FROM job_event WHERE id <= (\n    SELECT MAX(id) - ? FROM job_event\n)";
constexpr const char* trimStageTimings
    = "DELETE FROM stage_timing WHERE id <= (\n    SELECT MAX(id) - ? FROM stage_timing\n)";

}  // namespace

std::expected<void, DatabaseError> OpsDatabase::appendJobEvent(const std::string& jobID, const std::string& event,
                                                               const std::optional<std::string>& fromState,
                                                               const std::string& toState, Timestamp occurredAt)
{
    const JobEventRow row{.id = std::nullopt,
                          .jobID = jobID,
                          .event = event,
                          .fromState = fromState,
                          .toState = toState,
                          .occurredAt = occurredAt};
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        const auto inserted = db.run(
            "INSERT INTO job_event (job_id, event, from_state, to_state, occurred_at) VALUES (?, ?, ?, ?, ?)",
            {row.jobID, row.event, opscolumns::text(row.fromState), row.toState, opscolumns::date(row.occurredAt)});
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
        if (const auto trimmed = db.run(trimJobEvents, {jobEventLimit}); !trimmed) {
            return std::unexpected(trimmed.error());
        }
        return {};
    });
}

std::expected<void, DatabaseError> OpsDatabase::appendStageTimings(std::span<const StageTimingEvent> events)
{
    if (events.empty()) {
        return {};
    }
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        auto insert = db.prepare(
            "INSERT INTO stage_timing (job_id, stage, wall_clock_seconds, audio_seconds, engine, diarizer_mode, "
            "occurred_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
        if (!insert) {
            return std::unexpected(insert.error());
        }
        for (const StageTimingEvent& event : events) {
            insert->reset();
            insert->bind(1, jsonenc::formatUuid(event.jobID))
                .bind(2, toString(event.stage))
                .bind(3, event.wallClockSeconds)
                .bind(4, event.audioSeconds)
                .bind(5, opscolumns::text(event.engine))
                .bind(6, opscolumns::text(event.diarizerMode))
                .bind(7, opscolumns::date(event.ts));
            if (const auto inserted = insert->run(); !inserted) {
                return inserted;
            }
        }
        if (const auto trimmed = db.run(trimStageTimings, {stageTimingLimit}); !trimmed) {
            return std::unexpected(trimmed.error());
        }
        return {};
    });
}

std::expected<std::vector<StageTimingEvent>, DatabaseError> OpsDatabase::stageTimings(Timestamp since)
{
    return m_dbQueue->read([&](Connection& db) -> std::expected<std::vector<StageTimingEvent>, DatabaseError> {
        std::vector<StageTimingEvent> events;
        const auto read
            = db.query("SELECT * FROM stage_timing WHERE occurred_at >= ? ORDER BY id", {opscolumns::date(since)},
                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                           opscolumns::Reader columns(row);
                           const std::string jobID = columns.text("job_id");
                           const std::string stage = columns.text("stage");
                           StageTimingEvent event{
                               .ts = columns.date("occurred_at"),
                               .jobID = {},
                               .stage = StageKind::transcribing,
                               .wallClockSeconds = columns.real("wall_clock_seconds"),
                               .audioSeconds = columns.real("audio_seconds"),
                               .engine = columns.optionalText("engine"),
                               .diarizerMode = columns.optionalText("diarizer_mode"),
                           };
                           if (columns.error()) {
                               return std::unexpected(*columns.error());
                           }
                           const auto uuid = jsonenc::parseUuid(jobID);
                           const auto kind = stageKindFromRawValue(stage);
                           if (!uuid || !kind) {
                               return {};  // a row another build wrote differently is left out, not fatal
                           }
                           event.jobID = *uuid;
                           event.stage = *kind;
                           events.push_back(std::move(event));
                           return {};
                       });
        if (!read) {
            return std::unexpected(read.error());
        }
        return events;
    });
}
