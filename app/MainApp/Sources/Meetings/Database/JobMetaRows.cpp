#include "Meetings/Database/JobMetaRows.h"

#include "Meetings/Database/RowCoding.h"

std::expected<JobMetaRow, DatabaseError> JobMetaRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    JobMetaRow meta;
    meta.jobID = r.text("job_id");
    meta.title = r.text("title");
    meta.appName = r.text("app_name");
    meta.workspaceID = r.optionalText("workspace_id");
    meta.captureEvidenceJSON = r.optionalText("capture_evidence_json");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return meta;
}

std::expected<void, DatabaseError> JobMetaRow::insert(Connection& connection) const
{
    auto statement = connection.prepare(
        "INSERT INTO job_meta (job_id, title, app_name, workspace_id, capture_evidence_json) VALUES (?, ?, ?, ?, ?)");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(1, jobID).bind(2, title).bind(3, appName).bind(4, workspaceID).bind(5, captureEvidenceJSON);
    return statement->run();
}

std::expected<void, DatabaseError> TerminalJobMetaRow::save(Connection& connection) const
{
    const auto updated = connection.run("UPDATE terminal_job_meta SET title = ? WHERE job_id = ?", {title, jobID});
    if (!updated) {
        return std::unexpected(updated.error());
    }
    if (*updated > 0) {
        return {};
    }
    const auto inserted = connection.run("INSERT INTO terminal_job_meta (job_id, title) VALUES (?, ?)", {jobID, title});
    if (!inserted) {
        return std::unexpected(inserted.error());
    }
    return {};
}

std::expected<void, DatabaseError> AudioTransferIntent::save(Connection& connection) const
{
    const SqlValue destination = destinationID ? SqlValue {*destinationID} : SqlValue {SqlNull {}};
    const auto updated = connection.run(
        "UPDATE audio_transfer SET destination_id = ? WHERE meeting_id = ? AND kind = ? AND rel_path = ? AND direction = ?",
        {destination, meetingID, kind, relPath, direction});
    if (!updated) {
        return std::unexpected(updated.error());
    }
    if (*updated > 0) {
        return {};
    }
    const auto inserted = connection.run(
        "INSERT INTO audio_transfer (meeting_id, kind, rel_path, direction, destination_id) VALUES (?, ?, ?, ?, ?)",
        {meetingID, kind, relPath, direction, destination});
    if (!inserted) {
        return std::unexpected(inserted.error());
    }
    return {};
}
