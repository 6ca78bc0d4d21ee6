#pragma once

#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/SpeakerProfileWriteContext.h"
#include "Support/Database/Connection.h"

#include <cstdint>
#include <expected>
#include <string>

class MeetingsDatabase;

// Saved voices lose the confirmations of meetings that left their workspace (moved away or
// deleted). Each voice is rebuilt from its older voice data and the confirmations it keeps; a
// voice left with neither goes, and persons no voice refers to any more are marked deleted.
namespace savedvoices {

// Inside the caller's write: the workspace's voices without the confirmations of meeting
// `slug`, written only when a voice held one. Returns whether the voices were written.
[[nodiscard]] std::expected<bool, DatabaseError> removeMeetingConfirmations(Connection& connection,
                                                                            const WorkspaceID& workspace,
                                                                            const std::string& slug,
                                                                            PersonDeletionReason reason,
                                                                            VoiceTimestamp now);

// Inside the caller's write: every workspace loses the confirmations whose meeting is no
// longer in it; only workspaces that held such a confirmation are written. Returns the
// confirmations removed.
[[nodiscard]] std::expected<std::int64_t, DatabaseError> pruneOrphanedSpeakerConfirmations(
    Connection& connection, PersonDeletionReason reason, VoiceTimestamp now);

// The same in one write transaction, for a move that became final (reason meetingMoved).
[[nodiscard]] std::expected<std::int64_t, MeetingsDatabaseError> pruneOrphanedSpeakerConfirmations(
    MeetingsDatabase& database, VoiceTimestamp now);

}  // namespace savedvoices
