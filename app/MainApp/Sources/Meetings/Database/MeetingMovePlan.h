#pragma once

#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/SpeakerProfileWriteContext.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What the confirmation of a move shows before anything changes.
struct MeetingMovePlan {
    std::vector<std::string> slugs;  // request order, each once, none already in the destination
    std::set<WorkspaceID> sourceWorkspaceIDs;
    WorkspaceID destination;
    std::int64_t reviewedMeetingCount = 0;  // of those meetings, the ones with a speaker review
    std::vector<std::string> peopleLosingLastMeeting;  // saved voices left with no confirmation

    friend bool operator==(const MeetingMovePlan&, const MeetingMovePlan&) = default;
};

// Ascending by Unicode scalar values after canonical (NFC) normalisation: case-sensitive and
// not locale-aware, so every machine orders the same names the same way.
std::vector<std::string> sortedCanonically(std::vector<std::string> texts);

// A moved saved voice's new name when `name` is taken in the destination: "Name (Source)",
// "Name (moved)" without a source name, then " 2", " 3", ... until free.
std::string disambiguatedVoiceName(std::string_view name, const std::optional<std::string>& sourceName,
                                   const std::set<std::string>& avoiding);
