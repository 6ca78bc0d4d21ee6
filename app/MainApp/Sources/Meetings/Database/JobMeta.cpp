// Titles, application names, workspaces and capture evidence of queued jobs, and titles of
// finished ones, keyed by job id. The operations database's queue tables carry none of them.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Support/Logging.h"

namespace {

TALLYHOLLOW_LOG(jobMetaLog, "MeetingsDatabase")

using VoidResult = std::expected<void, MeetingsDatabaseError>;

}  // namespace

VoidResult MeetingsDatabase::replaceJobMeta(std::span<const JobMetaRow> rows)
{
    int danglingWorkspaces = 0;
    const auto written = m_dbQueue->write([&](Connection& connection) -> VoidResult {
        danglingWorkspaces = 0;
        const auto stored = meetingqueries::records<JobMetaRow>(connection, "SELECT * FROM job_meta");
        if (!stored) {
            return std::unexpected(stored.error());
        }
        std::map<std::string, std::string> storedWorkspaces;
        std::map<std::string, std::string> storedEvidence;
        for (const JobMetaRow& row : *stored) {
            if (row.workspaceID) {
                storedWorkspaces.insert_or_assign(row.jobID, *row.workspaceID);
            }
            if (row.captureEvidenceJSON) {
                storedEvidence.insert_or_assign(row.jobID, *row.captureEvidenceJSON);
            }
        }
        const auto workspaces = meetingqueries::textSet(connection, "SELECT id FROM workspace");
        if (!workspaces) {
            return std::unexpected(workspaces.error());
        }
        if (const auto cleared = connection.run("DELETE FROM job_meta"); !cleared) {
            return std::unexpected(cleared.error());
        }
        for (JobMetaRow row : rows) {
            if (!row.workspaceID) {
                if (const auto it = storedWorkspaces.find(row.jobID); it != storedWorkspaces.end()) {
                    row.workspaceID = it->second;
                }
            }
            if (!row.captureEvidenceJSON) {
                if (const auto it = storedEvidence.find(row.jobID); it != storedEvidence.end()) {
                    row.captureEvidenceJSON = it->second;
                }
            }
            // A job whose workspace was removed while it waited would fail the foreign key and
            // with it every other job's row: it is saved without the workspace instead.
            if (row.workspaceID && !workspaces->contains(*row.workspaceID)) {
                row.workspaceID.reset();
                ++danglingWorkspaces;
            }
            if (const auto inserted = row.insert(connection); !inserted) {
                return std::unexpected(inserted.error());
            }
        }
        return {};
    });
    if (written && danglingWorkspaces > 0) {
        qCWarning(jobMetaLog).noquote()
            << logging::Line("job_meta_workspace_missing").field("jobs", danglingWorkspaces);
    }
    return written;
}

std::expected<std::map<std::string, JobMetaRow>, MeetingsDatabaseError> MeetingsDatabase::jobMeta()
{
    return m_dbQueue->read(
        [](Connection& connection) -> std::expected<std::map<std::string, JobMetaRow>, MeetingsDatabaseError> {
            const auto rows = meetingqueries::records<JobMetaRow>(connection, "SELECT * FROM job_meta");
            if (!rows) {
                return std::unexpected(rows.error());
            }
            std::map<std::string, JobMetaRow> byJob;
            for (const JobMetaRow& row : *rows) {
                byJob.insert_or_assign(row.jobID, row);
            }
            return byJob;
        });
}

VoidResult MeetingsDatabase::recordTerminalJobMeta(const TerminalJobMetaRow& row, const std::set<std::string>& keeping)
{
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        if (const auto saved = row.save(connection); !saved) {
            return std::unexpected(saved.error());
        }
        std::set<std::string> kept = keeping;
        kept.insert(row.jobID);
        const auto stored = meetingqueries::textSet(connection, "SELECT job_id FROM terminal_job_meta");
        if (!stored) {
            return std::unexpected(stored.error());
        }
        for (const std::string& jobID : *stored) {
            if (kept.contains(jobID)) {
                continue;
            }
            if (const auto deleted = connection.run("DELETE FROM terminal_job_meta WHERE job_id = ?", {jobID}); !deleted) {
                return std::unexpected(deleted.error());
            }
        }
        return {};
    });
}

std::expected<std::map<std::string, std::string>, MeetingsDatabaseError> MeetingsDatabase::terminalJobTitles()
{
    return m_dbQueue->read(
        [](Connection& connection) -> std::expected<std::map<std::string, std::string>, MeetingsDatabaseError> {
            std::map<std::string, std::string> titles;
            const auto read = connection.query("SELECT job_id, title FROM terminal_job_meta", {},
                                               [&](const Row& row) -> std::expected<void, DatabaseError> {
                                                   auto jobID = row.text("job_id");
                                                   auto title = row.text("title");
                                                   if (!jobID) {
                                                       return std::unexpected(jobID.error());
                                                   }
                                                   if (!title) {
                                                       return std::unexpected(title.error());
                                                   }
                                                   titles.insert_or_assign(std::move(*jobID), std::move(*title));
                                                   return {};
                                               });
            if (!read) {
                return std::unexpected(read.error());
            }
            return titles;
        });
}
