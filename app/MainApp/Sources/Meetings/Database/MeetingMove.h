#pragma once

#include "Meetings/Database/MeetingsDatabaseError.h"

#include <optional>
#include <string>

// Why meetings could not be moved to another workspace: a refusal, or the database failing.
struct MeetingMoveError {
    enum class Kind {
        unknownWorkspace,  // refusal: the target workspace has no row
        unknownMeeting,  // refusal: `slug` names no meeting
        sameWorkspace,  // refusal: every meeting is in the target workspace already
        inFlight,  // refusal: `slug` is being processed (raised by the move service only)
        database,
    };
    Kind kind = Kind::database;
    std::string slug {};  // unknownMeeting, inFlight
    std::optional<MeetingsDatabaseError> database {};

    MeetingMoveError(Kind kind, std::string slug = {})
        : kind(kind)
        , slug(std::move(slug))
    {
    }
    // Implicit, so a failed statement inside the move's transaction comes back as this error.
    MeetingMoveError(DatabaseError error)  // NOLINT
        : database(MeetingsDatabaseError(std::move(error)))
    {
    }

    std::string userMessage() const;
    friend bool operator==(const MeetingMoveError&, const MeetingMoveError&) = default;
};
