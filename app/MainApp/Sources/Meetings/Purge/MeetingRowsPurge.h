#pragma once

#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Naming/Voices/VoiceRecords.h"

#include <expected>
#include <string_view>

class MeetingsDatabase;

namespace meetingrows {

// Deletes the meeting with this slug in one write transaction: its search and Ask rows, its
// naming session, its confirmations in the workspace's saved voices, its recognition events,
// the meeting row with every row that cascades from it, and then the confirmations of any
// other meeting that is gone (persons losing their last voice are marked "meeting-deleted").
// False when there was no such meeting. Its files are the caller's.
[[nodiscard]] std::expected<bool, MeetingsDatabaseError> purgeMeeting(MeetingsDatabase& database, std::string_view slug,
                                                                      VoiceTimestamp now);

}  // namespace meetingrows
