// The read side of meetings and their files, the facts the meetings list reads once per
// load, and the one write those reads lead to: stamping a meeting's audio as purged.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/RowCoding.h"

#include <map>

namespace {

using meetingqueries::records;
using meetingqueries::textSet;

SqlValue text(std::string_view value)
{
    return std::string(value);
}

std::string_view columnOf(MeetingsDatabase::MeetingKey key)
{
    switch (key) {
    case MeetingsDatabase::MeetingKey::slug:
        return "slug";
    case MeetingsDatabase::MeetingKey::id:
        return "id";
    case MeetingsDatabase::MeetingKey::opsKey:
        return "ops_key";
    }
    return "id";
}

std::string audioKindList()
{
    std::string list;
    for (const ArtifactKind kind : MeetingsDatabase::audioKinds()) {
        list += list.empty() ? "'" : ", '";
        list += toString(kind);
        list += '\'';
    }
    return list;
}

std::expected<std::optional<MeetingRow>, DatabaseError> first(
    std::expected<std::vector<MeetingRow>, DatabaseError> rows)
{
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return rows->empty() ? std::nullopt : std::optional(std::move(rows->front()));
}

std::expected<WorkspaceRecord, DatabaseError> readWorkspace(const Row& row)
{
    rowcoding::ColumnReader r(row);
    WorkspaceRecord record;
    record.id = WorkspaceID {r.text("id")};
    record.name = r.text("name");
    // A colour this build does not know shows as graphite rather than failing the list.
    record.color = workspaceColorFromString(r.text("color")).value_or(WorkspaceColor::graphite);
    record.sortOrder = r.int64("sort_order");
    record.createdAt = r.date("created_at");
    record.updatedAt = r.date("updated_at");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return record;
}

}  // namespace

const std::set<ArtifactKind>& MeetingsDatabase::audioKinds()
{
    static const std::set<ArtifactKind> kinds = {ArtifactKind::mix,    ArtifactKind::app,    ArtifactKind::appRaw,
                                                 ArtifactKind::mic,    ArtifactKind::mix16k, ArtifactKind::app16k,
                                                 ArtifactKind::mic16k, ArtifactKind::aux};
    return kinds;
}

// --- Connection-level reads ------------------------------------------------------------------

std::expected<std::vector<MeetingRow>, DatabaseError> MeetingsDatabase::allMeetings(Connection& connection,
                                                                                    const WorkspaceID& workspace)
{
    const SqlValue args[] = {workspace.rawValue};
    return records<MeetingRow>(connection,
                               "SELECT * FROM meeting WHERE workspace_id = ? ORDER BY started_at DESC, slug DESC", args);
}

std::expected<std::optional<MeetingRow>, DatabaseError> MeetingsDatabase::meeting(Connection& connection,
                                                                                  MeetingKey key,
                                                                                  std::string_view value)
{
    const SqlValue args[] = {text(value)};
    return first(
        records<MeetingRow>(connection, "SELECT * FROM meeting WHERE " + std::string(columnOf(key)) + " = ?", args));
}

std::expected<std::vector<ArtifactRow>, DatabaseError> MeetingsDatabase::artifacts(Connection& connection,
                                                                                   std::string_view meetingID)
{
    const SqlValue args[] = {text(meetingID)};
    return records<ArtifactRow>(connection, "SELECT * FROM artifact WHERE meeting_id = ?", args);
}

std::expected<std::vector<MeetingRow>, DatabaseError> MeetingsDatabase::allMeetingRows(Connection& connection)
{
    return records<MeetingRow>(connection, "SELECT * FROM meeting");
}

std::expected<std::optional<MeetingRow>, DatabaseError> MeetingsDatabase::meeting(Connection& connection,
                                                                                  std::string_view slug,
                                                                                  const WorkspaceID& workspace)
{
    const SqlValue args[] = {text(slug), workspace.rawValue};
    return first(records<MeetingRow>(connection, "SELECT * FROM meeting WHERE slug = ? AND workspace_id = ?", args));
}

std::expected<std::optional<WorkspaceID>, DatabaseError> MeetingsDatabase::workspaceOfMeeting(Connection& connection,
                                                                                             std::string_view meetingID)
{
    const auto value = connection.scalar("SELECT workspace_id FROM meeting WHERE id = ?", {text(meetingID)});
    if (!value) {
        return std::unexpected(value.error());
    }
    const auto* workspace = *value ? std::get_if<std::string>(&**value) : nullptr;
    return workspace ? std::optional(WorkspaceID {*workspace}) : std::nullopt;
}

