// Meetings that skip processing: a recording kept in record-only mode, a capture without usable
// audio, a crashed capture of which only the facts file survived. Written through the ordinary
// whole-meeting write, without transcript or summary.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingFileBasename.h"

#include <QString>

#include <chrono>

std::expected<std::string, MeetingsDatabaseError> MeetingsDatabase::upsertRecordOnlyMeeting(
    const RecordOnlyMeta& meta, const CaptureSpan& span, std::span<const RecordingStoreIngested::File> files,
    const WorkspaceID& workspace, const std::optional<CaptureEvidence>& captureEvidence, MeetingOrigin origin,
    const QUuid& meetingID, jsonenc::Timestamp now)
{
    const std::string id = jsonenc::formatUuid(meetingID);  // upper-case canonical
    const std::string shortID = QString::fromStdString(id.substr(0, 8)).toLower().toStdString();
    const std::string slug = MeetingFileBasename::basename(meta.title, span.startedAt, shortID);

    MeetingRow row;
    row.id = id;
    row.slug = slug;
    row.title = meta.title;
    row.appName = meta.appName;
    row.startedAt = span.startedAt;
    row.completedAt = span.stoppedAt;
    const double duration = std::chrono::duration<double>(span.stoppedAt - span.startedAt).count();
    if (duration > 0) {
        row.durationSeconds = duration;  // a zero or negative span means no known duration
    }
    row.origin = origin;
    row.createdAt = now;
    row.updatedAt = now;
    row.workspaceID = workspace.rawValue;
    row.setCaptureEvidence(captureEvidence);

    std::vector<ArtifactRow> artifacts;
    for (const RecordingStoreIngested::File& file : files) {
        auto artifact = file.artifactRow(id);
        if (!artifact) {
            return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::unstorableSeal));
        }
        artifacts.push_back(std::move(*artifact));
    }

    const auto written = m_dbQueue->write([&](Connection& connection) {
        return upsert(connection, row, artifacts, {}, {}, {}, {}, std::nullopt);
    });
    if (!written) {
        return std::unexpected(written.error());
    }
    return slug;
}
