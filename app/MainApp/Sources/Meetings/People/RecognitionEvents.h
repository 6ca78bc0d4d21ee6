#pragma once

#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/RecognitionEvent.h"
#include "Support/Database/DatabaseError.h"

#include <cstdint>
#include <expected>
#include <vector>

class MeetingsDatabase;

namespace people {

// Rows a workspace keeps: its newest this many.
inline constexpr std::int64_t recognitionEventLimit = 20'000;

// Stores the batch under the workspace and trims that workspace's oldest rows, all or nothing;
// an empty batch touches nothing. A candidate distance that is not finite fails the batch.
[[nodiscard]] std::expected<void, DatabaseError> appendRecognitionEvents(MeetingsDatabase& database,
                                                                         const std::vector<RecognitionEvent>& events,
                                                                         const WorkspaceID& workspace);
// The workspace's events at or after `since`, in insertion order. A row whose job id is not a
// UUID is left out; an unknown track or action, or unreadable candidates, fail the read.
[[nodiscard]] std::expected<std::vector<RecognitionEvent>, DatabaseError> recognitionEvents(
    MeetingsDatabase& database, VoiceTimestamp since, const WorkspaceID& workspace);

}  // namespace people