std::expected<std::set<std::string>, DatabaseError> MeetingsDatabase::meetingIDsWithDiarization(Connection& connection)
{
    return textSet(connection, "SELECT DISTINCT meeting_id FROM diarization_segment");
}

std::expected<std::set<std::string>, DatabaseError> MeetingsDatabase::slugsAwaitingSpeakerNames(Connection& connection)
{
    return textSet(connection, "SELECT slug FROM naming_session WHERE review_state = 'awaiting'");
}

std::expected<std::set<std::string>, DatabaseError> MeetingsDatabase::meetingIDsWithSpeakersReviewedElsewhere(
    Connection& connection)
{
    return textSet(connection,
                   "SELECT DISTINCT r.meeting_id FROM speaker_review_record r JOIN meeting m ON m.id = r.meeting_id\n"
                   "WHERE r.workspace_id IS NOT NULL AND r.workspace_id <> m.workspace_id");
}

std::expected<std::set<std::string>, DatabaseError> MeetingsDatabase::meetingIDsNamedFromSavedVoices(
    Connection& connection)
{
    return textSet(connection,
                   "SELECT meeting_id FROM speaker_review_record GROUP BY meeting_id\n"
                   "HAVING SUM(suggested_name IS NULL OR confirmed_name IS NOT suggested_name) = 0");
}

// --- Operations on the queue -----------------------------------------------------------------

std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> MeetingsDatabase::allMeetings(const WorkspaceID& workspace)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> {
        return allMeetings(connection, workspace);
    });
}

std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> MeetingsDatabase::meeting(MeetingKey key,
                                                                                          std::string_view value)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> {
            return meeting(connection, key, value);
        });
}

std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> MeetingsDatabase::meetingForArtifactRelPath(
    std::string_view relPath)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> {
            const auto id = connection.scalar("SELECT meeting_id FROM artifact WHERE rel_path = ? LIMIT 1", {text(relPath)});
            if (!id) {
                return std::unexpected(id.error());
            }
            const auto* meetingID = *id ? std::get_if<std::string>(&**id) : nullptr;
            if (!meetingID) {
                return std::nullopt;
            }
            return meeting(connection, MeetingKey::id, *meetingID);
        });
}

std::expected<std::map<std::string, std::string>, MeetingsDatabaseError> MeetingsDatabase::slugsByOpsKey(
    std::span<const std::string> opsKeys)
{
    if (opsKeys.empty()) {
        return std::map<std::string, std::string> {};
    }
    std::string sql = "SELECT ops_key, slug FROM meeting WHERE ops_key IN (";
    std::vector<SqlValue> args;
    for (const std::string& key : opsKeys) {
        sql += args.empty() ? "?" : ", ?";
        args.emplace_back(key);
    }
    sql += ')';
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::map<std::string, std::string>, MeetingsDatabaseError> {
            std::map<std::string, std::string> slugs;
            const auto read = meetingqueries::forEachRow(
                connection, sql, args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                    rowcoding::ColumnReader r(row);
                    std::string key = r.text("ops_key");
                    std::string slug = r.text("slug");
                    if (r.error()) {
                        return std::unexpected(*r.error());
                    }
                    slugs.insert_or_assign(std::move(key), std::move(slug));
                    return {};
                });
            if (!read) {
                return std::unexpected(read.error());
            }
            return slugs;
        });
}

std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> MeetingsDatabase::artifacts(std::string_view meetingID)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> {
            return artifacts(connection, meetingID);
        });
}

