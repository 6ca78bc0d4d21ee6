#include "Meetings/People/RecognitionEvents.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/RowCoding.h"

namespace people {

std::expected<void, DatabaseError> appendRecognitionEvents(MeetingsDatabase& database,
                                                           const std::vector<RecognitionEvent>& events,
                                                           const WorkspaceID& workspace)
{
    if (events.empty()) {
        return {};
    }
    return database.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        auto insert = connection.prepare(
            "INSERT INTO recognition_event (job_id, meeting_title, track, label, auto_name, user_name, action, "
            "top_candidates, occurred_at, workspace_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!insert) {
            return std::unexpected(insert.error());
        }
        for (const RecognitionEvent& event : events) {
            std::optional<std::string> candidates;
            if (event.topCandidates) {
                auto text = encodeTopCandidates(*event.topCandidates);
                if (!text) {
                    return std::unexpected(
                        DatabaseError {DatabaseError::Kind::constraint, 0, "top_candidates: " + text.error().detail});
                }
                candidates = std::move(*text);
            }
            insert->reset();
            insert->bind(1, canonicalUuidText(event.jobID).value_or(event.jobID))
                .bind(2, event.meetingTitle)
                .bind(3, toString(event.track))
                .bind(4, event.label)
                .bind(5, event.autoName)
                .bind(6, event.userName)
                .bind(7, toString(event.action))
                .bind(8, candidates)
                .bind(9, rowcoding::date(event.ts))
                .bind(10, workspace.rawValue);
            if (const auto done = insert->run(); !done) {
                return std::unexpected(done.error());
            }
        }
        // By count within the workspace, not by row number: row numbers are shared by every
        // workspace, so a busy one would otherwise erase a quiet one's history.
        auto trim = connection.prepare(
            "DELETE FROM recognition_event\nWHERE workspace_id = :workspace AND id <= (\n"
            "    SELECT id FROM recognition_event WHERE workspace_id = :workspace\n"
            "    ORDER BY id DESC LIMIT 1 OFFSET :limit\n)");
        if (!trim) {
            return std::unexpected(trim.error());
        }
        trim->bind(":workspace", workspace.rawValue).bind(":limit", recognitionEventLimit);
        return trim->run();
    });
}

std::expected<std::vector<RecognitionEvent>, DatabaseError> recognitionEvents(MeetingsDatabase& database,
                                                                              VoiceTimestamp since,
                                                                              const WorkspaceID& workspace)
{
    return database.queue().read([&](Connection& connection) -> std::expected<std::vector<RecognitionEvent>, DatabaseError> {
        std::vector<RecognitionEvent> events;
        const SqlValue args[] = {rowcoding::date(since), workspace.rawValue};
        const auto read = meetingqueries::forEachRow(
            connection,
            "SELECT job_id, meeting_title, track, label, auto_name, user_name, action, top_candidates, occurred_at "
            "FROM recognition_event WHERE occurred_at >= ? AND workspace_id = ? ORDER BY id",
            args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                rowcoding::ColumnReader r(row);
                RecognitionEvent event;
                const std::string jobID = r.text("job_id");
                event.meetingTitle = r.text("meeting_title");
                event.track = r.enumeration<RecognitionTrack>("track", &recognitionTrackFromString);
                event.label = r.text("label");
                event.autoName = r.optionalText("auto_name");
                event.userName = r.optionalText("user_name");
                event.action = r.enumeration<RecognitionAction>("action", &recognitionActionFromString);
                const auto candidates = r.optionalText("top_candidates");
                event.ts = r.date("occurred_at");
                if (r.error()) {
                    return std::unexpected(*r.error());
                }
                if (candidates) {
                    auto list = decodeTopCandidates(*candidates);
                    if (!list) {
                        return std::unexpected(
                            DatabaseError {DatabaseError::Kind::decode, 0, "top_candidates: " + list.error().detail});
                    }
                    event.topCandidates = std::move(*list);
                }
                auto canonical = canonicalUuidText(jobID);
                if (!canonical) {
                    return {};  // one unreadable job id drops its row, not the read
                }
                event.jobID = std::move(*canonical);
                events.push_back(std::move(event));
                return {};
            });
        if (!read) {
            return std::unexpected(read.error());
        }
        return events;
    });
}

}  // namespace people
