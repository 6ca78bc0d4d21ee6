#include "Ops/OpsDatabase.h"

#include "Ops/OpsColumns.h"

#include "Support/Database/DatabaseQueue.h"

namespace {

// Newest first is recorded_at descending, ties broken by the greater job id.
constexpr const char* trimTerminalJobs
    = "DELETE FROM terminal_job WHERE job_id NOT IN (\n"
      "    SELECT job_id FROM terminal_job ORDER BY recorded_at DESC, job_id DESC LIMIT ?\n"
      ")";

}  // namespace

std::expected<void, DatabaseError> OpsDatabase::recordTerminalJob(const TerminalJobRow& row, std::int64_t cap)
{
    return m_dbQueue->write([&](Connection& db) -> std::expected<void, DatabaseError> {
        const SqlValue state = std::string(toString(row.state));
        const SqlValue transcriptPath = opscolumns::text(row.transcriptPath);
        const SqlValue protocolPath = opscolumns::text(row.protocolPath);
        const SqlValue error = opscolumns::text(row.error);
        const SqlValue warnings = opscolumns::stringList(row.warnings);
        const SqlValue recordedAt = opscolumns::date(row.recordedAt);
        const auto updated = db.run("UPDATE terminal_job SET state = ?, transcript_path = ?, protocol_path = ?, "
                                    "error = ?, warnings = ?, recorded_at = ? WHERE job_id = ?",
                                    {state, transcriptPath, protocolPath, error, warnings, recordedAt, row.jobID});
        if (!updated) {
            return std::unexpected(updated.error());
        }
        if (*updated == 0) {
            const auto inserted = db.run("INSERT INTO terminal_job (job_id, state, transcript_path, protocol_path, "
                                         "error, warnings, recorded_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                         {row.jobID, state, transcriptPath, protocolPath, error, warnings, recordedAt});
            if (!inserted) {
                return std::unexpected(inserted.error());
            }
        }
        if (const auto trimmed = db.run(trimTerminalJobs, {cap}); !trimmed) {
            return std::unexpected(trimmed.error());
        }
        return {};
    });
}

std::expected<std::vector<TerminalJobRow>, DatabaseError> OpsDatabase::terminalJobs()
{
    return m_dbQueue->read([](Connection& db) -> std::expected<std::vector<TerminalJobRow>, DatabaseError> {
        std::vector<TerminalJobRow> jobs;
        const auto read = db.query("SELECT * FROM terminal_job ORDER BY recorded_at, job_id", {},
                                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                                       opscolumns::Reader columns(row);
                                       TerminalJobRow job{
                                           .jobID = columns.text("job_id"),
                                           .state = columns.rawValue("state", jobStateFromRawValue),
                                           .transcriptPath = columns.optionalText("transcript_path"),
                                           .protocolPath = columns.optionalText("protocol_path"),
                                           .error = columns.optionalText("error"),
                                           .warnings = columns.stringList("warnings"),
                                           .recordedAt = columns.date("recorded_at"),
                                       };
                                       if (columns.error()) {
                                           return std::unexpected(*columns.error());
                                       }
                                       jobs.push_back(std::move(job));
                                       return {};
                                   });
        if (!read) {
            return std::unexpected(read.error());
        }
        return jobs;
    });
}
