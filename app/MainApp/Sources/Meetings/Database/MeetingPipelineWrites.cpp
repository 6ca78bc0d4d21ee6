#include "Meetings/Database/MeetingsDatabase.h"

#include "Support/Database/DatabaseQueue.h"

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::purgeMeeting(std::string_view slug)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto row = meeting(connection, MeetingKey::slug, slug);
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return false;
        }
        const std::string id = (*row)->id;
        for (const char* sql : {"DELETE FROM meeting_search WHERE meeting_id = ?", "DELETE FROM ask_chunk WHERE meeting_id = ?",
                                "DELETE FROM ask_index_state WHERE meeting_id = ?",
                                "DELETE FROM recognition_event WHERE job_id = ?"}) {
            if (const auto deleted = connection.run(sql, {id}); !deleted) {
                return std::unexpected(deleted.error());
            }
        }
        if (const auto deleted = connection.run("DELETE FROM naming_session WHERE slug = ?", {std::string(slug)});
            !deleted) {
            return std::unexpected(deleted.error());
        }
        const auto removed = connection.run("DELETE FROM meeting WHERE id = ?", {id});
        if (!removed) {
            return std::unexpected(removed.error());
        }
        if (const auto pruned = connection.run("DELETE FROM speaker_confirmation WHERE source_meeting_slug IS NOT NULL "
                                               "AND source_meeting_slug NOT IN (SELECT slug FROM meeting)");
            !pruned) {
            return std::unexpected(pruned.error());
        }
        return *removed > 0;
    });
}
