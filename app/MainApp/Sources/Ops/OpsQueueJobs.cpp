#include "Ops/OpsDatabase.h"

#include "Ops/OpsColumns.h"

#include "Support/Database/DatabaseQueue.h"

namespace {

constexpr const char* insertQueueJob
    = "INSERT INTO queue_job (job_id, position, state, mix_path, app_path, mic_path, mic_delay_seconds, enqueued_at, "
      "meeting_start_time, error, warnings, transcript_path, protocol_path, ops_key, used_diarizer_mode, "
      "auto_skip_naming, source_is_user_file, delete_originals) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::expected<QueueJobRow, DatabaseError> decodeQueueJob(const Row& row)
{
    opscolumns::Reader read(row);
    QueueJobRow job{
        .jobID = read.text("job_id"),
        .position = read.int64("position"),
        .state = read.rawValue("state", jobStateFromRawValue),
        .mixPath = read.optionalText("mix_path"),
        .appPath = read.optionalText("app_path"),
        .micPath = read.optionalText("mic_path"),
        .micDelaySeconds = read.real("mic_delay_seconds"),
        .enqueuedAt = read.date("enqueued_at"),
        .meetingStartTime = read.optionalDate("meeting_start_time"),
        .error = read.optionalText("error"),
        .warnings = read.stringList("warnings"),
        .transcriptPath = read.optionalText("transcript_path"),
        .protocolPath = read.optionalText("protocol_path"),
        .opsKey = read.optionalText("ops_key"),
        .usedDiarizerMode = read.optionalText("used_diarizer_mode"),
        .autoSkipNaming = read.optionalFlag("auto_skip_naming"),
        .sourceIsUserFile = read.optionalFlag("source_is_user_file"),
        .deleteOriginals = read.optionalFlag("delete_originals"),
    };
    if (read.error()) {
        return std::unexpected(*read.error());
    }
    return job;
}

}  // namespace

std::expected<void, DatabaseError> OpsDatabase::replaceQueue(std::span<const QueueJobRow> rows)
{
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        if (const auto cleared = db.run("DELETE FROM queue_job"); !cleared) {
            return std::unexpected(cleared.error());
        }
        auto insert = db.prepare(insertQueueJob);
        if (!insert) {
            return std::unexpected(insert.error());
        }
        for (const QueueJobRow& job : rows) {
            insert->reset();
            insert->bind(1, job.jobID)
                .bind(2, job.position)
                .bind(3, toString(job.state))
                .bind(4, opscolumns::text(job.mixPath))
                .bind(5, opscolumns::text(job.appPath))
                .bind(6, opscolumns::text(job.micPath))
                .bind(7, job.micDelaySeconds)
                .bind(8, opscolumns::date(job.enqueuedAt))
                .bind(9, opscolumns::date(job.meetingStartTime))
                .bind(10, opscolumns::text(job.error))
                .bind(11, opscolumns::stringList(job.warnings))
                .bind(12, opscolumns::text(job.transcriptPath))
                .bind(13, opscolumns::text(job.protocolPath))
                .bind(14, opscolumns::text(job.opsKey))
                .bind(15, opscolumns::text(job.usedDiarizerMode))
                .bind(16, opscolumns::flag(job.autoSkipNaming))
                .bind(17, opscolumns::flag(job.sourceIsUserFile))
                .bind(18, opscolumns::flag(job.deleteOriginals));
            if (const auto inserted = insert->run(); !inserted) {
                return inserted;
            }
        }
        return {};
    });
}

std::expected<std::vector<QueueJobRow>, DatabaseError> OpsDatabase::queueJobs()
{
    return m_dbQueue->read([](Connection& db) -> std::expected<std::vector<QueueJobRow>, DatabaseError> {
        std::vector<QueueJobRow> jobs;
        const auto read = db.query("SELECT * FROM queue_job ORDER BY position", {},
                                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                                       auto job = decodeQueueJob(row);
                                       if (!job) {
                                           return std::unexpected(job.error());
                                       }
                                       jobs.push_back(std::move(*job));
                                       return {};
                                   });
        if (!read) {
            return std::unexpected(read.error());
        }
        return jobs;
    });
}
