#include "Meetings/Purge/MeetingRowsPurge.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Purge/SavedVoicePrune.h"

namespace meetingrows {

std::expected<bool, MeetingsDatabaseError> purgeMeeting(MeetingsDatabase& database, std::string_view slug,
                                                        VoiceTimestamp now)
{
    return database.queue().write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto row = MeetingsDatabase::meeting(connection, MeetingsDatabase::MeetingKey::slug, slug);
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return false;
        }
        const std::string id = (*row)->id;
        const std::string meetingSlug(slug);
        // The search rows by their rowid block: a scan of the whole index grows with the library.
        if (const auto deleted = MeetingsDatabase::deleteSearchIndex(connection, id); !deleted) {
            return std::unexpected(deleted.error());
        }
        if (const auto deleted = MeetingsDatabase::deleteAskIndex(connection, id); !deleted) {
            return std::unexpected(deleted.error());
        }
        if (const auto deleted = connection.run("DELETE FROM naming_session WHERE slug = ?", {meetingSlug});
            !deleted) {
            return std::unexpected(deleted.error());
        }
        if (const auto voices = savedvoices::removeMeetingConfirmations(
                connection, WorkspaceID {(*row)->workspaceID}, meetingSlug, PersonDeletionReason::meetingDeleted, now);
            !voices) {
            return std::unexpected(voices.error());
        }
        if (const auto deleted = connection.run("DELETE FROM recognition_event WHERE job_id = ?", {id}); !deleted) {
            return std::unexpected(deleted.error());
        }
        const auto removed = connection.run("DELETE FROM meeting WHERE slug = ?", {meetingSlug});
        if (!removed) {
            return std::unexpected(removed.error());
        }
        // Also what earlier deletions or unfinished moves left behind.
        if (const auto pruned =
                savedvoices::pruneOrphanedSpeakerConfirmations(connection, PersonDeletionReason::meetingDeleted, now);
            !pruned) {
            return std::unexpected(pruned.error());
        }
        return *removed > 0;
    });
}

}  // namespace meetingrows