std::expected<std::vector<MeetingsDatabase::MeetingFiles>, MeetingsDatabaseError> MeetingsDatabase::meetingsWithAudio()
{
    return m_dbQueue->read([](Connection& connection)
                               -> std::expected<std::vector<MeetingFiles>, MeetingsDatabaseError> {
        const std::string kinds = audioKindList();
        const auto files = records<ArtifactRow>(connection, "SELECT * FROM artifact WHERE kind IN (" + kinds + ")");
        if (!files) {
            return std::unexpected(files.error());
        }
        std::map<std::string, std::vector<ArtifactRow>> groups;
        for (const ArtifactRow& file : *files) {
            groups[file.meetingID].push_back(file);  // read order is kept within a meeting
        }
        // The same selection as the group keys, read in this read so the rows match the files.
        const auto meetings = records<MeetingRow>(
            connection, "SELECT * FROM meeting WHERE id IN (SELECT meeting_id FROM artifact WHERE kind IN (" + kinds
                            + ")) ORDER BY started_at DESC");
        if (!meetings) {
            return std::unexpected(meetings.error());
        }
        std::vector<MeetingFiles> result;
        for (const MeetingRow& row : *meetings) {
            const auto group = groups.find(row.id);
            result.push_back({row, group == groups.end() ? std::vector<ArtifactRow> {} : group->second});
        }
        return result;
    });
}

std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> MeetingsDatabase::meetingsEligibleForAudioExpiry(
    jsonenc::Timestamp before)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> {
        const SqlValue args[] = {rowcoding::date(before)};
        return records<MeetingRow>(connection,
                                   "SELECT * FROM meeting WHERE completed_at IS NOT NULL AND started_at < ?\n"
                                   "AND transcript_md IS NOT NULL AND length(transcript_md) > 0\n"
                                   "ORDER BY started_at ASC",
                                   args);
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::markAudioPurged(std::string_view meetingID,
                                                                             jsonenc::Timestamp at)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto changed =
            connection.run("UPDATE meeting SET audio_purged_at = ? WHERE id = ? AND audio_purged_at IS NULL",
                           {rowcoding::date(at), text(meetingID)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        return *changed > 0;
    });
}

std::expected<std::set<std::string>, MeetingsDatabaseError> MeetingsDatabase::meetingIDsWithDiarization()
{
    return m_dbQueue->read([](Connection& connection) -> std::expected<std::set<std::string>, MeetingsDatabaseError> {
        return meetingIDsWithDiarization(connection);
    });
}

std::expected<std::set<std::string>, MeetingsDatabaseError> MeetingsDatabase::slugsAwaitingSpeakerNames()
{
    return m_dbQueue->read([](Connection& connection) -> std::expected<std::set<std::string>, MeetingsDatabaseError> {
        return slugsAwaitingSpeakerNames(connection);
    });
}

std::expected<std::set<std::string>, MeetingsDatabaseError> MeetingsDatabase::meetingIDsWithSpeakersReviewedElsewhere()
{
    return m_dbQueue->read([](Connection& connection) -> std::expected<std::set<std::string>, MeetingsDatabaseError> {
        return meetingIDsWithSpeakersReviewedElsewhere(connection);
    });
}

std::expected<std::set<std::string>, MeetingsDatabaseError> MeetingsDatabase::meetingIDsNamedFromSavedVoices()
{
    return m_dbQueue->read([](Connection& connection) -> std::expected<std::set<std::string>, MeetingsDatabaseError> {
        return meetingIDsNamedFromSavedVoices(connection);
    });
}

std::expected<std::vector<WorkspaceRecord>, MeetingsDatabaseError> MeetingsDatabase::workspaces()
{
    return m_dbQueue->read(
        [](Connection& connection) -> std::expected<std::vector<WorkspaceRecord>, MeetingsDatabaseError> {
            std::vector<WorkspaceRecord> result;
            const auto read = connection.query("SELECT * FROM workspace ORDER BY sort_order, id", {},
                                               [&](const Row& row) -> std::expected<void, DatabaseError> {
                                                   auto record = readWorkspace(row);
                                                   if (!record) {
                                                       return std::unexpected(record.error());
                                                   }
                                                   result.push_back(std::move(*record));
                                                   return {};
                                               });
            if (!read) {
                return std::unexpected(read.error());
            }
            return result;
        });
}

std::expected<std::vector<TranscriptCorrectionRow>, MeetingsDatabaseError> MeetingsDatabase::corrections(
    std::string_view meetingID)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<TranscriptCorrectionRow>, MeetingsDatabaseError> {
            const SqlValue args[] = {text(meetingID)};
            return records<TranscriptCorrectionRow>(
                connection,
                "SELECT * FROM transcript_correction WHERE meeting_id = ? ORDER BY turn_idx, corrected_utf16_start",
                args);
        });
}
