#include "Meetings/Purge/SavedVoicePrune.h"

#include "Meetings/Database/MeetingMovePlan.h"
#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Naming/Voices/SpeakerMatcher.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

namespace savedvoices {
namespace {

std::size_t confirmationCount(const std::vector<StoredSpeaker>& speakers)
{
    return std::accumulate(speakers.begin(), speakers.end(), std::size_t {0},
                           [](std::size_t total, const StoredSpeaker& speaker) {
                               return total + speaker.confirmations.size();
                           });
}

// The meetings the workspace's confirmations name that are no longer in it. Asked of the
// confirmations, so the cost follows the saved voices, not the size of the library; the
// voices themselves are read only when something is orphaned.
std::expected<std::set<std::string>, DatabaseError> orphanedSlugs(Connection& connection, const WorkspaceID& workspace)
{
    const SqlValue args[] = {workspace.rawValue, workspace.rawValue};
    return meetingqueries::textSet(connection,
                                   "SELECT DISTINCT c.source_meeting_slug FROM speaker_confirmation c\n"
                                   "WHERE c.workspace_id = ? AND c.source_meeting_slug IS NOT NULL\n"
                                   "  AND NOT EXISTS (SELECT 1 FROM meeting m\n"
                                   "                  WHERE m.slug = c.source_meeting_slug AND m.workspace_id = ?)",
                                   args);
}

}  // namespace

std::expected<bool, DatabaseError> removeMeetingConfirmations(Connection& connection, const WorkspaceID& workspace,
                                                              const std::string& slug, PersonDeletionReason reason,
                                                              VoiceTimestamp now)
{
    const auto held = connection.scalar(
        "SELECT 1 FROM speaker_confirmation WHERE workspace_id = ? AND source_meeting_slug = ? LIMIT 1",
        {workspace.rawValue, slug});
    if (!held) {
        return std::unexpected(held.error());
    }
    if (!*held) {
        return false;  // no voice learned from this meeting: the voices are not rewritten
    }
    const auto speakers = people::readProfiles(workspace, connection);
    if (!speakers) {
        return std::unexpected(speakers.error());
    }
    const auto kept = SpeakerMatcher::removingConfirmations(slug, *speakers, std::nullopt, false);
    if (const auto written = people::writeProfileChanges(*speakers, kept, workspace, connection,
                                                         SpeakerProfileWriteContext::removal(reason, now));
        !written) {
        return std::unexpected(written.error());
    }
    return true;
}

std::expected<std::int64_t, DatabaseError> pruneOrphanedSpeakerConfirmations(Connection& connection,
                                                                             PersonDeletionReason reason,
                                                                             VoiceTimestamp now)
{
    const auto workspaces = meetingqueries::textSet(connection, "SELECT id FROM workspace");
    if (!workspaces) {
        return std::unexpected(workspaces.error());
    }
    std::int64_t total = 0;
    for (const std::string& id : *workspaces) {
        const WorkspaceID workspace {id};
        const auto orphans = orphanedSlugs(connection, workspace);
        if (!orphans) {
            return std::unexpected(orphans.error());
        }
        if (orphans->empty()) {
            continue;  // nothing is written for this workspace, its persons stay as they are
        }
        const auto before = people::readProfiles(workspace, connection);
        if (!before) {
            return std::unexpected(before.error());
        }
        std::vector<StoredSpeaker> after = *before;
        for (const std::string& slug : sortedCanonically({orphans->begin(), orphans->end()})) {
            after = SpeakerMatcher::removingConfirmations(slug, after, std::nullopt, false);
        }
        const auto removed = std::int64_t(confirmationCount(*before)) - std::int64_t(confirmationCount(after));
        if (removed > 0 || after.size() != before->size()) {
            if (const auto written = people::writeProfileChanges(*before, after, workspace, connection,
                                                                 SpeakerProfileWriteContext::removal(reason, now));
                !written) {
                return std::unexpected(written.error());
            }
        }
        total += removed;
    }
    return total;
}

std::expected<std::int64_t, MeetingsDatabaseError> pruneOrphanedSpeakerConfirmations(MeetingsDatabase& database,
                                                                                     VoiceTimestamp now)
{
    return database.queue().write([&](Connection& connection) -> std::expected<std::int64_t, MeetingsDatabaseError> {
        auto pruned = pruneOrphanedSpeakerConfirmations(connection, PersonDeletionReason::meetingMoved, now);
        if (!pruned) {
            return std::unexpected(pruned.error());
        }
        return *pruned;
    });
}

}  // namespace savedvoices
